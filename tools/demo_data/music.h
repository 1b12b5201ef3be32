// The demo's tune: synthesised here, encoded to MP3 with LAME (libmp3lame).
//
// The music starts over when the hexagon field begins, so its sections are timed from there
// and change where the scenes do: the field (a slow build, the full groove, a breakdown and a
// drum roll into the credits), the tunnel (faster and brighter), the breathing body (drums
// gone, bells over a pad) and the greetings (the first theme again with a lead, thinning out
// after the picture has gone black and fading to silence). The sound is a pure function of the
// time: the noise voices come from a seeded generator, so every run gives the same samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlune::demo_data {

inline constexpr int MUSIC_RATE = 44100;
inline constexpr double MUSIC_SECONDS = 140.0;  // a little longer than the 138 s the demo plays

struct MusicSection {
    const char* name;
    double start;  // seconds after the hexagon field began
};
inline constexpr int MUSIC_SECTION_COUNT = 4;
extern const MusicSection MUSIC_SECTIONS[MUSIC_SECTION_COUNT];
inline constexpr double MUSIC_FADE_START = 134.0;
inline constexpr double MUSIC_FADE_END = 138.5;  // silence from here on

// The synthesiser's state between blocks: the voices' filters, echo and noise, and the next
// frame to render.
struct Voices;
struct MusicRenderer {
    std::shared_ptr<Voices> voices;
    size_t next_frame = 0;
};

MusicRenderer start_music();
// The next `count` frames as interleaved 16-bit stereo at MUSIC_RATE.
void render_block(MusicRenderer& renderer, size_t count, int16_t* out);
std::vector<int16_t> render_music(double seconds);

// Samples as a 160 kbit/s joint-stereo MP3 with its LAME info frame. False with a reason when
// the encoder refuses.
bool encode_mp3(const std::vector<int16_t>& stereo, std::vector<uint8_t>* mp3, std::string* error);

// `seconds` of the tune, rendered and encoded at once on two threads; the same bytes as
// encode_mp3(render_music(seconds)).
bool make_music_mp3(double seconds, std::vector<uint8_t>* mp3, std::string* error);

}  // namespace vorlune::demo_data

// Writes a procedurally generated tune as a 16-bit stereo 44.1 kHz WAV file, so the demo has
// music to play without shipping a recording: a bass line, an arpeggio and a soft pad over a
// four-chord loop. Usage: make_music OUT.wav [SECONDS]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int RATE = 44100;
constexpr double PI = 3.14159265358979323846;

// MIDI note 69 is the A at 440 Hz and 12 semitones double the frequency, so note 57 gives 220 Hz.
double note_hz(int midi) {
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

void put16(std::FILE* out, uint16_t value) {
    unsigned char bytes[2] = {static_cast<unsigned char>(value),
                              static_cast<unsigned char>(value >> 8)};
    std::fwrite(bytes, 1, 2, out);
}

void put32(std::FILE* out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value));
    put16(out, static_cast<uint16_t>(value >> 16));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_music OUT.wav [SECONDS]\n");
        return 2;
    }
    double seconds = argc == 3 ? std::atof(argv[2]) : 140.0;
    // Text that is not a number becomes 0 in atof and is refused; the negated form also refuses
    // NaN, which fails every comparison. The upper bound keeps the byte count within 32 bits: 3600
    // s come to 635,040,000 bytes.
    if (!(seconds > 0 && seconds <= 3600)) {
        std::fprintf(stderr, "make_music: SECONDS must be above 0 and at most 3600\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const uint32_t frames = static_cast<uint32_t>(seconds * RATE);
    const uint32_t data_bytes = frames * 4;
    std::fwrite("RIFF", 1, 4, out);
    // The RIFF size leaves out its own first 8 bytes of the 44-byte header, hence 36. The sizes go
    // out before any sample, so the loop below must produce exactly four bytes per frame.
    put32(out, 36 + data_bytes);
    std::fwrite("WAVEfmt ", 1, 8, out);
    put32(out, 16);
    put16(out, 1);
    put16(out, 2);
    put32(out, RATE);
    put32(out, RATE * 4);
    put16(out, 4);
    put16(out, 16);
    std::fwrite("data", 1, 4, out);
    put32(out, data_bytes);

    // A minor, F major, C major, G major; one chord per bar at 125 beats per minute.
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
    const double beat = 60.0 / 125.0;
    std::vector<unsigned char> block;
    block.reserve(RATE * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        double time = static_cast<double>(i) / RATE;
        // A beat lasts 0.48 s and a bar 1.92 s, so at 2.0 s the bar is 1 and the F major chord
        // plays.
        int bar = static_cast<int>(time / (4 * beat));
        const int* chord = chords[bar % 4];
        double in_beat = std::fmod(time, beat) / beat;
        int sixteenth = static_cast<int>(time / (beat / 4));
        double in_sixteenth = std::fmod(time, beat / 4) / (beat / 4);

        double bass_hz = note_hz(chord[0] - 24);
        double bass = std::sin(2 * PI * bass_hz * time) * std::exp(-3.0 * in_beat) * 0.35;
        // Six sixteenths climb the chord and then repeat it an octave higher: 57, 60, 64, 69, 72,
        // 76 for A minor. The count runs on across bars, and as 16 is no multiple of 6, a bar can
        // start in the middle of the pattern.
        int arp_note = chord[sixteenth % 3] + 12 * ((sixteenth / 3) % 2);
        double arp_phase = std::fmod(note_hz(arp_note) * time, 1.0);
        double arp = (arp_phase < 0.5 ? 0.5 : -0.5) * std::exp(-6.0 * in_sixteenth) * 0.18;
        double pad = 0;
        for (int k = 0; k < 3; ++k)
            pad += std::sin(2 * PI * note_hz(chord[k]) * time) * 0.06;
        // Fades in over the first two seconds and out over the last two. A tune shorter than four
        // seconds never reaches full volume: one of 2 s peaks at 0.5.
        double fade = std::min(1.0, std::min(time / 2.0, (seconds - time) / 2.0));
        double left = (bass + arp * 0.7 + pad) * fade;
        double right = (bass + arp * 1.0 + pad * 0.8) * fade;
        // Left comes before right and the low byte before the high one, as WAV stores them.
        // Clamping first keeps a sample within 32000 either way, inside the 16-bit range.
        for (double value : {left, right}) {
            int sample =
                static_cast<int>(std::lround(std::fmax(-1.0, std::fmin(1.0, value)) * 32000));
            block.push_back(static_cast<unsigned char>(sample & 0xFF));
            block.push_back(static_cast<unsigned char>((sample >> 8) & 0xFF));
        }
        // Writes about one second of sound at a time; the rest goes out after the loop.
        if (block.size() >= RATE * 4) {
            std::fwrite(block.data(), 1, block.size(), out);
            block.clear();
        }
    }
    std::fwrite(block.data(), 1, block.size(), out);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}

/*
 * Every frame of the tune is computed from its time: render_block turns the frame counter into
 * seconds, render_frame finds the section and mixes its voices, and the sum is limited, faded and
 * rounded to 16 bits. Filters, echo and noise live in Voices between frames, so frames must be
 * rendered once each and in order. Both MP3 functions go through begin_mp3, encode_block and
 * finish_mp3; make_music_mp3 also renders on a second thread and hands the blocks over in a short
 * queue.
 */
#include "music.h"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "noise.h"

namespace vorlune::demo_data {

// The starts must rise from 0, since render_frame takes the last one not after t. Its switch and
// section tests use the positions in this table, so reordering entries changes which music plays.
const MusicSection MUSIC_SECTIONS[MUSIC_SECTION_COUNT] = {
    {"hexagon field", 0.0}, {"tunnel", 62.5}, {"breathing body", 87.5}, {"greetings", 98.0}};

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double BEAT = 0.5;  // 120 beats a minute: every section starts on a beat
constexpr double BAR = 4 * BEAT;
constexpr double SIXTEENTH = BEAT / 4;

// Equal temperament around note 69 at 440 Hz, so note 57 is 220 Hz. The table is filled on the
// first call, which spares a pow per voice and sample.
double note_hz(int midi) {
    static const auto table = [] {
        std::array<double, 128> hz{};
        for (int i = 0; i < 128; ++i)
            hz[i] = 440.0 * std::pow(2.0, (i - 69) / 12.0);
        return hz;
    }();
    return table[static_cast<size_t>(std::clamp(midi, 0, 127))];
}

// The oscillators take the phase in cycles; only its fraction counts, which also keeps the
// sine's argument small late in the tune.
double cycle(double cycles) {
    return cycles - std::floor(cycles);
}

double sine(double hz, double t) {
    return std::sin(2 * PI * cycle(hz * t));
}

double saw(double hz, double t) {
    return 2 * cycle(hz * t) - 1;
}

// Takes a phase rather than a frequency so that the lead can add its vibrato to it.
double square_at(double cycles) {
    return cycle(cycles) < 0.5 ? 1.0 : -1.0;
}

double square(double hz, double t) {
    return square_at(hz * t);
}

// A struck note: a 3 ms rise, then an exponential fall.
double strike(double since, double decay) {
    if (since < 0) return 0;
    return std::min(1.0, since / 0.003) * std::exp(-decay * since);
}

// Linear from 0 to 1 and flat outside; from and to must differ. One minus a ramp fades out: 1 -
// ramp(28, 26, 30) is 0.5.
double ramp(double x, double from, double to) {
    return std::clamp((x - from) / (to - from), 0.0, 1.0);
}

// A view of a static chord table: rows of four MIDI notes, lowest first, repeated after count
// rows.
struct Chords {
    const int (*notes)[4];
    int count;
    double length;  // seconds per chord
};

constexpr int FIELD_CHORDS[4][4] = {
    {57, 60, 64, 69}, {53, 57, 60, 65}, {48, 52, 55, 60}, {55, 59, 62, 67}};
constexpr int TUNNEL_CHORDS[4][4] = {
    {52, 55, 59, 64}, {48, 52, 55, 59}, {55, 59, 62, 66}, {50, 54, 57, 62}};
constexpr int BODY_CHORDS[2][4] = {{53, 57, 60, 64}, {52, 55, 59, 62}};
// The greetings lead: one note per beat over eight bars (0 rests), in the field's key.
constexpr int LEAD[32] = {76, 0, 72, 74, 76, 77, 76, 72, 77, 0, 76, 72, 69, 0, 72, 0,
                          72, 0, 67, 69, 72, 74, 72, 67, 71, 0, 74, 72, 71, 0, 67, 0};
// The bells of the breathing body: a note every one and a half beats.
constexpr int BELLS[7] = {81, 76, 79, 72, 84, 79, 76};

}  // namespace

// Kept outside the unnamed namespace because the header declares it for MusicRenderer. Each
// filtered voice has its own lowpass memory, and the two echo rings share one position, so they
// must be equally long.
struct Voices {
    Random noise{0xC0FFEE11u};
    double arp_low[2] = {0, 0};
    double bass_low = 0;
    double lead_low = 0;
    double hat_low = 0;
    std::vector<double> echo[2];
    size_t echo_at = 0;
};

namespace {

struct Frame {
    double left = 0, right = 0;
    // The factors amount to 1 - pan and 1 + pan: a centred voice goes to both sides at full value,
    // and pan 0.4 gives 0.6 left and 1.4 right.
    void add(double value, double pan = 0) {  // pan -1 left .. 1 right
        left += value * (1 - pan) * 0.5 * 2;
        right += value * (1 + pan) * 0.5 * 2;
    }
};

// A one-pole lowpass; w / (1 + w) stands in for 1 - exp(-w), close enough at these cutoffs
// and much cheaper per sample.
double lowpass(double& state, double input, double cutoff_hz) {
    // At 400 Hz w is about 0.057 and a about 0.054. Since a stays below 1 for any positive cutoff,
    // the state cannot overshoot its input.
    const double w = 2 * PI * cutoff_hz / MUSIC_RATE;
    const double a = w / (1 + w);
    state += a * (input - state);
    return state;
}

Frame render_frame(Voices& v, double t) {
    int section = 0;
    while (section + 1 < MUSIC_SECTION_COUNT && t >= MUSIC_SECTIONS[section + 1].start)
        ++section;
    // Beats, chords and envelopes count from the section's start, so each section begins on its
    // own first beat. At t = 63 the tunnel is at local 0.5: beat 1, sixteenth 4.
    const double local = t - MUSIC_SECTIONS[section].start;
    const double in_beat = std::fmod(local, BEAT);
    const double in_sixteenth = std::fmod(local, SIXTEENTH);
    const auto beat = static_cast<int>(local / BEAT);
    const auto sixteenth = static_cast<int>(local / SIXTEENTH);
    // Drawn on every frame, even when no voice uses it, so the noise sequence depends on the frame
    // number alone and changing a level does not shift it. Hat, snare, riser and crash share this
    // one value.
    const double white = next_unit(v.noise);
    Frame out;

    // A chord lasts 2 s here and in the tunnel, 4 s in the body, so each progression takes 8 s. At
    // local 5 in the field, 5 / 2 picks row 2.
    Chords chords{FIELD_CHORDS, 4, BAR};
    if (section == 1) chords = {TUNNEL_CHORDS, 4, BAR};
    if (section == 2) chords = {BODY_CHORDS, 2, 2 * BAR};
    const int* chord = chords.notes[static_cast<int>(local / chords.length) % chords.count];

    // Levels of each voice by section and time within it.
    double pad = 0.05, bass = 0, arp = 0, arp_cutoff = 2500, kick = 0, hat = 0, snare = 0;
    double lead = 0, bells = 0, riser = 0, crash = 0;
    switch (section) {
        case 0:  // 12.5 s rising, 25 s full, 12.5 s settling, 12.5 s bursting into the credits
            pad = 0.05 * ramp(local, 0, 4);
            bass = 0.30 * ramp(local, 0, 6);
            arp = 0.16 * ramp(local, 2, 12.5);
            arp_cutoff = 600 + 2600 * ramp(local, 2, 12.5);
            // The sweeps meet without a jump: the first has held 3200 since 12.5 s, this one falls
            // to 800 by 46 s and stays there, and the next climbs from 800 to 4000. Change their
            // end values together.
            if (local >= 37.5 && local < 50) arp_cutoff = 3200 - 2400 * ramp(local, 37.5, 46);
            if (local >= 50) arp_cutoff = 800 + 3200 * ramp(local, 50, 62.5);
            // The conditional applies to the whole "or": the kick plays from 12.5 to 37.5 s and
            // again from 50 s, leaving the breakdown without it.
            kick = (local >= 12.5 && local < 37.5) || local >= 50 ? 0.55 : 0;
            hat = local >= 12.5 && local < 44 ? 0.10 : 0;
            if (local >= 50) snare = 0.10 + 0.25 * ramp(local, 50, 62.5);
            riser = 0.12 * ramp(local, 55, 62.5);
            break;
        case 1:  // the tunnel: drums from the first beat
            pad = 0.04;
            bass = 0.32;
            arp = 0.17;
            arp_cutoff = 4200;
            kick = 0.6;
            hat = 0.13;
            snare = 0.22;
            crash = 0.3;
            break;
        case 2:  // the body breathing: no drums
            pad = 0.08;
            bass = 0.18;
            bells = 0.16;
            break;
        default:  // the greetings, thinning out once the picture is black (27.5 s in)
            pad = 0.06;
            bass = 0.28;
            arp = 0.10;
            arp_cutoff = 1800;
            lead = 0.12 * ramp(local, 4, 6) * (1 - ramp(local, 26, 30));
            kick = local < 28 ? 0.45 * ramp(local, 0, 2) : 0;
            hat = local < 28 ? 0.08 : 0;
            break;
    }

    // Sine and saw are detuned by 0.3 % in opposite directions, so they beat slowly, about 1.3
    // times a second at 220 Hz. Alternate notes lean left and right to widen the pad.
    for (int k = 0; k < 4; ++k) {
        const double hz = note_hz(chord[k]);
        out.add(pad * (sine(hz * 1.003, t) + 0.5 * saw(hz * 0.997, t) * 0.3), k % 2 ? 0.4 : -0.4);
    }

    if (bass > 0) {
        // Two octaves below the chord's first note: 57 becomes 33, which is 55 Hz.
        const double hz = note_hz(chord[0] - 24);
        double tone;
        if (section == 1) {  // eighth-note octaves
            const double in_eighth = std::fmod(local, BEAT / 2);
            const int eighth = static_cast<int>(local / (BEAT / 2));
            tone =
                lowpass(v.bass_low, saw(hz * (eighth % 2 ? 2 : 1), t), 700) * strike(in_eighth, 5);
        } else if (section == 2) {
            // The envelope follows the chord length instead of the beat, so one long note swells
            // and dies under each chord.
            tone = sine(hz, t) * strike(std::fmod(local, chords.length), 0.6);
        } else {
            tone = (sine(hz, t) + 0.3 * lowpass(v.bass_low, saw(hz, t), 400)) * strike(in_beat, 3);
        }
        out.add(bass * tone);
    }

    if (arp > 0) {
        const int step = section == 1 ? sixteenth * 3 : sixteenth;
        // In the field and the greetings this climbs the chord's first three notes, then repeats
        // them an octave higher: 57, 60, 64, 69, 72, 76. The pattern of six drifts against the
        // four sixteenths of a beat.
        const int note = chord[step % 3] + 12 * ((step / 3) % 2) + (section == 1 ? 12 : 0);
        const double raw = square(note_hz(note), t) * strike(in_sixteenth, 7);
        // One raw tone feeds two filters; the right one's lower cutoff makes the sides differ
        // slightly and so gives the voice width.
        const double left = lowpass(v.arp_low[0], raw, arp_cutoff);
        const double right = lowpass(v.arp_low[1], raw, arp_cutoff * 0.8);
        // A dotted-eighth echo, crossed between the channels.
        std::vector<double>* echo = v.echo;
        const size_t length = echo[0].size();
        // The slot at echo_at still holds what was written one ring length ago, so it must be read
        // before it is overwritten. Each pass returns at 0.38 of its level, which makes the echoes
        // die away. The rings advance only while arp is above 0.
        const double from_left = echo[0][v.echo_at], from_right = echo[1][v.echo_at];
        echo[0][v.echo_at] = arp * right + from_right * 0.38;
        echo[1][v.echo_at] = arp * left + from_left * 0.38;
        v.echo_at = (v.echo_at + 1) % length;
        out.left += arp * left + 0.5 * from_left;
        out.right += arp * right + 0.5 * from_right;
    }

    if (lead > 0) {
        // 32 beats are 16 s, after which the phrase repeats. Rests skip the voice altogether and
        // leave its filter state as it was.
        const int note = LEAD[beat % 32];
        if (note != 0) {
            const double hz = note_hz(note);
            // A 5.5 Hz vibrato of 0.4 %, added to the phase as the integral of the change.
            const double wobble = 0.004 * hz / (2 * PI * 5.5) * sine(5.5, t);
            const double tone = 0.6 * square_at(hz * t + wobble) + 0.4 * saw(hz * 1.005, t);
            out.add(lead * lowpass(v.lead_low, tone, 2200) * strike(in_beat, 1.8), 0.15);
        }
    }

    if (bells > 0) {
        const double every = 1.5 * BEAT;
        const auto index = static_cast<int>(local / every);
        const double since = std::fmod(local, every);
        const double hz = note_hz(BELLS[index % 7]);
        const double env = strike(since, 1.6);
        // Frequency modulation: a sine at 3.5 times the pitch bends the phase of the main one. Its
        // depth follows the envelope, so the bell is bright when struck and close to a pure sine
        // as it fades.
        const double bell = std::sin(2 * PI * cycle(hz * t) + 2.0 * env * sine(hz * 3.5, t));
        out.add(bells * bell * env, index % 2 ? 0.5 : -0.5);
    }

    // By 0.4 s the envelope has fallen to about 3 %, so the rest of the beat can be skipped.
    if (kick > 0 && in_beat < 0.4) {
        // The pitch falls from 135 Hz to 45 Hz; the phase is its integral.
        const double phase = 45 * in_beat + 90 * (1 - std::exp(-30 * in_beat)) / 30;
        out.add(kick * std::sin(2 * PI * phase) * strike(in_beat, 9));
    }

    if (hat > 0) {
        // Subtracting the lowpassed noise leaves the highs. The filter runs between strikes too,
        // so its state is current when the next hat begins.
        const double high = white - lowpass(v.hat_low, white, 6000);
        // Sixteenth 2 of each beat is the half-beat. The tunnel strikes on every sixteenth and
        // plays the others at 0.45.
        const bool off_beat = section == 1 ? true : (sixteenth % 4) == 2;
        if (off_beat) {
            const double accent = section == 1 && (sixteenth % 4) != 2 ? 0.45 : 1.0;
            out.add(hat * accent * high * strike(in_sixteenth, 40), 0.3);
        }
    }

    if (snare > 0) {
        // Negative means no strike now. The snare falls on every second beat; in the field it then
        // doubles into a roll, every 0.25 s from 56 s and every 0.125 s from 59.5 s.
        double since = -1;
        if (section == 1 || local < 56) {
            if (beat % 2 == 1) since = in_beat;
        } else if (local < 59.5) {
            since = std::fmod(local, BEAT / 2);
        } else {
            since = in_sixteenth;
        }
        if (since >= 0)
            out.add(snare * (0.7 * white + 0.3 * sine(190, t)) * strike(since, 18), -0.1);
    }

    if (riser > 0) {
        // A tremolo speeding up from 0.5 to 6.5 Hz over the last 7.5 s: its phase is the
        // integral of that rate.
        const double since = local - 55;
        const double phase = 0.5 * since + 6 * since * since / (2 * 7.5);
        // The swing is shifted to 0..1 so that it scales the noise without turning it over. riser
        // is above 0 only after 55 s, so since is positive here.
        out.add(riser * white * (0.5 + 0.5 * std::sin(2 * PI * cycle(phase))));
    }
    // After 3 s less than 1 % of the crash is left.
    if (crash > 0 && local < 3) out.add(crash * white * strike(local, 1.6), 0.2);
    return out;
}

}  // namespace

void render_block(MusicRenderer& renderer, size_t count, int16_t* out) {
    Voices& voices = *renderer.voices;
    for (size_t n = 0; n < count; ++n) {
        // Time comes from a whole frame count rather than a running sum, so rounding does not
        // build up, and splitting the tune into other block sizes yields the same samples.
        const double t = static_cast<double>(renderer.next_frame++) / MUSIC_RATE;
        const Frame f = render_frame(voices, t);
        // A 20 ms fade-in avoids a click at the start; the smaller of the two fades applies. At
        // 136.25 s the closing fade is halfway, at 0.5.
        const double level =
            std::min(ramp(t, 0, 0.02), 1 - ramp(t, MUSIC_FADE_START, MUSIC_FADE_END));
        const double channels[2] = {f.left, f.right};
        for (int c = 0; c < 2; ++c) {
            // tanh bends loud sums smoothly towards 1, so the result stays within 30000 and fits
            // 16 bits. The fade multiplies afterwards and therefore leaves the tone of the
            // distortion alone.
            const double shaped = std::tanh(channels[c] * 0.9) * level;
            out[n * 2 + c] = static_cast<int16_t>(std::lround(shaped * 30000));
        }
    }
}

MusicRenderer start_music() {
    MusicRenderer renderer;
    renderer.voices = std::make_shared<Voices>();
    // Three quarters of a beat is 0.375 s, or 16537 frames after truncation. The rings must be
    // filled before the first frame, as render_frame takes the position modulo their length.
    const auto echo_length = static_cast<size_t>(0.75 * BEAT * MUSIC_RATE);
    renderer.voices->echo[0].assign(echo_length, 0);
    renderer.voices->echo[1].assign(echo_length, 0);
    return renderer;
}

std::vector<int16_t> render_music(double seconds) {
    const auto frames = static_cast<size_t>(seconds * MUSIC_RATE);
    std::vector<int16_t> pcm(frames * 2);
    MusicRenderer renderer = start_music();
    render_block(renderer, frames, pcm.data());
    return pcm;
}

namespace {

// Has no destructor: once begin_mp3 succeeds, finish_mp3 must be called to close the handle. The
// buffer is scratch space reused by each block.
struct Encoder {
    lame_global_flags* lame = nullptr;
    std::vector<unsigned char> buffer;
};

bool begin_mp3(Encoder& e, std::string* error) {
    e.lame = lame_init();
    if (e.lame == nullptr) {
        *error = "LAME could not be started";
        return false;
    }
    lame_set_in_samplerate(e.lame, MUSIC_RATE);
    lame_set_out_samplerate(e.lame, MUSIC_RATE);
    lame_set_num_channels(e.lame, 2);
    lame_set_mode(e.lame, JOINT_STEREO);
    lame_set_brate(e.lame, 160);
    lame_set_quality(e.lame, 5);
    // Makes LAME reserve the first frame, which finish_mp3 fills in at the end.
    lame_set_bWriteVbrTag(e.lame, 1);
    // The settings take effect here, so they have to be made before this call. On failure the
    // handle is closed at once, and callers return without finish_mp3.
    if (lame_init_params(e.lame) < 0) {
        lame_close(e.lame);
        e.lame = nullptr;
        *error = "LAME refused the settings";
        return false;
    }
    return true;
}

bool encode_block(Encoder& e, const int16_t* stereo, size_t frames, std::vector<uint8_t>* mp3) {
    // Room for LAME's worst case, a quarter more bytes than frames plus a fixed reserve: a full
    // block of 36864 frames gets 53280 bytes.
    e.buffer.resize(frames + frames / 4 + 7200);
    // LAME takes the samples as non-const but does not change them.
    const int written =
        lame_encode_buffer_interleaved(e.lame, const_cast<short*>(stereo), static_cast<int>(frames),
                                       e.buffer.data(), static_cast<int>(e.buffer.size()));
    if (written < 0) return false;
    mp3->insert(mp3->end(), e.buffer.data(), e.buffer.data() + written);
    return true;
}

// Closes the encoder whether or not encoding went well; a failure also empties mp3, so a partial
// file is not handed on.
bool finish_mp3(Encoder& e, bool ok, std::vector<uint8_t>* mp3, std::string* error) {
    e.buffer.resize(7200);
    // LAME holds back samples that do not yet fill a frame, and the flush writes them out.
    if (ok) {
        const int written =
            lame_encode_flush(e.lame, e.buffer.data(), static_cast<int>(e.buffer.size()));
        ok = written >= 0;
        if (ok) mp3->insert(mp3->end(), e.buffer.data(), e.buffer.data() + written);
    }
    if (ok) {
        // The first frame was kept free for the info frame (delay, padding, length).
        const size_t tag = lame_get_lametag_frame(e.lame, e.buffer.data(), e.buffer.size());
        if (tag > 0 && tag <= mp3->size())
            std::copy(e.buffer.data(), e.buffer.data() + tag, mp3->begin());
    }
    lame_close(e.lame);
    e.lame = nullptr;
    if (!ok) {
        mp3->clear();
        *error = "LAME failed while encoding";
    }
    return ok;
}

// An MP3 frame at this rate holds 1152 samples per channel; 32 of them are about 0.84 s. Both
// encoding functions cut the tune at this size, so LAME receives identical calls from each.
constexpr size_t BLOCK_FRAMES = 1152 * 32;

}  // namespace

bool encode_mp3(const std::vector<int16_t>& stereo, std::vector<uint8_t>* mp3, std::string* error) {
    mp3->clear();
    Encoder e;
    if (!begin_mp3(e, error)) return false;
    const size_t frames = stereo.size() / 2;
    bool ok = true;
    // The last block may be short: 44100 frames are encoded as 36864 and 7236.
    for (size_t at = 0; at < frames && ok; at += BLOCK_FRAMES)
        ok = encode_block(e, stereo.data() + at * 2, std::min(BLOCK_FRAMES, frames - at), mp3);
    return finish_mp3(e, ok, mp3, error);
}

bool make_music_mp3(double seconds, std::vector<uint8_t>* mp3, std::string* error) {
    mp3->clear();
    Encoder e;
    if (!begin_mp3(e, error)) return false;
    // Blocks are rendered on a thread of their own while this one encodes the block before.
    const auto frames = static_cast<size_t>(seconds * MUSIC_RATE);
    // The mutex guards ready and stop. The renderer belongs to the producer and the encoder and
    // mp3 to this thread, so those need no lock.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<int16_t>> ready;
    bool stop = false;
    std::thread producer([&] {
        MusicRenderer renderer = start_music();
        for (size_t at = 0; at < frames; at += BLOCK_FRAMES) {
            std::vector<int16_t> block(std::min(BLOCK_FRAMES, frames - at) * 2);
            // Rendering happens before the lock is taken, so the encoder can fetch finished blocks
            // meanwhile.
            render_block(renderer, block.size() / 2, block.data());
            std::unique_lock<std::mutex> hold(lock);
            // Eight waiting blocks are the limit, which bounds memory to a little over 1 MB when
            // rendering outruns encoding. Testing stop as well lets a producer blocked on a full
            // queue leave.
            changed.wait(hold, [&] { return ready.size() < 8 || stop; });
            if (stop) return;
            ready.push_back(std::move(block));
            changed.notify_all();
        }
    });
    bool ok = true;
    for (size_t done = 0; done < frames;) {
        std::vector<int16_t> block;
        {
            std::unique_lock<std::mutex> hold(lock);
            // Needs no end marker: both loops count to the same number of frames, so while done is
            // below it another block is still to come.
            changed.wait(hold, [&] { return !ready.empty(); });
            block = std::move(ready.front());
            ready.pop_front();
            changed.notify_all();
        }
        done += block.size() / 2;
        if (ok) ok = encode_block(e, block.data(), block.size() / 2, mp3);
        if (!ok) {
            // Set under the lock so that the producer cannot miss the change between testing its
            // condition and going to sleep.
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
            changed.notify_all();
            break;
        }
    }
    // The producer uses locals of this function by reference, so it must have ended before they
    // go; destroying an unjoined thread would also terminate the program.
    producer.join();
    return finish_mp3(e, ok, mp3, error);
}

}  // namespace vorlune::demo_data

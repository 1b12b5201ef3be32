// The audio-block predictor; see audio_predictor.h.
#include "archive/audio_predictor.h"

#include <cstdlib>
#include <cstring>

namespace vorlune {
namespace {

// The prediction from a channel's history as it is after the shift that a new byte makes.
int32_t prediction(const AudioChannel& v, int32_t d1, int32_t d2, int32_t d3, int32_t d4,
                   int32_t channel_delta) {
    int32_t p =
        8 * v.last_char + v.k1 * d1 + v.k2 * d2 + v.k3 * d3 + v.k4 * d4 + v.k5 * channel_delta;
    return (p >> 3) & 0xFF;
}

// Finds the smallest error sum (the lowest index among equals), clears the sums and moves the
// weight the winner names, within its bounds.
void adapt_weights(AudioChannel& v) {
    int best = 0;
    int32_t smallest = v.dif[0];
    for (int i = 1; i < 11; ++i) {
        if (v.dif[i] < smallest) {
            smallest = v.dif[i];
            best = i;
        }
    }
    std::memset(v.dif, 0, sizeof(v.dif));
    // Odd indices lower a weight, even ones raise it: 1/2 k1, 3/4 k2, ... 9/10 k5.
    if (best != 0) {
        int32_t* weights[5] = {&v.k1, &v.k2, &v.k3, &v.k4, &v.k5};
        int32_t& k = *weights[(best - 1) / 2];
        if ((best & 1) != 0) {
            if (k >= AUDIO_WEIGHT_MIN + 1) --k;
        } else {
            if (k < AUDIO_WEIGHT_MAX) ++k;
        }
    }
}

constexpr int MAX_CHANNELS = 4;

// Four lanes of signed 32-bit values, added and compared lane by lane.
typedef int32_t Lanes __attribute__((vector_size(16)));

// Every lane is well within range here (at most a few thousand), so no lane overflows.
inline Lanes absolute(Lanes x) {
    const Lanes sign = x >> 31;
    return (x ^ sign) - sign;
}

// predict_audio_run splits the work of a byte in two. The prediction runs byte by byte, as it
// must (each waits on the delta before it); the eleven error sums, which matter only when the
// weights adapt, are added up later for a whole stretch of a channel's bytes at once, eight
// bytes a lane, from a log of what each byte saw: its D, its channel's deltas and channel_delta.
// Every logged value fits 16 bits (D within +/-1024, deltas within +/-128, differences of two
// deltas within +/-255), and the sum of one stretch (at most 32 bytes of 1279 at most) fits an
// unsigned 16-bit lane.
typedef int16_t Shorts __attribute__((vector_size(16)));

constexpr uint32_t RUN_CHUNK = 256;  // bytes of all channels per chunk of a run

struct ChannelLog {
    // The channel's deltas: four from before the chunk (oldest first), then one per byte.
    int16_t deltas[4 + RUN_CHUNK + 8];
    int16_t d[RUN_CHUNK + 8];              // each byte's D
    int16_t channel_delta[RUN_CHUNK + 8];  // channel_delta as each byte found it
    uint32_t count;                        // bytes of the channel logged
    uint32_t summed;                       // the first of them whose errors are not in dif yet
};

inline Shorts absolute16(Shorts x) {
    const Shorts sign = x >> 15;
    return (x ^ sign) - sign;
}

// The sum of the eight lanes, read as unsigned (it is below 65536).
inline int32_t lane_sum(Shorts x) {
    x += __builtin_shufflevector(x, x, 4, 5, 6, 7, 0, 1, 2, 3);
    x += __builtin_shufflevector(x, x, 2, 3, 0, 1, 6, 7, 4, 5);
    x += __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6);
    return static_cast<uint16_t>(x[0]);
}

inline Shorts load16(const int16_t* p) {
    Shorts v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Adds the errors of the logged bytes [from, to) (at most 32 of them) to `dif`.
void add_errors(const ChannelLog& log, uint32_t from, uint32_t to, int32_t* dif) {
    Shorts sums[11] = {};
#pragma GCC unroll 4
    for (uint32_t k = from; k < to; k += 8) {
        // With byte k's history as the predictor shifted it in: d1 its channel's last delta,
        // d2 to d4 the differences of the deltas before.
        const Shorts e0 = load16(log.deltas + k);
        const Shorts e1 = load16(log.deltas + k + 1);
        const Shorts e2 = load16(log.deltas + k + 2);
        const Shorts e3 = load16(log.deltas + k + 3);
        Shorts d = load16(log.d + k);
        Shorts cd = load16(log.channel_delta + k);
        Shorts d1 = e3, d2 = e3 - e2, d3 = e2 - e1, d4 = e1 - e0;
        if (to - k < 8) {
            // Lanes past the stretch see only zeros, which add nothing.
            const int16_t n = static_cast<int16_t>(to - k);
            const Shorts lane = {0, 1, 2, 3, 4, 5, 6, 7};
            const Shorts keep = lane < n;
            d &= keep;
            cd &= keep;
            d1 &= keep;
            d2 &= keep;
            d3 &= keep;
            d4 &= keep;
        }
        sums[0] += absolute16(d);
        sums[1] += absolute16(d - d1);
        sums[2] += absolute16(d + d1);
        sums[3] += absolute16(d - d2);
        sums[4] += absolute16(d + d2);
        sums[5] += absolute16(d - d3);
        sums[6] += absolute16(d + d3);
        sums[7] += absolute16(d - d4);
        sums[8] += absolute16(d + d4);
        sums[9] += absolute16(d - cd);
        sums[10] += absolute16(d + cd);
    }
    for (int j = 0; j < 11; ++j)
        dif[j] += lane_sum(sums[j]);
}

inline bool fits_16(int32_t v, int32_t bound) {
    return v >= -bound && v <= bound;
}

// Whether the channels' history has the ranges that the predictor itself gives it (any state
// it reached from a reset does): then the log holds it in 16 bits.
bool history_fits(const AudioPredictor& state, int channels) {
    if (!fits_16(state.channel_delta, 128)) return false;
    for (int c = 0; c < channels; ++c) {
        const AudioChannel& v = state.channels[c];
        if (!fits_16(v.last_delta, 128) || !fits_16(v.d1, 128) || !fits_16(v.d2, 255) ||
            !fits_16(v.d3, 255) || !fits_16(v.d1 - v.d2, 128) || !fits_16(v.d1 - v.d2 - v.d3, 128))
            return false;
    }
    return true;
}

// The state of one channel inside a chunk, in locals (no pointer reaches them, so the byte
// stores to the output cannot force them back to memory).
struct RunState {
    int32_t k1, k2, k3, k4, k5;
    int32_t d1, d2, d3, d4;
    int32_t last_delta, last_char;
    uint32_t byte_count;
};

// The index adapt_weights picks from the error sums, and the sums cleared.
inline int take_best(int32_t* dif) {
    int best = 0;
    int32_t smallest = dif[0];
    for (int i = 1; i < 11; ++i) {
        if (dif[i] < smallest) {
            smallest = dif[i];
            best = i;
        }
    }
    std::memset(dif, 0, 11 * sizeof(int32_t));
    return best;
}

// One byte of `v`, whose log and error sums are `log` and `dif`; `cd` is channel_delta.
[[gnu::always_inline]] inline uint8_t run_byte(RunState& v, ChannelLog& log, int32_t* dif,
                                               int32_t& cd, uint32_t delta) {
    const uint32_t k = log.count++;
    ++v.byte_count;
    const int32_t d1 = v.last_delta;
    const int32_t d2 = d1 - v.d1;
    v.d4 = v.d3;
    v.d3 = v.d2;
    v.d2 = d2;
    v.d1 = d1;
    const int32_t p =
        8 * v.last_char + v.k1 * d1 + v.k2 * d2 + v.k3 * v.d3 + v.k4 * v.d4 + v.k5 * cd;
    const int32_t ch = ((p >> 3) & 0xFF) - static_cast<int32_t>(delta);
    log.d[k] = static_cast<int16_t>(static_cast<int8_t>(delta) * 8);
    log.channel_delta[k] = static_cast<int16_t>(cd);
    const int32_t new_delta = static_cast<int8_t>(static_cast<uint8_t>(ch - v.last_char));
    log.deltas[4 + k] = static_cast<int16_t>(new_delta);
    v.last_delta = new_delta;
    cd = new_delta;
    v.last_char = ch;
    if ((v.byte_count & (AUDIO_ADAPT_INTERVAL - 1)) == 0) [[unlikely]] {
        add_errors(log, log.summed, k + 1, dif);
        log.summed = k + 1;
        // As adapt_weights: odd indices lower a weight, even ones raise it, within bounds. A
        // switch, not an index, keeps the weights in registers.
        auto lower = [](int32_t& w) { w -= w >= AUDIO_WEIGHT_MIN + 1; };
        auto raise = [](int32_t& w) { w += w < AUDIO_WEIGHT_MAX; };
        switch (take_best(dif)) {
            case 1:
                lower(v.k1);
                break;
            case 2:
                raise(v.k1);
                break;
            case 3:
                lower(v.k2);
                break;
            case 4:
                raise(v.k2);
                break;
            case 5:
                lower(v.k3);
                break;
            case 6:
                raise(v.k3);
                break;
            case 7:
                lower(v.k4);
                break;
            case 8:
                raise(v.k4);
                break;
            case 9:
                lower(v.k5);
                break;
            case 10:
                raise(v.k5);
                break;
            default:
                break;
        }
    }
    return static_cast<uint8_t>(ch);
}

// The chunk's bytes start at `channel`; the records are taken in turn from it on (local j is
// channel (channel + j) mod CHANNELS), so that every byte's record is known where it is written
// and the records can stay in registers.
template <int CHANNELS>
int run_chunk(AudioPredictor& state, int channel, const uint8_t* symbols, uint32_t count,
              uint8_t* out) {
    ChannelLog logs[CHANNELS];
    RunState r[CHANNELS];
    int32_t* difs[CHANNELS];
#pragma GCC unroll 4
    for (int j = 0; j < CHANNELS; ++j) {
        AudioChannel& v = state.channels[(channel + j) % CHANNELS];
        difs[j] = v.dif;
        r[j] = RunState{v.k1, v.k2,         v.k3,        v.k4,
                        v.k5, v.d1,         v.d2,        v.d3,
                        v.d4, v.last_delta, v.last_char, static_cast<uint32_t>(v.byte_count)};
        ChannelLog& log = logs[j];
        // Deltas that give back the history: d1 is the delta before the last, and so on.
        const int32_t e3 = v.d1 - v.d2;
        log.deltas[3] = static_cast<int16_t>(v.last_delta);
        log.deltas[2] = static_cast<int16_t>(v.d1);
        log.deltas[1] = static_cast<int16_t>(e3);
        log.deltas[0] = static_cast<int16_t>(e3 - v.d3);
        log.count = 0;
        log.summed = 0;
    }
    int32_t cd = state.channel_delta;
    uint32_t i = 0;
    for (; i + CHANNELS <= count; i += CHANNELS) {
        uint8_t bytes[CHANNELS];
#pragma GCC unroll 4
        for (int j = 0; j < CHANNELS; ++j)
            bytes[j] = run_byte(r[j], logs[j], difs[j], cd, symbols[i + j]);
        std::memcpy(out + i, bytes, CHANNELS);
    }
#pragma GCC unroll 4
    for (int j = 0; j < CHANNELS; ++j) {
        if (i + j < count) out[i + j] = run_byte(r[j], logs[j], difs[j], cd, symbols[i + j]);
    }
#pragma GCC unroll 4
    for (int j = 0; j < CHANNELS; ++j) {
        add_errors(logs[j], logs[j].summed, logs[j].count, difs[j]);
        AudioChannel& v = state.channels[(channel + j) % CHANNELS];
        v.k1 = r[j].k1;
        v.k2 = r[j].k2;
        v.k3 = r[j].k3;
        v.k4 = r[j].k4;
        v.k5 = r[j].k5;
        v.d1 = r[j].d1;
        v.d2 = r[j].d2;
        v.d3 = r[j].d3;
        v.d4 = r[j].d4;
        v.last_delta = r[j].last_delta;
        v.last_char = r[j].last_char;
        v.byte_count = static_cast<int32_t>(r[j].byte_count);
    }
    state.channel_delta = cd;
    return static_cast<int>((channel + count) % CHANNELS);
}

}  // namespace

int predict_audio_run(AudioPredictor& state, int channel, int channels, const uint8_t* symbols,
                      uint32_t count, uint8_t* out) {
    while (count > 0) {
        const uint32_t n = count < RUN_CHUNK ? count : RUN_CHUNK;
        if (history_fits(state, channels)) {
            switch (channels) {
                case 1:
                    channel = run_chunk<1>(state, channel, symbols, n, out);
                    break;
                case 2:
                    channel = run_chunk<2>(state, channel, symbols, n, out);
                    break;
                case 3:
                    channel = run_chunk<3>(state, channel, symbols, n, out);
                    break;
                default:
                    channel = run_chunk<4>(state, channel, symbols, n, out);
                    break;
            }
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                out[i] = predict_audio_byte(state, channel, symbols[i]);
                channel = channel + 1 == channels ? 0 : channel + 1;
            }
        }
        symbols += n;
        out += n;
        count -= n;
    }
    return channel;
}

void reset_audio_predictor(AudioPredictor& state) {
    std::memset(&state, 0, sizeof(state));
}

uint8_t expected_audio_byte(const AudioPredictor& state, int channel) {
    const AudioChannel& v = state.channels[channel & 3];
    return static_cast<uint8_t>(
        prediction(v, v.last_delta, v.last_delta - v.d1, v.d2, v.d3, state.channel_delta));
}

uint8_t predict_audio_byte(AudioPredictor& state, int channel, uint32_t delta) {
    AudioChannel& v = state.channels[channel & 3];
    // Unsigned so that a channel running past 2^31 bytes wraps instead of overflowing; only
    // the count modulo 32 is ever used.
    v.byte_count = static_cast<int32_t>(static_cast<uint32_t>(v.byte_count) + 1);

    v.d4 = v.d3;
    v.d3 = v.d2;
    v.d2 = v.last_delta - v.d1;
    v.d1 = v.last_delta;

    const int32_t predicted = prediction(v, v.d1, v.d2, v.d3, v.d4, state.channel_delta);
    const int32_t ch = predicted - static_cast<int32_t>(delta & 0xFF);
    const int32_t d = static_cast<int32_t>(static_cast<int8_t>(delta & 0xFF)) * 8;

    // The candidates are 0, then +/- each of d1-d4 in turn, then +/- channel_delta: the eight
    // middle sums, dif[1] to dif[8], are taken four lanes at a time.
    const int32_t cd = state.channel_delta;
    const Lanes history = {v.d1, v.d2, v.d3, v.d4};
    const Lanes dd = {d, d, d, d};
    const Lanes minus = absolute(dd - history);
    const Lanes plus = absolute(dd + history);
    Lanes low, high;
    std::memcpy(&low, v.dif + 1, sizeof(low));
    std::memcpy(&high, v.dif + 5, sizeof(high));
    low += __builtin_shufflevector(minus, plus, 0, 4, 1, 5);
    high += __builtin_shufflevector(minus, plus, 2, 6, 3, 7);
    std::memcpy(v.dif + 1, &low, sizeof(low));
    std::memcpy(v.dif + 5, &high, sizeof(high));
    v.dif[0] += std::abs(d);
    v.dif[9] += std::abs(d - cd);
    v.dif[10] += std::abs(d + cd);

    const int32_t new_delta = static_cast<int8_t>(static_cast<uint8_t>(ch - v.last_char));
    v.last_delta = new_delta;
    state.channel_delta = new_delta;
    v.last_char = ch;

    if ((static_cast<uint32_t>(v.byte_count) & (AUDIO_ADAPT_INTERVAL - 1)) == 0) adapt_weights(v);
    return static_cast<uint8_t>(ch & 0xFF);
}

}  // namespace vorlune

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

// The index of the smallest error sum, the lowest among equals.
int smallest_sum(const int32_t* dif) {
    int best = 0;
    for (int i = 1; i < 11; ++i) {
        if (dif[i] < dif[best]) best = i;
    }
    return best;
}

// Moves the weight the winning sum names: odd indices lower one, even ones raise it (1/2 k1,
// 3/4 k2, ... 9/10 k5), within its bounds; 0 changes nothing.
void move_weight(int32_t* const weights[5], int best) {
    if (best == 0) return;
    int32_t& k = *weights[(best - 1) / 2];
    if ((best & 1) != 0) {
        if (k >= AUDIO_WEIGHT_MIN + 1) --k;
    } else {
        if (k < AUDIO_WEIGHT_MAX) ++k;
    }
}

void adapt_weights(AudioChannel& v) {
    const int best = smallest_sum(v.dif);
    std::memset(v.dif, 0, sizeof(v.dif));
    int32_t* const weights[5] = {&v.k1, &v.k2, &v.k3, &v.k4, &v.k5};
    move_weight(weights, best);
}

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
typedef uint16_t Sums __attribute__((vector_size(16)));  // unsigned, so that sums may pass 32767

constexpr uint32_t RUN_CHUNK = 1024;  // bytes of all channels per chunk of a run

struct ChannelLog {
    // The channel's deltas: four from before the chunk (oldest first), then one per byte.
    int16_t deltas[4 + RUN_CHUNK + 8];
    int16_t d[RUN_CHUNK + 8];              // each byte's D
    int16_t channel_delta[RUN_CHUNK + 8];  // channel_delta as each byte found it
    uint32_t summed;                       // the first byte whose errors are not in dif yet
};

inline Sums absolute16(Shorts x) {
    const Shorts minus = -x;
    return (Sums)(x > minus ? x : minus);  // one signed maximum
}

// The sum of the eight lanes (it is below 65536).
inline int32_t lane_sum(Sums x) {
    x += __builtin_shufflevector(x, x, 4, 5, 6, 7, 0, 1, 2, 3);
    x += __builtin_shufflevector(x, x, 2, 3, 0, 1, 6, 7, 4, 5);
    x += __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6);
    return x[0];
}

inline Shorts load16(const int16_t* p) {
    Shorts v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Adds the errors of the logged bytes [from, to) (at most 32 of them) to `dif`.
[[gnu::always_inline]] inline void add_errors(const ChannelLog& log, uint32_t from, uint32_t to,
                                              int32_t* dif) {
    Sums sums[11] = {};
    for (uint32_t k = from; k < to; k += 8) {
        // With byte k's history as the predictor shifted it in: d1 its channel's last delta,
        // d2 to d4 the differences of the deltas before.
        Shorts e0 = load16(log.deltas + k);
        Shorts e1 = load16(log.deltas + k + 1);
        Shorts e2 = load16(log.deltas + k + 2);
        Shorts e3 = load16(log.deltas + k + 3);
        Shorts d = load16(log.d + k);
        Shorts cd = load16(log.channel_delta + k);
        if (to - k < 8) {
            // Lanes past the stretch (whose log entries were never written) see only zeros,
            // which add nothing.
            const int16_t n = static_cast<int16_t>(to - k);
            const Shorts lane = {0, 1, 2, 3, 4, 5, 6, 7};
            const Shorts keep = lane < n;
            e0 &= keep;
            e1 &= keep;
            e2 &= keep;
            e3 &= keep;
            d &= keep;
            cd &= keep;
        }
        const Shorts d1 = e3, d2 = e3 - e2, d3 = e2 - e1, d4 = e1 - e0;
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

struct Weights {
    int32_t k1, k2, k3, k4, k5;
};

// A chunk of bytes, the first on `channel`. Inside it the channels are numbered from there
// (local j is channel (channel + j) mod CHANNELS), so byte t is on local t mod CHANNELS and a
// whole round of the channels addresses everything by constants. The history lives in two
// logs in chunk order, each led by what the channels had before: every byte's delta (`deltas`,
// four of each channel first) and its result before reduction (`chars`, one of each first);
// a byte finds its channel's history CHANNELS entries back.
template <int CHANNELS>
[[gnu::always_inline]] inline int run_chunk(AudioPredictor& state, int channel,
                                            const uint8_t* symbols, uint32_t count, uint8_t* out) {
    constexpr uint32_t C = CHANNELS;
    constexpr uint32_t HEAD = 4 * C;
    int16_t deltas[HEAD + RUN_CHUNK];
    int32_t chars[C + RUN_CHUNK];
    ChannelLog logs[C];
    Weights w[C];
    uint32_t adapt_at[C];  // the byte at which each channel adapts next
    int32_t* difs[C];
#pragma GCC unroll 4
    for (uint32_t j = 0; j < C; ++j) {
        AudioChannel& v = state.channels[(uint32_t(channel) + j) % C];
        difs[j] = v.dif;
        w[j] = Weights{v.k1, v.k2, v.k3, v.k4, v.k5};
        // Deltas that give back the history: d1 is the delta before the last, and so on.
        const int32_t e3 = v.d1 - v.d2;
        const int16_t before[4] = {static_cast<int16_t>(e3 - v.d3), static_cast<int16_t>(e3),
                                   static_cast<int16_t>(v.d1), static_cast<int16_t>(v.last_delta)};
        for (uint32_t m = 0; m < 4; ++m) {
            deltas[j + C * m] = before[m];
            logs[j].deltas[m] = before[m];
        }
        chars[j] = v.last_char;
        logs[j].summed = 0;
        const uint32_t left = AUDIO_ADAPT_INTERVAL - (static_cast<uint32_t>(v.byte_count) & 31);
        adapt_at[j] = j + C * (left - 1);
    }
    int32_t cd = state.channel_delta;

    // Byte t, on local channel j, the r-th byte of that channel in the chunk.
    auto one = [&](uint32_t j, uint32_t t, uint32_t r) __attribute__((always_inline)) {
        const int32_t g1 = deltas[HEAD + t - C];
        const int32_t g2 = deltas[HEAD + t - 2 * C];
        const int32_t g3 = deltas[HEAD + t - 3 * C];
        const int32_t g4 = deltas[HEAD + t - 4 * C];
        const int32_t d2 = g1 - g2;
        const int32_t d3 = g2 - g3;
        const int32_t d4 = g3 - g4;
        const int32_t last_char = chars[t];
        const Weights& k = w[j];
        const int32_t p = 8 * last_char + k.k1 * g1 + k.k2 * d2 + k.k3 * d3 + k.k4 * d4 + k.k5 * cd;
        const uint32_t delta = symbols[t];
        const int32_t ch = ((p >> 3) & 0xFF) - static_cast<int32_t>(delta);
        const int32_t new_delta = static_cast<int8_t>(static_cast<uint8_t>(ch - last_char));
        deltas[HEAD + t] = static_cast<int16_t>(new_delta);
        chars[C + t] = ch;
        ChannelLog& log = logs[j];
        log.d[r] = static_cast<int16_t>(static_cast<int8_t>(delta) * 8);
        log.channel_delta[r] = static_cast<int16_t>(cd);
        log.deltas[4 + r] = static_cast<int16_t>(new_delta);
        cd = new_delta;
        out[t] = static_cast<uint8_t>(ch);
        if (t == adapt_at[j]) [[unlikely]] {
            add_errors(log, log.summed, r + 1, difs[j]);
            log.summed = r + 1;
            const int best = smallest_sum(difs[j]);
            std::memset(difs[j], 0, 11 * sizeof(int32_t));
            int32_t* const weights[5] = {&w[j].k1, &w[j].k2, &w[j].k3, &w[j].k4, &w[j].k5};
            move_weight(weights, best);
            adapt_at[j] += C * AUDIO_ADAPT_INTERVAL;
        }
    };
    uint32_t t = 0;
    uint32_t r = 0;
    for (; t + C <= count; t += C, ++r) {
#pragma GCC unroll 4
        for (uint32_t j = 0; j < C; ++j)
            one(j, t + j, r);
    }
#pragma GCC unroll 4
    for (uint32_t j = 0; j < C; ++j) {
        if (t + j < count) one(j, t + j, r);
    }

#pragma GCC unroll 4
    for (uint32_t j = 0; j < C; ++j) {
        AudioChannel& v = state.channels[(uint32_t(channel) + j) % C];
        const uint32_t bytes = count > j ? (count - j + C - 1) / C : 0;
        add_errors(logs[j], logs[j].summed, bytes, difs[j]);
        v.k1 = w[j].k1;
        v.k2 = w[j].k2;
        v.k3 = w[j].k3;
        v.k4 = w[j].k4;
        v.k5 = w[j].k5;
        if (bytes == 0) continue;
        // The history as the channel's last byte shifted it in, and what that byte made.
        const uint32_t last = j + C * (bytes - 1);
        const int32_t g1 = deltas[HEAD + last - C];
        const int32_t g2 = deltas[HEAD + last - 2 * C];
        const int32_t g3 = deltas[HEAD + last - 3 * C];
        const int32_t g4 = deltas[HEAD + last - 4 * C];
        v.d1 = g1;
        v.d2 = g1 - g2;
        v.d3 = g2 - g3;
        v.d4 = g3 - g4;
        v.last_delta = deltas[HEAD + last];
        v.last_char = chars[C + last];
        v.byte_count = static_cast<int32_t>(static_cast<uint32_t>(v.byte_count) + bytes);
    }
    state.channel_delta = cd;
    return static_cast<int>((uint32_t(channel) + count) % C);
}

// run_chunk for the channel count; twice, so that a processor with AVX2 gets code of its own
// (the same operations, with fewer instructions to them).
[[gnu::always_inline]] inline int run_chunk_for(AudioPredictor& state, int channel, int channels,
                                                const uint8_t* symbols, uint32_t count,
                                                uint8_t* out) {
    switch (channels) {
        case 1:
            return run_chunk<1>(state, channel, symbols, count, out);
        case 2:
            return run_chunk<2>(state, channel, symbols, count, out);
        case 3:
            return run_chunk<3>(state, channel, symbols, count, out);
        default:
            return run_chunk<4>(state, channel, symbols, count, out);
    }
}

int run_chunk_plain(AudioPredictor& state, int channel, int channels, const uint8_t* symbols,
                    uint32_t count, uint8_t* out) {
    return run_chunk_for(state, channel, channels, symbols, count, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,bmi2"))) int run_chunk_avx2(AudioPredictor& state, int channel,
                                                        int channels, const uint8_t* symbols,
                                                        uint32_t count, uint8_t* out) {
    return run_chunk_for(state, channel, channels, symbols, count, out);
}
#endif

}  // namespace

int predict_audio_run(AudioPredictor& state, int channel, int channels, const uint8_t* symbols,
                      uint32_t count, uint8_t* out) {
    while (count > 0) {
        const uint32_t n = count < RUN_CHUNK ? count : RUN_CHUNK;
        if (history_fits(state, channels)) {
#if defined(__x86_64__) && defined(__GNUC__)
            if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) {
                channel = run_chunk_avx2(state, channel, channels, symbols, n, out);
            } else {
                channel = run_chunk_plain(state, channel, channels, symbols, n, out);
            }
#else
            channel = run_chunk_plain(state, channel, channels, symbols, n, out);
#endif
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

// The audio-block predictor; see audio_predictor.h.
#include "archive/audio_predictor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "archive/audio_run.h"
#include "archive/cpu_route.h"

namespace vorlune {
namespace {

using namespace audio_run;

// The prediction from a channel's history as it is after the shift that a new byte makes.
int32_t prediction(const AudioChannel& v, int32_t d1, int32_t d2, int32_t d3, int32_t d4,
                   int32_t channel_delta) {
    int32_t p =
        8 * v.last_char + v.k1 * d1 + v.k2 * d2 + v.k3 * d3 + v.k4 * d4 + v.k5 * channel_delta;
    return (p >> 3) & 0xFF;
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

inline bool within(int32_t v, int32_t low, int32_t high) {
    return v >= low && v <= high;
}

}  // namespace

bool audio_run::run_fits(const AudioPredictor& state, int channel, int channels) {
    const int before = channel == 0 ? channels - 1 : channel - 1;
    if (state.channel_delta != state.channels[before].last_delta) return false;
    for (int c = 0; c < channels; ++c) {
        const AudioChannel& v = state.channels[c];
        const int32_t g[4] = {v.last_delta, v.d1, v.d1 - v.d2, v.d1 - v.d2 - v.d3};
        for (int32_t x : g) {
            if (!within(x, -128, 127)) return false;
        }
        // d2 and d3 far out could wrap into range above.
        if (!within(v.d2, -255, 255) || !within(v.d3, -255, 255)) return false;
        for (int32_t k : {v.k1, v.k2, v.k3, v.k4, v.k5}) {
            if (!within(k, AUDIO_WEIGHT_MIN, AUDIO_WEIGHT_MAX)) return false;
        }
        if (!within(v.last_char, -255, 255)) return false;
        const int32_t bound = MAX_ERROR * (static_cast<uint32_t>(v.byte_count) & 31);
        for (int32_t e : v.dif) {
            if (!within(e, 0, bound)) return false;
        }
    }
    return true;
}

namespace {

// `rounds` whole rounds of the channels (1 to RUN_ROUNDS), the first byte on `channel`: from
// symbols to bytes, or with TO_SYMBOLS from bytes to the symbols that make them.
template <uint32_t C, bool AVX2, bool TO_SYMBOLS>
[[gnu::always_inline]] inline void run_rounds(AudioPredictor& state, int channel, const uint8_t* in,
                                              uint32_t rounds, uint8_t* out) {
    AudioRun<C, AVX2> run;
    RunHot<C> hot;
    run.begin(state, channel, hot);
    for (uint32_t i = 0; i < rounds; ++i) {
#pragma GCC unroll 4
        for (uint32_t j = 0; j < C; ++j) {
            if constexpr (TO_SYMBOLS) {
                out[i * C + j] = run.step_to(hot, j, i, in[i * C + j]);
            } else {
                run.step(hot, j, i, in[i * C + j]);
            }
        }
        run.end_round(hot, i);
    }
    if constexpr (!TO_SYMBOLS) std::memcpy(out, run.log.bytes + C, rounds * C);
    run.finish(state, rounds, 0, hot);
}

// run_rounds for the channel count; twice, so that a processor with AVX2 gets code of its own
// (the same operations, with fewer instructions to them).
template <bool AVX2, bool TO_SYMBOLS>
[[gnu::always_inline]] inline void run_rounds_for(AudioPredictor& state, int channel, int channels,
                                                  const uint8_t* in, uint32_t rounds,
                                                  uint8_t* out) {
    switch (channels) {
        case 1:
            return run_rounds<1, AVX2, TO_SYMBOLS>(state, channel, in, rounds, out);
        case 2:
            return run_rounds<2, AVX2, TO_SYMBOLS>(state, channel, in, rounds, out);
        case 3:
            return run_rounds<3, AVX2, TO_SYMBOLS>(state, channel, in, rounds, out);
        default:
            return run_rounds<4, AVX2, TO_SYMBOLS>(state, channel, in, rounds, out);
    }
}

template <bool TO_SYMBOLS>
void run_rounds_plain(AudioPredictor& state, int channel, int channels, const uint8_t* in,
                      uint32_t rounds, uint8_t* out) {
    run_rounds_for<false, TO_SYMBOLS>(state, channel, channels, in, rounds, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <bool TO_SYMBOLS>
__attribute__((target("avx2,bmi2"))) void run_rounds_avx2(AudioPredictor& state, int channel,
                                                          int channels, const uint8_t* in,
                                                          uint32_t rounds, uint8_t* out) {
    run_rounds_for<true, TO_SYMBOLS>(state, channel, channels, in, rounds, out);
}
#endif

// predict_audio_run, or audio_symbols_run with TO_SYMBOLS: whole rounds by the run, the rest
// (and states the run does not take) by the reference step.
template <bool TO_SYMBOLS>
int run_any(AudioPredictor& state, int channel, int channels, const uint8_t* in, uint32_t count,
            uint8_t* out) {
#if defined(__x86_64__) && defined(__GNUC__)
    const bool avx2 = cpu_route() == CpuRoute::AVX2;
#endif
    const uint32_t c = static_cast<uint32_t>(channels);
    while (count > 0) {
        const uint32_t rounds = std::min(count / c, RUN_ROUNDS);
        if (rounds > 0 && run_fits(state, channel, channels)) {
#if defined(__x86_64__) && defined(__GNUC__)
            if (avx2) {
                run_rounds_avx2<TO_SYMBOLS>(state, channel, channels, in, rounds, out);
            } else {
                run_rounds_plain<TO_SYMBOLS>(state, channel, channels, in, rounds, out);
            }
#else
            run_rounds_plain<TO_SYMBOLS>(state, channel, channels, in, rounds, out);
#endif
            in += rounds * c;
            out += rounds * c;
            count -= rounds * c;
            continue;
        }
        // A part round, or a state the run does not take: one byte by the reference step.
        if constexpr (TO_SYMBOLS) {
            const uint8_t symbol =
                static_cast<uint8_t>(expected_audio_byte(state, channel) - *in++);
            predict_audio_byte(state, channel, symbol);
            *out++ = symbol;
        } else {
            *out++ = predict_audio_byte(state, channel, *in++);
        }
        channel = channel + 1 == channels ? 0 : channel + 1;
        --count;
    }
    return channel;
}

}  // namespace

int predict_audio_run(AudioPredictor& state, int channel, int channels, const uint8_t* symbols,
                      uint32_t count, uint8_t* out) {
    return run_any<false>(state, channel, channels, symbols, count, out);
}

int audio_symbols_run(AudioPredictor& state, int channel, int channels, const uint8_t* bytes,
                      uint32_t count, uint8_t* symbols) {
    return run_any<true>(state, channel, channels, bytes, count, symbols);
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

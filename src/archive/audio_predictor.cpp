// The audio-block predictor; see audio_predictor.h.
#include "archive/audio_predictor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// predict_audio_run gives the same bytes and state by other arithmetic. A channel's history is
// kept as its raw deltas g1 (the newest) to g4, so that d1 = g1, d2 = g1 - g2, d3 = g2 - g3 and
// d4 = g3 - g4, and the prediction becomes
//   8 last_char + c1 g1 + c2 g2 + c3 g3 + c4 g4 + k5 channel_delta,
//   c1 = k1 + k2, c2 = k3 - k2, c3 = k4 - k3, c4 = -k4.
// A new delta's share of the channel's next four predictions (c1 g, c2 g, c3 g, c4 g) is added
// with one multiplication into four 16-bit lanes of one 64-bit value, `ahead`: lane m holds what
// is known so far of the prediction m + 1 bytes on, lane 0 also 8 last_char. A byte takes lane 0
// and shifts the others down. What is left on the chain from one byte to the next is k5 times
// the delta before, a shift and a subtraction.
// The lanes are exact, not wrapped: `ahead` is the plain sum of lane m times 2^(16 m), and no
// lane passes 2^15 (|c| <= 34, |g| <= 128, |8 last_char| <= 2040: at most 17016), so lane 0 is the
// low 16 bits sign-extended, and taking it off and shifting by 16 leaves the rest exactly. When
// a weight moves, the channel's four deltas times the change of their factors are added.
// The eleven error sums, needed only when a channel adapts, are added up then for its last 32
// bytes at once, sixteen bytes a lane, from logs the chunk keeps of each channel's deltas and
// symbols; a term is at most 1024 + 255, and 32 of them fit an unsigned 16-bit lane.
// This holds for the ranges the predictor itself keeps (any state reached from a reset):
// run_fits checks them, and other states take the reference step.

constexpr uint32_t RUN_ROUNDS = 1024;  // rounds of all channels per chunk
constexpr uint32_t LANES = 16;
constexpr int32_t MAX_ERROR = 1024 + 255;  // of one byte in one sum (D against d2 or d3)

// The 32-byte vectors below cross no function that is not inlined, so the ABI GCC warns about
// for them (when AVX is not enabled) is never used. (GCC reports it at the end of the file.)
#pragma GCC diagnostic ignored "-Wpsabi"
typedef int16_t Shorts __attribute__((vector_size(32)));
typedef uint16_t Sums __attribute__((vector_size(32)));  // unsigned: sums may pass 32767
typedef int8_t Chars __attribute__((vector_size(16)));
typedef uint16_t HalfSums __attribute__((vector_size(16)));

// The chunk's logs, in rounds: entry r of a channel belongs to its byte in round r.
template <uint32_t C>
struct RunLog {
    int16_t deltas[C][4 + RUN_ROUNDS + LANES];  // four from before the chunk (oldest first)
    uint8_t symbols[C][RUN_ROUNDS + LANES];
    uint8_t bytes[C + C * RUN_ROUNDS];  // the bytes made, led by each channel's one before
};

// The factors of a channel's four deltas, g1 first, each packed as its lanes (see above).
struct Factors {
    int64_t g[4];
    int64_t k5;
};

inline int64_t pack_lanes(int64_t a, int64_t b, int64_t c, int64_t d) {
    return a + b * (int64_t(1) << 16) + c * (int64_t(1) << 32) + d * (int64_t(1) << 48);
}

inline Factors factors_of(const int32_t k[5]) {
    const int64_t c1 = k[0] + k[1], c2 = k[2] - k[1], c3 = k[3] - k[2], c4 = -k[3];
    return Factors{{pack_lanes(c1, c2, c3, c4), pack_lanes(c2, c3, c4, 0), pack_lanes(c3, c4, 0, 0),
                    pack_lanes(c4, 0, 0, 0)},
                   k[4]};
}

// The deltas g1 to g4 of a channel whose newest delta is at `newest`.
inline int64_t history_sum(const Factors& f, const int16_t* newest) {
    return newest[0] * f.g[0] + newest[-1] * f.g[1] + newest[-2] * f.g[2] + newest[-3] * f.g[3];
}

inline Shorts load_shorts(const int16_t* p) {
    Shorts v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline Sums absolute_sums(Shorts x) {
    return (Sums)(x < 0 ? -x : x);
}

// Adds the errors of rounds [from, to) of one channel (at most 2 LANES of them) lane by lane.
// `deltas` is the channel's log, `symbols` its symbols and `cds` what channel_delta was at each
// of its bytes.
[[gnu::always_inline]] inline void add_errors(const int16_t* deltas, const uint8_t* symbols,
                                              const int16_t* cds, uint32_t from, uint32_t to,
                                              Sums sums[11]) {
    for (uint32_t k = from; k < to; k += LANES) {
        Shorts g4 = load_shorts(deltas + k);
        Shorts g3 = load_shorts(deltas + k + 1);
        Shorts g2 = load_shorts(deltas + k + 2);
        Shorts g1 = load_shorts(deltas + k + 3);
        Shorts cd = load_shorts(cds + k);
        Chars s;
        std::memcpy(&s, symbols + k, sizeof(s));
        Shorts d = __builtin_convertvector(s, Shorts) * 8;
        if (to - k < LANES) {
            // Lanes past the stretch (log entries not written yet) see only zeros, which add
            // nothing.
            const int16_t n = static_cast<int16_t>(to - k);
            const Shorts lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
            const Shorts keep = lane < n;
            g4 &= keep;
            g3 &= keep;
            g2 &= keep;
            g1 &= keep;
            cd &= keep;
            d &= keep;
        }
        const Shorts d2 = g1 - g2, d3 = g2 - g3, d4 = g3 - g4;
        sums[0] += absolute_sums(d);
        sums[1] += absolute_sums(d - g1);
        sums[2] += absolute_sums(d + g1);
        sums[3] += absolute_sums(d - d2);
        sums[4] += absolute_sums(d + d2);
        sums[5] += absolute_sums(d - d3);
        sums[6] += absolute_sums(d + d3);
        sums[7] += absolute_sums(d - d4);
        sums[8] += absolute_sums(d + d4);
        sums[9] += absolute_sums(d - cd);
        sums[10] += absolute_sums(d + cd);
    }
}

// The sum of a vector's lanes (below 65536).
inline int32_t lane_sum(Sums x) {
    HalfSums h = __builtin_shufflevector(x, x, 0, 1, 2, 3, 4, 5, 6, 7) +
                 __builtin_shufflevector(x, x, 8, 9, 10, 11, 12, 13, 14, 15);
    h += __builtin_shufflevector(h, h, 4, 5, 6, 7, 0, 1, 2, 3);
    h += __builtin_shufflevector(h, h, 2, 3, 0, 1, 6, 7, 4, 5);
    h += __builtin_shufflevector(h, h, 1, 0, 3, 2, 5, 4, 7, 6);
    return h[0];
}

// A channel of the chunk: its weights and what it adds to the error sums before the chunk.
struct RunChannel {
    int32_t k[5];
    int32_t carried[12];   // dif as the chunk found it until the channel first adapts (one spare)
    uint32_t summed;       // the first round whose errors are not in `carried` or an adaptation
    uint32_t adapt_round;  // the round after which it adapts next
};

// The index of the smallest of the sums' totals with `carried` added (each below 65536).
[[gnu::always_inline]] inline int smallest_total(const Sums sums[11], const int32_t carried[12]) {
    int32_t dif[11];
    for (int i = 0; i < 11; ++i)
        dif[i] = carried[i] + lane_sum(sums[i]);
    return smallest_sum(dif);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same in a few instructions: the lanes added up pairwise, eight sums to a vector, and the
// smallest of each vector with its index (the lowest among equals) in one instruction.
__attribute__((target("avx2"))) int smallest_total_avx2(const Sums sums[11],
                                                        const int32_t carried[12]) {
    __m128i h[12];
    for (int i = 0; i < 11; ++i) {
        const __m256i v = reinterpret_cast<__m256i>(sums[i]);
        h[i] = _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }
    h[11] = _mm_setzero_si128();
    const __m128i a0 = _mm_hadd_epi16(h[0], h[1]), a1 = _mm_hadd_epi16(h[2], h[3]);
    const __m128i a2 = _mm_hadd_epi16(h[4], h[5]), a3 = _mm_hadd_epi16(h[6], h[7]);
    const __m128i a4 = _mm_hadd_epi16(h[8], h[9]), a5 = _mm_hadd_epi16(h[10], h[11]);
    const __m128i b2 = _mm_hadd_epi16(a4, a5);
    __m128i low = _mm_hadd_epi16(_mm_hadd_epi16(a0, a1), _mm_hadd_epi16(a2, a3));  // 0 to 7
    __m128i high = _mm_hadd_epi16(b2, b2);  // 8 to 10, a zero, and the same again
    const __m128i* c = reinterpret_cast<const __m128i*>(carried);
    low = _mm_add_epi16(low, _mm_packus_epi32(_mm_loadu_si128(c), _mm_loadu_si128(c + 1)));
    high = _mm_add_epi16(high, _mm_packus_epi32(_mm_loadu_si128(c + 2), _mm_setzero_si128()));
    // Lanes 3 to 7 of `high` can never win.
    high = _mm_or_si128(high, _mm_setr_epi16(0, 0, 0, -1, -1, -1, -1, -1));
    const uint32_t m_low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(low)));
    const uint32_t m_high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(high)));
    // Lane 0 the value, lane 1 its index: a later sum wins only when strictly smaller.
    return (m_high & 0xFFFF) < (m_low & 0xFFFF) ? 8 + int(m_high >> 16) : int(m_low >> 16);
}
#endif

// Adapts one channel after round r: its sums, the winner, the weight, and `ahead` for the
// factors that changed.
template <bool AVX2>
[[gnu::always_inline]] inline void adapt(RunChannel& rc, Factors& f, int64_t& ahead,
                                         const int16_t* deltas, const uint8_t* symbols,
                                         const int16_t* cds, uint32_t r) {
    Sums sums[11] = {};
    add_errors(deltas, symbols, cds, rc.summed, r + 1, sums);
    int best;
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (AVX2) {
        best = smallest_total_avx2(sums, rc.carried);
    } else {
        best = smallest_total(sums, rc.carried);
    }
#else
    best = smallest_total(sums, rc.carried);
#endif
    std::memset(rc.carried, 0, sizeof(rc.carried));
    rc.summed = r + 1;
    if (best != 0) {
        int32_t* const weights[5] = {&rc.k[0], &rc.k[1], &rc.k[2], &rc.k[3], &rc.k[4]};
        move_weight(weights, best);
        const Factors changed = factors_of(rc.k);
        const int16_t* newest = deltas + 4 + r;
        ahead += newest[0] * (changed.g[0] - f.g[0]) + newest[-1] * (changed.g[1] - f.g[1]) +
                 newest[-2] * (changed.g[2] - f.g[2]) + newest[-3] * (changed.g[3] - f.g[3]);
        f = changed;
    }
    rc.adapt_round += AUDIO_ADAPT_INTERVAL;
}

inline bool within(int32_t v, int32_t low, int32_t high) {
    return v >= low && v <= high;
}

// Whether the run's arithmetic holds for the state: the ranges the predictor keeps, and
// channel_delta the last delta of the channel before `channel` (so the logs hold it).
bool run_fits(const AudioPredictor& state, int channel, int channels) {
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

// `rounds` whole rounds of the channels (1 to RUN_ROUNDS), the first byte on `channel`.
// Inside, channels are numbered from there: local j is channel (channel + j) mod C.
template <uint32_t C, bool AVX2>
[[gnu::always_inline]] inline void run_rounds(AudioPredictor& state, int channel,
                                              const uint8_t* symbols, uint32_t rounds,
                                              uint8_t* out) {
    RunLog<C> log;
    RunChannel rc[C];
    Factors f[C];
    int64_t ahead[C];
#pragma GCC unroll 4
    for (uint32_t j = 0; j < C; ++j) {
        const AudioChannel& v = state.channels[(uint32_t(channel) + j) % C];
        int16_t* d = log.deltas[j];
        d[3] = static_cast<int16_t>(v.last_delta);
        d[2] = static_cast<int16_t>(v.d1);
        d[1] = static_cast<int16_t>(v.d1 - v.d2);
        d[0] = static_cast<int16_t>(v.d1 - v.d2 - v.d3);
        log.bytes[j] = static_cast<uint8_t>(v.last_char);
        rc[j] = RunChannel{
            {v.k1, v.k2, v.k3, v.k4, v.k5}, {}, 0, 31 - (static_cast<uint32_t>(v.byte_count) & 31)};
        std::memcpy(rc[j].carried, v.dif, sizeof(v.dif));
        f[j] = factors_of(rc[j].k);
        ahead[j] = history_sum(f[j], d + 3) + 8 * int64_t(v.last_char);
    }
    // What channel_delta was at each byte: the delta of the byte before, in the log of the
    // channel before (for local 0, that of the last channel one round earlier).
    auto cds_of = [&](uint32_t j) -> const int16_t* {
        return j == 0 ? log.deltas[C - 1] + 3 : log.deltas[j - 1] + 4;
    };
    int64_t cd = state.channel_delta;

    uint32_t r = 0;
    while (r < rounds) {
        uint32_t next = rc[0].adapt_round;
#pragma GCC unroll 4
        for (uint32_t j = 1; j < C; ++j)
            next = std::min(next, rc[j].adapt_round);
        const uint32_t stop = std::min(next + 1, rounds);
        // The factors in locals for the stretch, so that they may stay in registers.
        int64_t k5[C], g1[C];
#pragma GCC unroll 4
        for (uint32_t j = 0; j < C; ++j) {
            k5[j] = f[j].k5;
            g1[j] = f[j].g[0];
        }
        for (size_t i = r; i < stop; ++i) {
#pragma GCC unroll 4
            for (uint32_t j = 0; j < C; ++j) {
                const size_t t = i * C + j;
                const int64_t x = static_cast<int16_t>(ahead[j]);
                ahead[j] = (ahead[j] - x) >> 16;
                const int64_t q = (x + k5[j] * cd) >> 3;  // the prediction before & 0xFF
                const int64_t s = symbols[t];
                const int64_t ch = (q & 0xFF) - s;
                // ch - last_char in its low 8 bits; last_char's low byte is in the log.
                const int64_t delta = static_cast<int8_t>(q - (s + log.bytes[t]));
                log.bytes[C + t] = static_cast<uint8_t>(ch);
                log.deltas[j][4 + i] = static_cast<int16_t>(delta);
                log.symbols[j][i] = static_cast<uint8_t>(s);
                ahead[j] += delta * g1[j] + ch * 8;
                cd = delta;
            }
        }
        r = stop;
        if (r == next + 1) {
#pragma GCC unroll 4
            for (uint32_t j = 0; j < C; ++j) {
                if (rc[j].adapt_round == next) {
                    adapt<AVX2>(rc[j], f[j], ahead[j], log.deltas[j], log.symbols[j], cds_of(j),
                                next);
                }
            }
        }
    }

    std::memcpy(out, log.bytes + C, rounds * C);
#pragma GCC unroll 4
    for (uint32_t j = 0; j < C; ++j) {
        AudioChannel& v = state.channels[(uint32_t(channel) + j) % C];
        Sums sums[11] = {};
        add_errors(log.deltas[j], log.symbols[j], cds_of(j), rc[j].summed, rounds, sums);
        for (int i = 0; i < 11; ++i)
            v.dif[i] = rc[j].carried[i] + lane_sum(sums[i]);
        v.k1 = rc[j].k[0];
        v.k2 = rc[j].k[1];
        v.k3 = rc[j].k[2];
        v.k4 = rc[j].k[3];
        v.k5 = rc[j].k[4];
        // The history as the channel's last byte left it.
        const int16_t* newest = log.deltas[j] + 3 + rounds;
        v.last_delta = newest[0];
        v.d1 = newest[-1];
        v.d2 = newest[-1] - newest[-2];
        v.d3 = newest[-2] - newest[-3];
        v.d4 = newest[-3] - newest[-4];
        // Lane 0 is 8 last_char and the deltas' share of the next prediction.
        v.last_char =
            (static_cast<int16_t>(ahead[j]) - static_cast<int16_t>(history_sum(f[j], newest))) / 8;
        v.byte_count = static_cast<int32_t>(static_cast<uint32_t>(v.byte_count) + rounds);
    }
    state.channel_delta = static_cast<int32_t>(cd);
}

// run_rounds for the channel count; twice, so that a processor with AVX2 gets code of its own
// (the same operations, with fewer instructions to them).
template <bool AVX2>
[[gnu::always_inline]] inline void run_rounds_for(AudioPredictor& state, int channel, int channels,
                                                  const uint8_t* symbols, uint32_t rounds,
                                                  uint8_t* out) {
    switch (channels) {
        case 1:
            return run_rounds<1, AVX2>(state, channel, symbols, rounds, out);
        case 2:
            return run_rounds<2, AVX2>(state, channel, symbols, rounds, out);
        case 3:
            return run_rounds<3, AVX2>(state, channel, symbols, rounds, out);
        default:
            return run_rounds<4, AVX2>(state, channel, symbols, rounds, out);
    }
}

void run_rounds_plain(AudioPredictor& state, int channel, int channels, const uint8_t* symbols,
                      uint32_t rounds, uint8_t* out) {
    run_rounds_for<false>(state, channel, channels, symbols, rounds, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,bmi2"))) void run_rounds_avx2(AudioPredictor& state, int channel,
                                                          int channels, const uint8_t* symbols,
                                                          uint32_t rounds, uint8_t* out) {
    run_rounds_for<true>(state, channel, channels, symbols, rounds, out);
}
#endif

}  // namespace

int predict_audio_run(AudioPredictor& state, int channel, int channels, const uint8_t* symbols,
                      uint32_t count, uint8_t* out) {
#if defined(__x86_64__) && defined(__GNUC__)
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
#endif
    const uint32_t c = static_cast<uint32_t>(channels);
    while (count > 0) {
        const uint32_t rounds = std::min(count / c, RUN_ROUNDS);
        if (rounds > 0 && run_fits(state, channel, channels)) {
#if defined(__x86_64__) && defined(__GNUC__)
            if (avx2) {
                run_rounds_avx2(state, channel, channels, symbols, rounds, out);
            } else {
                run_rounds_plain(state, channel, channels, symbols, rounds, out);
            }
#else
            run_rounds_plain(state, channel, channels, symbols, rounds, out);
#endif
            symbols += rounds * c;
            out += rounds * c;
            count -= rounds * c;
            continue;
        }
        // A part round, or a state the run does not take: one byte by the reference step.
        *out++ = predict_audio_byte(state, channel, *symbols++);
        channel = channel + 1 == channels ? 0 : channel + 1;
        --count;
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

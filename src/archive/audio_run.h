// The predictor run behind predict_audio_run and the decoder's audio loop: internal to the
// archive reader, included by audio_predictor.cpp and rar20_decoder.cpp only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "archive/audio_predictor.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace vorlune::audio_run {

// The predictor run: the bytes and state of predict_audio_byte by other arithmetic, for
// predict_audio_run and the decoder's audio loop. A channel's history is
// kept as its raw deltas g1 (the newest) to g4, so that d1 = g1, d2 = g1 - g2, d3 = g2 - g3 and
// d4 = g3 - g4, and the prediction becomes
//   8 last_char + c1 g1 + c2 g2 + c3 g3 + c4 g4 + k5 channel_delta,
//   c1 = k1 + k2, c2 = k3 - k2, c3 = k4 - k3, c4 = -k4.
// Of 8 last_char, a multiple of 8, only last_char's low byte reaches the predicted byte, and it
// drops out of the new delta: delta = ((P >> 3) - symbol) as a signed byte, P the prediction
// without it. The byte made is then the channel's byte before plus the delta, modulo 256, and
// last_char comes back from the last byte and symbol when the state is written back.
// A new delta's share of the channel's next four predictions (c1 g, c2 g, c3 g, c4 g) is added
// with one multiplication into four 16-bit lanes of one 64-bit value, `ahead`: lane m holds what
// is known so far of the prediction m + 1 bytes on. A byte takes lane 0 and shifts the others
// down. What is left on the chain from one byte to the next is k5 times the delta before, an
// addition, a shift and the sign extension.
// The lanes are exact, not wrapped: `ahead` is the plain sum of lane m times 2^(16 m), and no
// lane passes 2^15 (|c| <= 34, |g| <= 128: at most 17408), so lane 0 is the low 16 bits
// sign-extended, and taking it off and shifting by 16 leaves the rest exactly. When
// a weight moves, the channel's four deltas times the change of their factors are added.
// The eleven error sums, needed only when a channel adapts, are added up then for its last 32
// bytes at once, sixteen bytes a lane, from logs the run keeps of each channel's deltas and
// symbols; a term is at most 1024 + 255, and 32 of them fit an unsigned 16-bit lane.
// This holds for the ranges the predictor itself keeps (any state reached from a reset):
// run_fits checks them, and other states take the reference step.
// A run goes in rounds (one byte of each channel, the first on the channel it began with) and
// holds at most RUN_ROUNDS of them; finish writes the state back, also after a part round.

constexpr uint32_t RUN_ROUNDS = 1024;  // rounds of all channels per run
constexpr uint32_t LANES = 16;
constexpr int32_t MAX_ERROR = 1024 + 255;  // of one byte in one sum (D against d2 or d3)

// The 32-byte vectors below cross no function that is not inlined (smallest_total_avx2 takes
// them by pointer), so the ABI GCC warns about for them without AVX is never used. GCC reports
// it at the end of the file that includes this one, so the warning is off from here on.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef int16_t Shorts __attribute__((vector_size(32)));
typedef uint16_t Sums __attribute__((vector_size(32)));  // unsigned: sums may pass 32767
typedef int8_t Chars __attribute__((vector_size(16)));
typedef uint16_t HalfSums __attribute__((vector_size(16)));

// The run's logs, in rounds: entry r of a channel belongs to its byte in round r.
template <uint32_t C>
struct RunLog {
    // Room for the error sums' two stretches of LANES from any round of the run.
    int16_t deltas[C][4 + RUN_ROUNDS + 2 * LANES];  // four from before the run (oldest first)
    uint8_t symbols[C][RUN_ROUNDS + 2 * LANES];
    uint8_t bytes[C + C * RUN_ROUNDS];  // the bytes made, led by each channel's one before
};

// The factors of a channel's four deltas, g1 first, each packed as its lanes (see above).
struct Factors {
    int64_t g[4];
    int64_t k5;
};

constexpr int64_t pack_lanes(int64_t a, int64_t b, int64_t c, int64_t d) {
    return a + b * (int64_t(1) << 16) + c * (int64_t(1) << 32) + d * (int64_t(1) << 48);
}

constexpr Factors factors_of(const int32_t k[5]) {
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

// Adds the errors of LANES rounds from k of one channel lane by lane, those from `to` on left
// out. `deltas` is the channel's log, `symbols` its symbols and `cds` what channel_delta was at
// each of its bytes.
[[gnu::always_inline]] inline void add_lane_errors(const int16_t* deltas, const uint8_t* symbols,
                                                   const int16_t* cds, uint32_t k, uint32_t to,
                                                   Sums sums[11]) {
    Shorts g4 = load_shorts(deltas + k);
    Shorts g3 = load_shorts(deltas + k + 1);
    Shorts g2 = load_shorts(deltas + k + 2);
    Shorts g1 = load_shorts(deltas + k + 3);
    Shorts cd = load_shorts(cds + k);
    Chars s;
    std::memcpy(&s, symbols + k, sizeof(s));
    Shorts d = __builtin_convertvector(s, Shorts) * 8;
    const int32_t n = int32_t(to) - int32_t(k);
    if (n < int32_t(LANES)) [[unlikely]] {
        // Lanes past the stretch (log entries not written yet) see only zeros, which add
        // nothing.
        const Shorts lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        const Shorts keep = lane < static_cast<int16_t>(std::max(n, 0));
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

// Adds the errors of rounds [from, to) of one channel, at most AUDIO_ADAPT_INTERVAL of them:
// always two stretches of LANES, with no loop, so that the sums can stay in registers.
[[gnu::always_inline]] inline void add_errors(const int16_t* deltas, const uint8_t* symbols,
                                              const int16_t* cds, uint32_t from, uint32_t to,
                                              Sums sums[11]) {
    static_assert(AUDIO_ADAPT_INTERVAL == 2 * LANES);
    add_lane_errors(deltas, symbols, cds, from, to, sums);
    add_lane_errors(deltas, symbols, cds, from + LANES, to, sums);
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

// The index of the smallest sum, the lowest among equals.
inline int smallest_sum(const int32_t* dif) {
    int best = 0;
    for (int i = 1; i < 11; ++i) {
        if (dif[i] < dif[best]) best = i;
    }
    return best;
}

// Moves the weight the winning sum names: odd indices lower one, even ones raise it (1/2 k1,
// 3/4 k2, ... 9/10 k5), within its bounds; 0 changes nothing.
inline void move_weight(int32_t* const weights[5], int best) {
    if (best == 0) return;
    int32_t& k = *weights[(best - 1) / 2];
    if ((best & 1) != 0) {
        if (k >= AUDIO_WEIGHT_MIN + 1) --k;
    } else {
        if (k < AUDIO_WEIGHT_MAX) ++k;
    }
}

// The index of the smallest of the sums' totals with `carried` added (each below 65536).
[[gnu::always_inline]] inline int smallest_total(const Sums sums[11], const int32_t carried[12]) {
    int32_t dif[11];
#pragma GCC unroll 11
    for (int i = 0; i < 11; ++i)
        dif[i] = carried[i] + lane_sum(sums[i]);
    return smallest_sum(dif);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same in a few instructions, where the processor has AVX2: the lanes added up pairwise,
// eight sums to a vector, and the smallest of each vector with its index (the lowest among
// equals) in one instruction. Inline but not always_inline (which a copy without AVX2 could not
// take): the compiler takes it into the AVX2 copies of the loops, where the sums then stay in
// registers instead of being stored for a call.
inline __attribute__((target("avx2"))) int smallest_total_avx2(const Sums sums[11],
                                                               const int32_t carried[12]) {
    __m128i h[12];
#pragma GCC unroll 11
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

// What the winning sum moves: 1 and 2 lower and raise k1, 3 and 4 k2, and so on (0 moves
// nothing), and the change of the packed factors (and of k5) when that weight rises by one,
// which are linear in the weights.
struct WeightMove {
    int32_t weight;
    int32_t step;
};
struct WeightMoves {
    WeightMove by_winner[11];
    Factors unit[5];
};
constexpr WeightMoves make_weight_moves() {
    WeightMoves w{};
    for (int best = 1; best < 11; ++best)
        w.by_winner[best] = WeightMove{(best - 1) / 2, (best & 1) != 0 ? -1 : 1};
    for (int i = 0; i < 5; ++i) {
        int32_t k[5] = {};
        k[i] = 1;
        w.unit[i] = factors_of(k);
    }
    return w;
}
inline constexpr WeightMoves WEIGHT_MOVES = make_weight_moves();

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
    // Without a branch on the winner, which no predictor guesses: the weight it names takes its
    // step within the bounds (0 at a bound, and for winner 0), and the factors and `ahead` move
    // by that much times the change for one step up.
    const WeightMove move = WEIGHT_MOVES.by_winner[best];
    int32_t& k = rc.k[move.weight];
    const int64_t moved = std::clamp(k + move.step, AUDIO_WEIGHT_MIN, AUDIO_WEIGHT_MAX) - k;
    k += static_cast<int32_t>(moved);
    const Factors& unit = WEIGHT_MOVES.unit[move.weight];
    const int16_t* newest = deltas + 4 + r;
    ahead += moved * (newest[0] * unit.g[0] + newest[-1] * unit.g[1] + newest[-2] * unit.g[2] +
                      newest[-3] * unit.g[3]);
    for (int m = 0; m < 4; ++m)
        f.g[m] += moved * unit.g[m];
    f.k5 += moved * unit.k5;
    rc.adapt_round += AUDIO_ADAPT_INTERVAL;
}

// Whether the run's arithmetic holds for the state: the ranges the predictor keeps, and
// channel_delta the last delta of the channel before `channel` (so that the logs hold it).
bool run_fits(const AudioPredictor& state, int channel, int channels);

// What every byte of a run reads and writes: apart from the run itself, so that it stays in
// registers (the run's logs are written through pointers).
template <uint32_t C>
struct RunHot {
    int64_t ahead[C];
    int64_t cd;  // channel_delta
};

template <uint32_t C, bool AVX2>
struct AudioRun {
    RunLog<C> log;
    RunChannel rc[C];
    Factors f[C];
    uint32_t next;  // the next round after which a channel adapts
    int channel;    // the channel of local 0: local j is channel (channel + j) mod C

    // What channel_delta was at each byte of local j: the delta of the byte before, in the log
    // of the channel before (for local 0, that of the last channel one round earlier).
    const int16_t* cds_of(uint32_t j) const {
        return j == 0 ? log.deltas[C - 1] + 3 : log.deltas[j - 1] + 4;
    }

    // From a state that run_fits takes, the first byte on `first`.
    [[gnu::always_inline]] void begin(const AudioPredictor& state, int first, RunHot<C>& hot) {
        channel = first;
#pragma GCC unroll 4
        for (uint32_t j = 0; j < C; ++j) {
            const AudioChannel& v = state.channels[(uint32_t(first) + j) % C];
            int16_t* d = log.deltas[j];
            d[3] = static_cast<int16_t>(v.last_delta);
            d[2] = static_cast<int16_t>(v.d1);
            d[1] = static_cast<int16_t>(v.d1 - v.d2);
            d[0] = static_cast<int16_t>(v.d1 - v.d2 - v.d3);
            log.bytes[j] = static_cast<uint8_t>(v.last_char);
            rc[j] = RunChannel{{v.k1, v.k2, v.k3, v.k4, v.k5},
                               {},
                               0,
                               31 - (static_cast<uint32_t>(v.byte_count) & 31)};
            std::memcpy(rc[j].carried, v.dif, sizeof(v.dif));
            f[j] = factors_of(rc[j].k);
            hot.ahead[j] = history_sum(f[j], d + 3);
        }
        hot.cd = state.channel_delta;
        set_next();
    }

    [[gnu::always_inline]] void set_next() {
        next = rc[0].adapt_round;
#pragma GCC unroll 4
        for (uint32_t j = 1; j < C; ++j)
            next = std::min(next, rc[j].adapt_round);
    }

    // The byte of local j in round i from symbol s (0 to 255).
    [[gnu::always_inline]] void step(RunHot<C>& hot, uint32_t j, size_t i, int64_t s) {
        int64_t& ahead = hot.ahead[j];
        const size_t t = i * C + j;
        const int64_t x = static_cast<int16_t>(ahead);
        ahead = (ahead - x) >> 16;
        // The symbol is taken off (times 8) before the shift, so that only the multiplication,
        // an addition, the shift and the sign extension wait on the delta before.
        const int64_t delta = static_cast<int8_t>((x - 8 * s + f[j].k5 * hot.cd) >> 3);
        log.bytes[C + t] = static_cast<uint8_t>(log.bytes[t] + delta);
        log.deltas[j][4 + i] = static_cast<int16_t>(delta);
        log.symbols[j][i] = static_cast<uint8_t>(s);
        ahead += delta * f[j].g[0];
        hot.cd = delta;
    }

    // The inverse of step: the symbol that makes byte b as local j's byte in round i.
    // (P - 8 s) >> 3 is (P >> 3) - s, so the symbol is what takes P >> 3 to the delta.
    [[gnu::always_inline]] uint8_t step_to(RunHot<C>& hot, uint32_t j, size_t i, uint8_t b) {
        int64_t& ahead = hot.ahead[j];
        const size_t t = i * C + j;
        const int64_t x = static_cast<int16_t>(ahead);
        ahead = (ahead - x) >> 16;
        const int64_t delta = static_cast<int8_t>(b - log.bytes[t]);
        const uint8_t s = static_cast<uint8_t>(((x + f[j].k5 * hot.cd) >> 3) - delta);
        log.bytes[C + t] = b;
        log.deltas[j][4 + i] = static_cast<int16_t>(delta);
        log.symbols[j][i] = s;
        ahead += delta * f[j].g[0];
        hot.cd = delta;
        return s;
    }

    // After every round i: the channels whose 32nd byte it held adapt.
    [[gnu::always_inline]] void end_round(RunHot<C>& hot, uint32_t i) {
        if (i != next) [[likely]]
            return;
#pragma GCC unroll 4
        for (uint32_t j = 0; j < C; ++j) {
            if (rc[j].adapt_round == i) {
                adapt<AVX2>(rc[j], f[j], hot.ahead[j], log.deltas[j], log.symbols[j], cds_of(j), i);
            }
        }
        set_next();
    }

    // Writes the state back after `rounds` whole rounds and `part` bytes of the next (locals 0
    // to part - 1, part below C). Gives the channel of the byte after them.
    [[gnu::always_inline]] int finish(AudioPredictor& state, uint32_t rounds, uint32_t part,
                                      RunHot<C>& hot) {
#pragma GCC unroll 4
        for (uint32_t j = 0; j < C; ++j) {
            const uint32_t bytes = rounds + (j < part ? 1 : 0);
            // A part round's byte may be the channel's 32nd.
            if (j < part && rc[j].adapt_round == rounds) {
                adapt<AVX2>(rc[j], f[j], hot.ahead[j], log.deltas[j], log.symbols[j], cds_of(j),
                            rounds);
            }
            AudioChannel& v = state.channels[(uint32_t(channel) + j) % C];
            Sums sums[11] = {};
            add_errors(log.deltas[j], log.symbols[j], cds_of(j), rc[j].summed, bytes, sums);
#pragma GCC unroll 11
            for (int i = 0; i < 11; ++i)
                v.dif[i] = rc[j].carried[i] + lane_sum(sums[i]);
            v.k1 = rc[j].k[0];
            v.k2 = rc[j].k[1];
            v.k3 = rc[j].k[2];
            v.k4 = rc[j].k[3];
            v.k5 = rc[j].k[4];
            if (bytes == 0) continue;
            // The history as the channel's last byte left it.
            const int16_t* newest = log.deltas[j] + 3 + bytes;
            v.last_delta = newest[0];
            v.d1 = newest[-1];
            v.d2 = newest[-1] - newest[-2];
            v.d3 = newest[-2] - newest[-3];
            v.d4 = newest[-3] - newest[-4];
            // The byte is the predicted one less the symbol, modulo 256.
            const int32_t s = log.symbols[j][bytes - 1];
            v.last_char = ((log.bytes[C + (bytes - 1) * C + j] + s) & 0xFF) - s;
            v.byte_count = static_cast<int32_t>(static_cast<uint32_t>(v.byte_count) + bytes);
        }
        state.channel_delta = static_cast<int32_t>(hot.cd);
        return static_cast<int>((uint32_t(channel) + part) % C);
    }
};

}  // namespace vorlune::audio_run

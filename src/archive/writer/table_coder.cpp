// Table blocks; see table_coder.h. The lengths are run-length coded by a shortest path over
// the positions (each position coded alone, or a run of 16/17/18 started there), priced with
// the code-length code that the previous round's choices made, three rounds in all. Zero runs
// of an absolute plan are priced by their length alone, once per set of code costs.
#include "archive/writer/table_coder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/writer/huffman_code.h"

namespace vorlune {
namespace {

constexpr uint32_t ROUNDS = 3;
constexpr uint32_t UNUSED_CODE_COST = 16;

struct LengthOp {
    uint8_t symbol;
    uint8_t extra;
};

struct LengthPlan {
    LengthOp ops[MAX_TABLE_LENGTHS];
    uint32_t op_count;
    uint8_t code_lengths[BIT_LENGTH_ALPHABET];
    uint64_t bits;  // of the whole table block
};

inline uint32_t extra_bits_of(uint32_t symbol) {
    return symbol == BIT_LENGTH_REPEAT        ? 2
           : symbol == BIT_LENGTH_ZEROS_SHORT ? 3
           : symbol == BIT_LENGTH_ZEROS_LONG  ? 7
                                              : 0;
}

// The cheapest of best[i + 3 .. min(end, i + reach)] (the nearest on ties) for a run of
// equal lengths ending at `end`, while i steps back through the run one position at a time:
// the positions still in reach whose cost no nearer one matches or beats, nearest last.
struct RunMinimum {
    uint32_t end = UINT32_MAX;
    uint32_t at[16];
    uint32_t low = 0;  // the farthest, the cheapest of all
    uint32_t high = 0;

    uint32_t step(const uint32_t* best, uint32_t i, uint32_t run_end, uint32_t reach) {
        if (run_end != end) {
            end = run_end;
            low = high = 0;
        }
        const uint32_t near = i + 3;
        while (high != low && best[at[(high - 1) & 15]] >= best[near])
            --high;
        at[high++ & 15] = near;
        while (at[low & 15] > i + reach)
            ++low;
        return at[low & 15];
    }
};

struct RunChoice {
    uint32_t cost;
    uint8_t symbol;
    uint8_t run;
};

// The smallest of g[k - from] .. g[k - to] (k - from >= 0) as its distance back from k, the
// nearest on ties; `at` and `low` hold the best of the nearer distances already.
template <uint32_t FROM, uint32_t TO>
inline void nearest_lowest(const uint32_t* g, uint32_t k, uint32_t& at, uint32_t& low) {
    if (k >= TO) {
        // A fixed count, so the compiler unrolls it.
        for (uint32_t r = FROM; r <= TO; ++r)
            if (g[k - r] < low) low = g[k - r], at = r;
    } else {
        for (uint32_t r = FROM; r <= k; ++r)
            if (g[k - r] < low) low = g[k - r], at = r;
    }
}

// In an absolute plan every zero run is priced the same way whatever the lengths around it:
// the cheapest coding of the k zeros before a position is that position's cost plus inner[k]
// (the zero before them a zero too, so code 16 can repeat it) or first[k] (not), with the
// choices the position-by-position search makes, ties included.
void zero_run_choices(const uint32_t* cost, uint32_t longest, RunChoice* inner, RunChoice* first) {
    uint32_t g[MAX_TABLE_LENGTHS + 1];
    g[0] = 0;
    uint32_t long_low = UINT32_MAX;  // code 18 within 138: the cheapest of g[0 .. min(k - 11, 11)]
    uint32_t long_low_at = 0;
    const uint32_t repeat_cost = cost[BIT_LENGTH_REPEAT] + 2;
    const uint32_t short_cost = cost[BIT_LENGTH_ZEROS_SHORT] + 3;
    const uint32_t long_cost = cost[BIT_LENGTH_ZEROS_LONG] + 7;
    for (uint32_t k = 1; k <= longest; ++k) {
        RunChoice f{cost[0] + g[k - 1], 0, 1};
        RunChoice in = f;
        if (k >= 3) {
            // Code 17's reach holds code 16's: the nearest ends are searched once for both.
            uint32_t repeat_run = 3;
            uint32_t repeat_low = g[k - 3];
            nearest_lowest<4, 6>(g, k, repeat_run, repeat_low);
            uint32_t short_run = repeat_run;
            uint32_t short_low = repeat_low;
            nearest_lowest<7, 10>(g, k, short_run, short_low);
            const uint32_t c16 = repeat_cost + repeat_low;
            if (c16 < in.cost) in = RunChoice{c16, BIT_LENGTH_REPEAT, uint8_t(repeat_run)};
            const RunChoice c17{short_cost + short_low, BIT_LENGTH_ZEROS_SHORT, uint8_t(short_run)};
            if (c17.cost < in.cost) in = c17;
            if (c17.cost < f.cost) f = c17;
        }
        if (k >= 11) {
            RunChoice c18{UINT32_MAX, BIT_LENGTH_ZEROS_LONG, 0};
            if (k <= 138) {
                if (k - 11 <= 11 && g[k - 11] < long_low)
                    long_low = g[k - 11], long_low_at = k - 11;
                c18.cost = long_cost + long_low;
                c18.run = static_cast<uint8_t>(k - long_low_at);
            } else {
                for (uint32_t r = 138; r + 12 > 138; --r) {
                    const uint32_t c = long_cost + g[k - r];
                    if (c < c18.cost) c18.cost = c, c18.run = static_cast<uint8_t>(r);
                }
            }
            if (c18.cost < in.cost) in = c18;
            if (c18.cost < f.cost) f = c18;
        }
        inner[k] = in;
        first[k] = f;
        g[k] = in.cost;
    }
}

constexpr uint32_t FIRST_ROUND_COST = 5;

// The positions each code covers at the least, which its extra bits count from.
constexpr uint8_t SHORTEST_RUN[BIT_LENGTH_ALPHABET] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                       1, 1, 1, 1, 1, 1, 3, 3, 11};

struct ZeroRuns {
    const RunChoice* inner;
    const RunChoice* first;
};

// Zero runs are priced by four code costs alone, which come back round after round and table
// after table (the first round's in every table): the last sixteen pricings are kept, per
// thread. The keys lie apart from the pricings, which are left uninitialised, and a slot holds
// first[] right after inner[] up to the runs priced, so that a lookup reads one line and a
// pricing touches only the pages it fills (the cache is 256 KiB; a short process fills one page
// for each of a handful).
const ZeroRuns& zero_runs_for(const uint32_t* cost, uint32_t longest) {
    struct Cache {
        uint32_t key[16];  // the costs of codes 0, 16, 17 and 18, five bits each
        uint32_t longest[16];
        ZeroRuns runs[16];
        uint32_t next = 0;
        RunChoice choices[16][2 * (MAX_TABLE_LENGTHS + 1)];
        Cache() {
            for (uint32_t& k : key)
                k = UINT32_MAX;
        }
    };
    thread_local std::unique_ptr<Cache> cache;
    if (!cache) cache.reset(new Cache);
    const uint32_t key = cost[0] | cost[BIT_LENGTH_REPEAT] << 5 |
                         cost[BIT_LENGTH_ZEROS_SHORT] << 10 | cost[BIT_LENGTH_ZEROS_LONG] << 15;
    Cache& c = *cache;
    uint32_t slot = 16;
    for (uint32_t i = 0; i < 16; ++i) {
        if (c.key[i] != key) continue;
        if (c.longest[i] >= longest) return c.runs[i];
        slot = i;  // priced for shorter runs only
    }
    if (slot == 16) slot = c.next++ & 15;
    RunChoice* inner = c.choices[slot];
    RunChoice* first = inner + longest + 1;
    zero_run_choices(cost, longest, inner, first);
    c.key[slot] = key;
    c.longest[slot] = longest;
    c.runs[slot] = ZeroRuns{inner, first};
    return c.runs[slot];
}

// The cheapest coding of `target` (as changes to `old`, or absolute when it is null). Two
// copies: an absolute plan, every table's first, never looks at a position inside a zero run
// nor at code 17 or 18 outside one.
template <bool ABSOLUTE>
void plan_lengths(const uint8_t* target, const uint8_t* old, uint32_t count, bool audio,
                  LengthPlan& plan) {
    uint32_t zero_run[MAX_TABLE_LENGTHS + 1];
    uint32_t same_run[MAX_TABLE_LENGTHS + 1];
    // The code of each position alone: the length itself in an absolute plan.
    uint8_t changes[ABSOLUTE ? 1 : MAX_TABLE_LENGTHS];
    const uint8_t* single = ABSOLUTE ? target : changes;
    // An absolute plan: at the last position of each zero run, where the run starts.
    uint32_t zero_start[MAX_TABLE_LENGTHS];
    zero_run[count] = 0;
    same_run[count] = 0;
    uint32_t longest_zeros = 0;
    // Run by run from the end: within a run of equal lengths [begin, end) every position but
    // the first repeats the one before it for end - i positions (what code 16 repeats). An
    // absolute plan repeats no zero by code 16.
    for (uint32_t end = count; end > 0;) {
        const uint8_t v = target[end - 1];
        uint32_t begin = end - 1;
        while (begin > 0 && target[begin - 1] == v)
            --begin;
        if (v == 0) {
            zero_start[end - 1] = begin;
            longest_zeros = std::max(longest_zeros, end - begin);
        }
        if (!ABSOLUTE || v != 0) {
            for (uint32_t i = begin; i < end; ++i) {
                same_run[i] = end - i;
                if constexpr (!ABSOLUTE) zero_run[i] = v == 0 ? end - i : 0;
            }
            same_run[begin] = 0;
        } else {
            // The path is collected through it.
            for (uint32_t i = begin; i < end; ++i)
                zero_run[i] = end - i;
        }
        end = begin;
    }
    if constexpr (!ABSOLUTE) {
        for (uint32_t i = 0; i < count; ++i)
            changes[i] = static_cast<uint8_t>((target[i] - old[i]) & 15);
    }

    uint32_t cost[BIT_LENGTH_ALPHABET];
    for (uint32_t s = 0; s < BIT_LENGTH_ALPHABET; ++s)
        cost[s] = FIRST_ROUND_COST;
    uint32_t best[MAX_TABLE_LENGTHS + 1];
    uint8_t choice_symbol[MAX_TABLE_LENGTHS];
    uint8_t choice_run[MAX_TABLE_LENGTHS];

    for (uint32_t round = 0; round < ROUNDS; ++round) {
        best[count] = 0;
        // Within a zero run of at most 138 the runs of code 18 from i all end in the last 12
        // positions up to the run's end: the cheapest of them grows by one position per step
        // back, nearest the end on ties as the loop below takes it.
        uint32_t window_end = 0;
        uint32_t window_low = 0;
        uint32_t window_best = 0;
        uint32_t window_at = 0;
        // Codes 16 and 17 reach 3-6 and 3-10 positions: the cheapest end of each, taken the
        // same way, nearest on ties.
        RunMinimum repeat_end;
        RunMinimum zeros_end;
        const RunChoice* inner = nullptr;
        const RunChoice* first = nullptr;
        if constexpr (ABSOLUTE) {
            const ZeroRuns& runs = zero_runs_for(cost, longest_zeros);
            inner = runs.inner;
            first = runs.first;
        }
        for (uint32_t i = count; i-- > 0;) {
            if (ABSOLUTE && target[i] == 0) {
                // A zero run is entered only at its start (no code from a non-zero position
                // lands inside one), and the choices within it are the table's: only its start
                // is priced, its choices are taken from the table as the path is collected.
                i = zero_start[i];
                best[i] = best[i + zero_run[i]] + first[zero_run[i]].cost;
                continue;
            }
            uint32_t b = cost[single[i]] + best[i + 1];
            uint8_t sym = single[i];
            uint8_t run = 1;
            if (same_run[i] >= 3) {
                const uint32_t at = repeat_end.step(best, i, i + same_run[i], 6);
                const uint32_t c = cost[BIT_LENGTH_REPEAT] + 2 + best[at];
                if (c < b) b = c, sym = BIT_LENGTH_REPEAT, run = static_cast<uint8_t>(at - i);
            }
            // Outside the zero runs an absolute plan skips, none starts here.
            const uint32_t zeros = ABSOLUTE ? 0 : zero_run[i];
            if (zeros >= 3) {
                const uint32_t at = zeros_end.step(best, i, i + zeros, 10);
                const uint32_t c = cost[BIT_LENGTH_ZEROS_SHORT] + 3 + best[at];
                if (c < b) b = c, sym = BIT_LENGTH_ZEROS_SHORT, run = static_cast<uint8_t>(at - i);
            }
            if (zeros >= 11 && zeros <= 138) {
                const uint32_t end = i + zeros;
                const uint32_t low = std::max(i + 11, end - 11);
                if (end != window_end) {
                    window_end = end;
                    window_low = end + 1;
                    window_best = UINT32_MAX;
                }
                while (window_low > low) {
                    --window_low;
                    if (best[window_low] < window_best) {
                        window_best = best[window_low];
                        window_at = window_low;
                    }
                }
                const uint32_t c = cost[BIT_LENGTH_ZEROS_LONG] + 7 + window_best;
                if (c < b)
                    b = c, sym = BIT_LENGTH_ZEROS_LONG, run = static_cast<uint8_t>(window_at - i);
            } else if (zeros > 138) {
                for (uint32_t r = 138; r + 12 > 138; --r) {
                    const uint32_t c = cost[BIT_LENGTH_ZEROS_LONG] + 7 + best[i + r];
                    if (c < b) b = c, sym = BIT_LENGTH_ZEROS_LONG, run = static_cast<uint8_t>(r);
                }
            }
            best[i] = b;
            choice_symbol[i] = sym;
            choice_run[i] = run;
        }
        // Collect the chosen path and price the next round by its code.
        uint32_t counts[BIT_LENGTH_ALPHABET] = {};
        plan.op_count = 0;
        for (uint32_t i = 0; i < count;) {
            uint32_t sym = choice_symbol[i];
            uint32_t run = choice_run[i];
            if (ABSOLUTE && target[i] == 0) {
                const RunChoice& z =
                    i > 0 && target[i - 1] == 0 ? inner[zero_run[i]] : first[zero_run[i]];
                sym = z.symbol;
                run = z.run;
            }
            const uint8_t extra = static_cast<uint8_t>(run - SHORTEST_RUN[sym]);
            plan.ops[plan.op_count++] = LengthOp{static_cast<uint8_t>(sym), extra};
            ++counts[sym];
            i += run;
        }
        build_code_lengths(counts, BIT_LENGTH_ALPHABET, MAX_CODE_LENGTH, plan.code_lengths);
        bool same_costs = true;
        for (uint32_t s = 0; s < BIT_LENGTH_ALPHABET; ++s) {
            const uint32_t c = plan.code_lengths[s] != 0 ? plan.code_lengths[s] : UNUSED_CODE_COST;
            same_costs = same_costs && c == cost[s];
            cost[s] = c;
        }
        // Priced as the round before: a further round would choose the same path again.
        if (same_costs) break;
    }
    uint64_t bits = 2 + (audio ? 2 : 0) + BIT_LENGTH_ALPHABET * BIT_LENGTH_FIELD_BITS;
    for (uint32_t k = 0; k < plan.op_count; ++k)
        bits += plan.code_lengths[plan.ops[k].symbol] + extra_bits_of(plan.ops[k].symbol);
    plan.bits = bits;
}

// Whether `symbol` has the first code in canonical order (first_canonical_symbol), looking
// only as far as the first symbol that proves otherwise: one below it with a code no longer,
// most often a frequent byte below 'a'.
bool comes_first(const uint8_t* lengths, uint32_t n, uint32_t symbol) {
    const uint32_t l = lengths[symbol];
    if (l == 0) return false;
    for (uint32_t s = 0; s < symbol; ++s)
        if (lengths[s] - 1u < l) return false;  // 1 <= length <= l
    for (uint32_t s = symbol + 1; s < n; ++s)
        if (lengths[s] - 1u < l - 1) return false;  // 1 <= length < l
    return true;
}

// Lengths for `counts` in which `table_symbol` does not get the all-zero code.
void protected_lengths(uint32_t* counts, uint32_t n, uint32_t table_symbol, uint8_t* lengths) {
    if (counts[table_symbol] == 0) counts[table_symbol] = 1;
    build_code_lengths(counts, n, MAX_CODE_LENGTH, lengths);
    while (comes_first(lengths, n, table_symbol)) {
        // Symbol 0 is lower, so once its code is no longer than the table symbol's it comes
        // first.
        counts[0] = counts[0] * 2 + 1;
        build_code_lengths(counts, n, MAX_CODE_LENGTH, lengths);
    }
}

bool covers(const uint32_t* counts, const uint8_t* lengths, uint32_t n) {
    for (uint32_t s = 0; s < n; ++s)
        if (counts[s] != 0 && lengths[s] == 0) return false;
    return true;
}

// Lengths for one alphabet: exact (and, for an alphabet with a table symbol below `n`, that
// symbol kept off the zero code) or estimated.
void alphabet_lengths(const uint32_t* counts, uint32_t n, uint32_t table_symbol, uint8_t* lengths,
                      bool exact) {
    if (!exact) {
        estimate_code_lengths(counts, n, MAX_CODE_LENGTH, lengths);
    } else if (table_symbol < n) {
        uint32_t copy[MAX_ALPHABET];
        std::memcpy(copy, counts, n * sizeof(uint32_t));
        protected_lengths(copy, n, table_symbol, lengths);
    } else {
        build_code_lengths(counts, n, MAX_CODE_LENGTH, lengths);
    }
}

void lz_table(const LzHistogram& h, TableSpec& spec, bool exact) {
    spec.audio = false;
    spec.channels = 1;
    spec.count = LZ_TABLE_LENGTHS;
    std::memset(spec.lengths, 0, sizeof(spec.lengths));
    alphabet_lengths(h.main, MAIN_ALPHABET, SYMBOL_TABLE_BLOCK, spec.lengths, exact);
    alphabet_lengths(h.distance, DISTANCE_ALPHABET, DISTANCE_ALPHABET, spec.lengths + MAIN_ALPHABET,
                     exact);
    alphabet_lengths(h.repeat, REPEAT_ALPHABET, REPEAT_ALPHABET,
                     spec.lengths + MAIN_ALPHABET + DISTANCE_ALPHABET, exact);
}

void audio_table(const AudioHistogram& h, TableSpec& spec, bool exact) {
    spec.audio = true;
    spec.channels = h.channels;
    spec.count = AUDIO_ALPHABET * h.channels;
    std::memset(spec.lengths, 0, sizeof(spec.lengths));
    for (uint32_t c = 0; c < h.channels; ++c)
        alphabet_lengths(h.counts[c], AUDIO_ALPHABET, AUDIO_SYMBOL_TABLE_BLOCK,
                         spec.lengths + AUDIO_ALPHABET * c, exact);
}

}  // namespace

void lz_table_from_histogram(const LzHistogram& h, TableSpec& spec) {
    lz_table(h, spec, true);
}

void audio_table_from_histogram(const AudioHistogram& h, TableSpec& spec) {
    audio_table(h, spec, true);
}

void lz_table_estimate(const LzHistogram& h, TableSpec& spec) {
    lz_table(h, spec, false);
}

void audio_table_estimate(const AudioHistogram& h, TableSpec& spec) {
    audio_table(h, spec, false);
}

void realign_table(TableSpec& spec) {
    spec.audio = true;
    spec.channels = 1;
    spec.count = AUDIO_ALPHABET;
    std::memset(spec.lengths, 0, sizeof(spec.lengths));
    spec.lengths[0] = 1;
    spec.lengths[AUDIO_SYMBOL_TABLE_BLOCK] = 1;
}

uint64_t lz_data_bits(const LzHistogram& h, const TableSpec& spec) {
    return coded_bits(h.main, spec.lengths, MAIN_ALPHABET) +
           coded_bits(h.distance, spec.lengths + MAIN_ALPHABET, DISTANCE_ALPHABET) +
           coded_bits(h.repeat, spec.lengths + MAIN_ALPHABET + DISTANCE_ALPHABET, REPEAT_ALPHABET) +
           h.extra_bits;
}

uint64_t audio_data_bits(const AudioHistogram& h, const TableSpec& spec) {
    uint64_t bits = 0;
    for (uint32_t c = 0; c < h.channels; ++c)
        bits += coded_bits(h.counts[c], spec.lengths + AUDIO_ALPHABET * c, AUDIO_ALPHABET);
    return bits;
}

bool lz_table_covers(const LzHistogram& h, const TableSpec& spec) {
    return !spec.audio && covers(h.main, spec.lengths, MAIN_ALPHABET) &&
           covers(h.distance, spec.lengths + MAIN_ALPHABET, DISTANCE_ALPHABET) &&
           covers(h.repeat, spec.lengths + MAIN_ALPHABET + DISTANCE_ALPHABET, REPEAT_ALPHABET);
}

bool audio_table_covers(const AudioHistogram& h, const TableSpec& spec) {
    if (!spec.audio || spec.channels != h.channels) return false;
    for (uint32_t c = 0; c < h.channels; ++c)
        if (!covers(h.counts[c], spec.lengths + AUDIO_ALPHABET * c, AUDIO_ALPHABET)) return false;
    return true;
}

uint64_t table_block_bits(const TableSpec& spec, const TableHistory& history) {
    LengthPlan plan;
    plan_lengths<true>(spec.lengths, nullptr, spec.count, spec.audio, plan);
    uint64_t bits = plan.bits;
    if (history.defined >= spec.count) {
        plan_lengths<false>(spec.lengths, history.old_lengths, spec.count, spec.audio, plan);
        bits = std::min(bits, plan.bits);
    }
    return bits;
}

uint64_t table_block_estimate(const TableSpec& spec) {
    // Runs taken greedily, priced with the code their counts make.
    uint32_t counts[BIT_LENGTH_ALPHABET] = {};
    uint64_t extra = 0;
    const uint8_t* l = spec.lengths;
    for (uint32_t i = 0; i < spec.count;) {
        uint32_t run = 1;
        while (i + run < spec.count && l[i + run] == l[i] && run < 138)
            ++run;
        if (l[i] == 0 && run >= 11) {
            ++counts[BIT_LENGTH_ZEROS_LONG], extra += 7;
        } else if (l[i] == 0 && run >= 3) {
            run = std::min<uint32_t>(run, 10);
            ++counts[BIT_LENGTH_ZEROS_SHORT], extra += 3;
        } else if (run >= 4) {
            run = std::min<uint32_t>(run, 7);
            ++counts[l[i]], ++counts[BIT_LENGTH_REPEAT], extra += 2;
        } else {
            counts[l[i]] += run;
        }
        i += run;
    }
    uint8_t code_lengths[BIT_LENGTH_ALPHABET];
    build_code_lengths(counts, BIT_LENGTH_ALPHABET, MAX_CODE_LENGTH, code_lengths);
    return 2 + (spec.audio ? 2 : 0) + BIT_LENGTH_ALPHABET * BIT_LENGTH_FIELD_BITS + extra +
           coded_bits(counts, code_lengths, BIT_LENGTH_ALPHABET);
}

bool write_table_block(BitWriter& w, const TableSpec& spec, TableHistory& history) {
    LengthPlan absolute;
    plan_lengths<true>(spec.lengths, nullptr, spec.count, spec.audio, absolute);
    LengthPlan delta;
    bool as_changes = false;
    if (history.defined >= spec.count) {
        plan_lengths<false>(spec.lengths, history.old_lengths, spec.count, spec.audio, delta);
        as_changes = delta.bits < absolute.bits;
    }
    const LengthPlan& plan = as_changes ? delta : absolute;

    put_bits(w, spec.audio ? 1 : 0, 1);
    put_bits(w, as_changes ? 1 : 0, 1);
    if (spec.audio) put_bits(w, spec.channels - 1, 2);
    for (uint32_t s = 0; s < BIT_LENGTH_ALPHABET; ++s)
        put_bits(w, plan.code_lengths[s], BIT_LENGTH_FIELD_BITS);
    uint16_t codes[BIT_LENGTH_ALPHABET];
    canonical_codes(plan.code_lengths, BIT_LENGTH_ALPHABET, codes);
    for (uint32_t k = 0; k < plan.op_count; ++k) {
        const LengthOp& op = plan.ops[k];
        put_bits(w, codes[op.symbol], plan.code_lengths[op.symbol]);
        put_bits(w, op.extra, extra_bits_of(op.symbol));
    }
    std::memcpy(history.old_lengths, spec.lengths, spec.count);
    history.defined = spec.count;
    return as_changes;
}

void table_codes(const TableSpec& spec, uint16_t* codes) {
    if (spec.audio) {
        for (uint32_t c = 0; c < spec.channels; ++c)
            canonical_codes(spec.lengths + AUDIO_ALPHABET * c, AUDIO_ALPHABET,
                            codes + AUDIO_ALPHABET * c);
        return;
    }
    canonical_codes(spec.lengths, MAIN_ALPHABET, codes);
    canonical_codes(spec.lengths + MAIN_ALPHABET, DISTANCE_ALPHABET, codes + MAIN_ALPHABET);
    canonical_codes(spec.lengths + MAIN_ALPHABET + DISTANCE_ALPHABET, REPEAT_ALPHABET,
                    codes + MAIN_ALPHABET + DISTANCE_ALPHABET);
}

}  // namespace vorlune

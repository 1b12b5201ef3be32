// The LZ mode's lookups; see lz_tables.h for the entries.
#include "archive/lz_tables.h"

#include <algorithm>

namespace vorlune {
namespace {

// The entry of main symbol `s` with code length `l`, its extras not folded in.
constexpr uint32_t main_entry_of(uint32_t s, uint32_t l) {
    const uint32_t take = l << MAIN_TAKE_SHIFT;
    if (s < 256) return take | s;
    if (s == SYMBOL_REPEAT_LAST) return take | MAIN_REPEAT_LAST;
    if (s < SYMBOL_SHORT_MATCH) return take | MAIN_OLD_DISTANCE | s;
    if (s == SYMBOL_TABLE_BLOCK) return take | MAIN_TABLE_BLOCK;
    if (s < SYMBOL_TABLE_BLOCK) {
        const uint32_t slot = s - SYMBOL_SHORT_MATCH;
        return take | MAIN_SHORT_MATCH | (uint32_t(SHORT_DIST_BITS[slot]) << MAIN_EXTRA_SHIFT) |
               (SHORT_DIST_BASE[slot] + 1u);
    }
    const uint32_t slot = s - SYMBOL_LONG_MATCH;
    return take | MAIN_LONG_MATCH | (uint32_t(LENGTH_BITS[slot]) << MAIN_EXTRA_SHIFT) |
           (LENGTH_BASE[slot] + LONG_MATCH_MIN_LENGTH);
}

// The same entries without their length, one per symbol: a lookup is filled from a table, not
// by a branch on the kind of every code.
struct MainEntries {
    uint32_t of[MAIN_ALPHABET];
};
constexpr MainEntries make_main_entries() {
    MainEntries e{};
    for (uint32_t s = 0; s < MAIN_ALPHABET; ++s)
        e.of[s] = main_entry_of(s, 0);
    return e;
}
constexpr MainEntries MAIN_ENTRIES = make_main_entries();

inline uint32_t main_entry(uint32_t s, uint32_t l) {
    return MAIN_ENTRIES.of[s] | l << MAIN_TAKE_SHIFT;
}

uint32_t value_entry(ValueCode values, uint32_t s, uint32_t l) {
    uint32_t base, extra;
    if (values == ValueCode::DISTANCE) {
        base = DIST_BASE[s] + 1;
        extra = DIST_BITS[s];
    } else {
        base = LENGTH_BASE[s] + OLD_DISTANCE_MIN_LENGTH;
        extra = LENGTH_BITS[s];
    }
    return l | (extra << VALUE_EXTRA_SHIFT) | (base << VALUE_SHIFT);
}

// Fills a run of `n` entries of a lookup `bits` wide with `entry`, whose code is `l` bits long
// and is followed by `extra` extra bits (at `extra_shift`): where code and extras fit into the
// lookup, each entry takes the extras too and adds their value (at `value_shift`);
// `per_folded_bit` is what each folded bit adds to the entry (to its bits to take).
inline void fill_run(uint32_t* to, uint32_t n, uint32_t entry, uint32_t l, uint32_t bits,
                     uint32_t extra_shift, uint32_t value_shift, uint32_t per_folded_bit) {
    const uint32_t extra = (entry >> extra_shift) & 31;
    if (extra == 0 || l + extra > bits) {
        fill_entries(to, n, entry);
        return;
    }
    // The extras are the next `extra` bits of the peek: entry j of the run has j >> (bits - l
    // - extra) as their value.
    const uint32_t folded = (entry & ~(31u << extra_shift)) + extra * per_folded_bit;
    const uint32_t step = bits - l - extra;
    for (uint32_t j = 0; j < n; ++j)
        to[j] = folded + ((j >> step) << value_shift);
}

}  // namespace

void make_main_lookup(const uint8_t* lengths, MainLookup& t) {
    make_canonical_code(lengths, MAIN_ALPHABET, t.code);
    const uint32_t bits = lookup_bits(t.code, MAIN_LOOKUP_BITS);
    t.bits = bits;
    const uint32_t end =
        for_each_code_run(t.code, bits, [&](uint32_t i, uint32_t n, uint32_t s, uint32_t l) {
            fill_run(t.entries + i, n, main_entry(s, l), l, bits, MAIN_EXTRA_SHIFT, 0,
                     1u << MAIN_TAKE_SHIFT);
        });
    fill_range(t.entries + end, t.entries + (1u << bits), uint32_t(MAIN_SEARCH));
}

void make_value_lookup(const uint8_t* lengths, uint32_t count, ValueCode values, ValueLookup& t) {
    make_canonical_code(lengths, count, t.code);
    const uint32_t bits = lookup_bits(t.code, VALUE_LOOKUP_BITS);
    t.bits = bits;
    const uint32_t end =
        for_each_code_run(t.code, bits, [&](uint32_t i, uint32_t n, uint32_t s, uint32_t l) {
            fill_run(t.entries + i, n, value_entry(values, s, l), l, bits, VALUE_EXTRA_SHIFT,
                     VALUE_SHIFT, 1);
        });
    fill_range(t.entries + end, t.entries + (1u << bits), VALUE_SEARCH);
}

uint32_t main_entry_by_search(const MainLookup& t, uint32_t peek16) {
    uint32_t l;
    const uint32_t s = search_symbol(t.code, peek16, &l);
    return main_entry(s, l);
}

uint32_t value_entry_by_search(const ValueLookup& t, ValueCode values, uint32_t peek16) {
    uint32_t l;
    const uint32_t s = search_symbol(t.code, peek16, &l);
    return value_entry(values, s, l);
}

}  // namespace vorlune

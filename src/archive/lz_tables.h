// The LZ mode's three codes as the decoder's loop reads them: one 32-bit lookup entry says
// what a code means, not just which symbol it is, so a step needs no second table to turn a
// symbol into a length or a distance. Where a code and the extra bits behind it fit into the
// lookup together, the entry takes both at once and holds the final value.
//
// Main entry:
//   bits 0-15   literal: the byte; long match: the length (extras folded in, without the implied
//               extras of far distances); short match: the distance; old distance: the symbol
//   bits 16-20  bits to take now (the code, and the extra bits folded in); bit 21 is 0, so
//               the entry shifted down by 16 is a shift count as it is (the processor takes
//               the count's low six bits)
//   bits 22-24  kind (MAIN_*); 0 is a literal, so a literal is one test, and its entry shifted
//               down by 16 is its length, with its byte in the low bits
//   bits 25-29  extra bits still to read after them
// Value entry (distance slots and the lengths of the 257-260 matches):
//   bits 0-4 bits to take now; bit 5 VALUE_SEARCH (so that a found entry is a shift count as it
//   is); bits 6-10 extra bits still to read; bits 11-31 the value (distance, or length without
//   the implied extras)
// Codes longer than the lookup are found by the canonical search (MAIN_SEARCH, VALUE_SEARCH),
// which gives the same entry with no extra bits folded in; the lookups are filled by that same
// search (for_each_code_run), so every peek means what the format says, whatever the lengths.
// A decoder starts with tables built from zero lengths (reset_tables): symbol 0, 15 bits.
#pragma once

#include <cstdint>

#include "archive/decode_table.h"
#include "archive/rar20_tables.h"

namespace vorlune {

inline constexpr uint32_t MAIN_LOOKUP_BITS = 10;
inline constexpr uint32_t VALUE_LOOKUP_BITS = 10;

inline constexpr uint32_t ENTRY_TAKE_MASK = 31;
inline constexpr uint32_t MAIN_VALUE_MASK = 0xFFFF;
inline constexpr uint32_t MAIN_TAKE_SHIFT = 16;
inline constexpr uint32_t MAIN_KIND_SHIFT = 22;
inline constexpr uint32_t MAIN_KIND_MASK = 7u << MAIN_KIND_SHIFT;
inline constexpr uint32_t MAIN_EXTRA_SHIFT = 25;
enum : uint32_t {
    MAIN_LITERAL = 0,
    MAIN_LONG_MATCH = 1u << MAIN_KIND_SHIFT,
    MAIN_SHORT_MATCH = 2u << MAIN_KIND_SHIFT,
    MAIN_OLD_DISTANCE = 3u << MAIN_KIND_SHIFT,
    MAIN_REPEAT_LAST = 4u << MAIN_KIND_SHIFT,
    MAIN_TABLE_BLOCK = 5u << MAIN_KIND_SHIFT,
    MAIN_SEARCH = 7u << MAIN_KIND_SHIFT,
};

// The fields of a main entry.
inline uint32_t main_take(uint32_t e) {
    return (e >> MAIN_TAKE_SHIFT) & ENTRY_TAKE_MASK;
}
inline uint32_t main_extra(uint32_t e) {
    return (e >> MAIN_EXTRA_SHIFT) & 31;
}

inline constexpr uint32_t VALUE_EXTRA_SHIFT = 6;
inline constexpr uint32_t VALUE_SEARCH = 1u << 5;
inline constexpr uint32_t VALUE_SHIFT = 11;

struct MainLookup {
    uint32_t bits;  // the lookup is indexed by this many top bits
    CanonicalCode code;
    uint32_t entries[1u << MAIN_LOOKUP_BITS];
};

// Which value a value lookup gives: a distance (DIST_BASE + 1 plus DIST_BITS extra bits), or
// the length of a 257-260 match (LENGTH_BASE + 2 plus LENGTH_BITS).
enum class ValueCode { DISTANCE, REPEAT_LENGTH };

struct ValueLookup {
    uint32_t bits;
    CanonicalCode code;
    uint32_t entries[1u << VALUE_LOOKUP_BITS];
};

void make_main_lookup(const uint8_t* lengths, MainLookup& table);
void make_value_lookup(const uint8_t* lengths, uint32_t count, ValueCode values,
                       ValueLookup& table);

// The entries of a code the lookup does not hold, from the search over a 16-bit peek.
uint32_t main_entry_by_search(const MainLookup& table, uint32_t peek16);
uint32_t value_entry_by_search(const ValueLookup& table, ValueCode values, uint32_t peek16);

}  // namespace vorlune

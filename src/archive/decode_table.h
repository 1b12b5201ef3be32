// Canonical Huffman decode tables of RAR 2.0: building them from code lengths and decoding one
// symbol. Shared by the decoder (and callable on their own by tests and the archive writer).
//
// A table keeps the format's own description of the code: for each length L, `decode_len`[L]
// is the left-aligned 16-bit limit below which the codes of length L or less lie, and
// `decode_pos`[L] is where the symbols of length L start in `symbols` (sorted by length, then
// by value). decode_symbol_by_search is that description run literally: the smallest L with
// peek < decode_len[L] (15 when none below 15 is), then an index into `symbols`, mapped to
// entry 0 when it passes the alphabet. Lengths that do not form a complete prefix code are
// taken as they come.
//
// The fast path is a lookup of the top FAST_BITS bits of the peek. Entry layout (16 bits):
//   bits 0-8   the symbol (below MAX_ALPHABET)
//   bits 12-15 the code length, 1 to FAST_BITS
//   FAST_ENTRY_LONG (symbol field all ones, length 0): the code is longer than FAST_BITS bits,
//              search the longer lengths
// So an entry with bit 8 clear is a literal of the main alphabet with a short code: the
// decoder's commonest case is one test (FAST_ENTRY_LITERAL_TEST). Every limit decode_len[L] with L
// <= FAST_BITS is a multiple of 2^(16 - FAST_BITS) (or the cap 0xFFFF, which no masked peek
// reaches), so the top bits alone decide every such code; the entries are filled by running the
// search itself, so both paths agree on any lengths at all.
#pragma once

#include <cstdint>

#include "archive/bit_input.h"
#include "archive/rar20_tables.h"

namespace vorlune {

inline constexpr uint32_t FAST_BITS = 10;
inline constexpr uint32_t FAST_ENTRY_LENGTH_SHIFT = 12;
inline constexpr uint32_t FAST_ENTRY_SYMBOL_MASK = 0x1FF;
inline constexpr uint32_t FAST_ENTRY_LONG = FAST_ENTRY_SYMBOL_MASK;
inline constexpr uint32_t FAST_ENTRY_LITERAL_TEST = 0x100;
static_assert(MAX_ALPHABET <= FAST_ENTRY_SYMBOL_MASK, "every symbol fits the entry's field");

struct DecodeTable {
    uint32_t symbol_count;
    uint32_t decode_len[16];
    uint32_t decode_pos[16];
    uint16_t symbols[MAX_ALPHABET];
    uint16_t fast[1u << FAST_BITS];
};

// Builds `table` from `count` code lengths (each taken mod 16; 0 means unused).
void make_decode_table(const uint8_t* lengths, DecodeTable& table, uint32_t count);

// The search over the limits for a 16-bit peek; the code length goes to *length.
uint32_t decode_symbol_by_search(const DecodeTable& table, uint32_t peek16, uint32_t* length);

// The lookup with the search as its slow path; same results for every peek.
inline uint32_t lookup_symbol(const DecodeTable& table, uint32_t peek16, uint32_t* length) {
    const uint32_t entry = table.fast[peek16 >> (16 - FAST_BITS)];
    if (entry != FAST_ENTRY_LONG) [[likely]] {
        *length = entry >> FAST_ENTRY_LENGTH_SHIFT;
        return entry & FAST_ENTRY_SYMBOL_MASK;
    }
    return decode_symbol_by_search(table, peek16, length);
}

// Decodes one symbol from the bit input and takes its bits. The caller has refilled.
inline uint32_t decode_symbol(BitInput& in, const DecodeTable& table) {
    uint32_t length;
    const uint32_t symbol = lookup_symbol(table, peek_bits16(in), &length);
    skip_bits(in, length);
    return symbol;
}

}  // namespace vorlune

// Canonical Huffman decode tables of RAR 2.0: building them from code lengths and decoding one
// symbol. Shared by the decoder (and callable on their own by tests and the archive writer).
//
// A code keeps the format's own description (CanonicalCode): for each length L, `decode_len`[L]
// is the left-aligned 16-bit limit below which the codes of length L or less lie, and
// `decode_pos`[L] is where the symbols of length L start in `symbols` (sorted by length, then
// by value). search_symbol is that description run literally: the smallest L with
// peek < decode_len[L] (15 when none below 15 is), then an index into `symbols`, mapped to
// entry 0 when it passes the alphabet. Lengths that do not form a complete prefix code are
// taken as they come.
//
// The fast path is a lookup of the top `fast_bits` bits of the peek, as many as the longest
// code (at most FAST_BITS), so a small code makes a small table. Entry layout (16 bits):
//   bits 0-8   the symbol (below MAX_ALPHABET)
//   bits 12-15 the code length, 1 to FAST_BITS
//   FAST_ENTRY_LONG (symbol field all ones, length 0): the code is longer than the lookup,
//              search the longer lengths
// Every limit decode_len[L] with L <= fast_bits is a multiple of 2^(16 - fast_bits) (or the cap
// 0xFFFF, which no masked peek reaches), so the top bits alone decide every such code; the
// entries are filled by running the search itself (for_each_code_run), so both paths agree on
// any lengths at all. A table of zero lengths gives symbol 0 and takes 15 bits, as the search
// reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/bit_input.h"
#include "archive/rar20_tables.h"

namespace vorlune {

inline constexpr uint32_t FAST_BITS = 10;
inline constexpr uint32_t FAST_ENTRY_LENGTH_SHIFT = 12;
inline constexpr uint32_t FAST_ENTRY_SYMBOL_MASK = 0x1FF;
inline constexpr uint32_t FAST_ENTRY_LONG = FAST_ENTRY_SYMBOL_MASK;
static_assert(MAX_ALPHABET <= FAST_ENTRY_SYMBOL_MASK, "every symbol fits the entry's field");

struct CanonicalCode {
    uint32_t symbol_count;
    uint32_t max_length;  // the longest code used, 0 when none is
    uint32_t decode_len[16];
    uint32_t decode_pos[16];
    uint16_t symbols[MAX_ALPHABET + 1];  // and a spare slot
};

struct DecodeTable {
    CanonicalCode code;
    uint32_t fast_bits;  // 0 to FAST_BITS
    uint16_t fast[1u << FAST_BITS];
};

// Fills `code` from `count` code lengths (each taken mod 16; 0 means unused).
void make_canonical_code(const uint8_t* lengths, uint32_t count, CanonicalCode& code);

// The search over the limits for a 16-bit peek; the code length goes to *length.
uint32_t search_symbol(const CanonicalCode& code, uint32_t peek16, uint32_t* length);

// The width of a lookup for `code` when `limit` bits are allowed: as wide as its longest code.
inline uint32_t lookup_bits(const CanonicalCode& code, uint32_t limit) {
    return code.max_length < limit ? (code.max_length > 0 ? code.max_length : 1) : limit;
}

// Walks the 2^bits entries of a lookup over `code` in order: for each run of entries that share
// one code of at most `bits` bits, calls run(first, count, symbol, length); the entries from
// the first whose code is longer (or unassigned) on are left to the search: the walk gives back
// where they start (2^bits when there are none). The runs of one length are all as long, and
// the codes of length L cover the peeks from decode_len[L - 1] to decode_len[L], which is the
// search's own reading.
template <typename Run>
uint32_t for_each_code_run(const CanonicalCode& code, uint32_t bits, Run&& run) {
    const uint32_t size = 1u << bits;
    uint32_t end = 0;
    for (uint32_t l = 1; l <= bits; ++l) {
        // A limit at the cap takes every peek left: no longer code is reached.
        if (code.decode_len[l - 1] >= 0xFFFF) return size;
        const uint32_t stop =
            code.decode_len[l] >= 0xFFFF ? size : code.decode_len[l] >> (16 - bits);
        const uint32_t n = 1u << (bits - l);
        uint32_t k = code.decode_pos[l];
        for (uint32_t i = end; i < stop; i += n, ++k)
            run(i, n, uint32_t(code.symbols[k < code.symbol_count ? k : 0]), l);
        end = stop;
    }
    return end;
}

// Stores `n` copies of `value` (n a power of two, the same for many calls in a row): sixteen
// bytes a store where the run is that long, since a lookup is mostly short codes' long runs.
template <typename T>
inline void fill_entries(T* to, uint32_t n, T value) {
    constexpr uint32_t PER_STORE = 16 / sizeof(T);
    if (n >= PER_STORE) {
        T block[PER_STORE];
        for (T& b : block)
            b = value;
        for (uint32_t j = 0; j < n; j += PER_STORE)
            std::memcpy(to + j, block, sizeof(block));
    } else {
        for (uint32_t j = 0; j < n; ++j)
            to[j] = value;
    }
}

// Stores `value` from `from` up to `to`, sixteen bytes a store where the range is that long:
// the entries left to the search can fill most of a lookup (all of it for an unread table).
template <typename T>
inline void fill_range(T* from, T* to, T value) {
    constexpr size_t PER_STORE = 16 / sizeof(T);
    T block[PER_STORE];
    for (T& b : block)
        b = value;
    for (; to - from >= static_cast<ptrdiff_t>(PER_STORE); from += PER_STORE)
        std::memcpy(from, block, sizeof(block));
    for (; from < to; ++from)
        *from = value;
}

// Builds `table` from `count` code lengths (each taken mod 16; 0 means unused). The lookup is
// as wide as the longest code, and at least `min_bits` wide (at most FAST_BITS).
void make_decode_table(const uint8_t* lengths, DecodeTable& table, uint32_t count,
                       uint32_t min_bits = 0);

inline uint32_t decode_symbol_by_search(const DecodeTable& table, uint32_t peek16,
                                        uint32_t* length) {
    return search_symbol(table.code, peek16, length);
}

// The lookup with the search as its slow path; same results for every peek.
inline uint32_t lookup_symbol(const DecodeTable& table, uint32_t peek16, uint32_t* length) {
    // Two shifts: fast_bits may be 0 in a table not yet built.
    const uint32_t entry = table.fast[(peek16 >> 1) >> (15 - table.fast_bits)];
    if (entry != FAST_ENTRY_LONG) [[likely]] {
        *length = entry >> FAST_ENTRY_LENGTH_SHIFT;
        return entry & FAST_ENTRY_SYMBOL_MASK;
    }
    return search_symbol(table.code, peek16, length);
}

// Decodes one symbol from the bit input and takes its bits. The caller has refilled.
inline uint32_t decode_symbol(BitInput& in, const DecodeTable& table) {
    uint32_t length;
    const uint32_t symbol = lookup_symbol(table, peek_bits16(in), &length);
    skip_bits(in, length);
    return symbol;
}

}  // namespace vorlune

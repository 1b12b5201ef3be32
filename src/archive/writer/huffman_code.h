// Length-limited canonical prefix codes for the RAR 2.0 encoder. build_code_lengths turns
// symbol counts into code lengths no longer than a limit (15 for every table of the format) by
// package-merge, which gives the cheapest code under that limit; canonical_codes numbers the
// codes in the order the decoder's make_decode_table assumes: by length, and by symbol value
// within one length. The encoder calls both for every table block; nothing here keeps state.
#pragma once

#include <cstdint>

#include "archive/rar20_tables.h"

namespace vorlune {

// Code lengths for `count` symbols (at most MAX_ALPHABET) from their counts; unused
// symbols get length 0. The code is always complete: when only one symbol is used, a second
// one (symbol 0, or 1 when the used one is 0) gets a length of 1 beside it, so that no reader
// ever meets a code with unused bit patterns.
void build_code_lengths(const uint32_t* counts, uint32_t count, uint32_t max_length,
                        uint8_t* lengths);

// What build_code_lengths would give, nearly, for pricing counts: the unlimited lengths cut to
// `max_length` (the code may then be over-full). Much cheaper when the limit binds.
void estimate_code_lengths(const uint32_t* counts, uint32_t count, uint32_t max_length,
                           uint8_t* lengths);

// The canonical code of every symbol with a length (right-aligned in `codes`).
void canonical_codes(const uint8_t* lengths, uint32_t count, uint16_t* codes);

// The first canonical code of each length 1 to 15 (`next` [0] is 0), for numbering codes
// symbol by symbol as canonical_codes does.
void first_canonical_codes(const uint8_t* lengths, uint32_t count, uint32_t next[16]);

// The symbol whose code is all zero bits (the first in canonical order), or `count` when no
// symbol has a code.
uint32_t first_canonical_symbol(const uint8_t* lengths, uint32_t count);

// Sum of counts times lengths.
uint64_t coded_bits(const uint32_t* counts, const uint8_t* lengths, uint32_t count);

}  // namespace vorlune

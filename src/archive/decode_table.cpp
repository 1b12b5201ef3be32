// Building canonical decode tables and the search that defines their meaning; see
// decode_table.h for the layout.
#include "archive/decode_table.h"

#include <algorithm>
#include <cstring>

namespace vorlune {

uint32_t search_symbol(const CanonicalCode& code, uint32_t peek16, uint32_t* length) {
    const uint32_t v = peek16 & 0xFFFE;  // the lowest bit of the peek plays no part
    uint32_t l = 1;
    while (l < 15 && v >= code.decode_len[l])
        ++l;
    *length = l;
    uint32_t k = code.decode_pos[l] + ((v - code.decode_len[l - 1]) >> (16 - l));
    if (k >= code.symbol_count) k = 0;
    return code.symbols[k];
}

void make_canonical_code(const uint8_t* lengths, uint32_t count, CanonicalCode& code) {
    if (count > MAX_ALPHABET) count = MAX_ALPHABET;
    uint32_t n[16] = {};
    for (uint32_t s = 0; s < count; ++s)
        ++n[lengths[s] & 15];
    n[0] = 0;

    uint32_t fill[16];
    uint32_t running = 0;
    code.max_length = 0;
    code.decode_len[0] = 0;
    code.decode_pos[0] = 0;
    fill[0] = 0;
    for (uint32_t l = 1; l < 16; ++l) {
        running = 2 * (running + n[l]);
        const uint32_t limit = running << (15 - l);
        code.decode_len[l] = limit > 0xFFFF ? 0xFFFF : limit;
        code.decode_pos[l] = code.decode_pos[l - 1] + n[l - 1];
        fill[l] = code.decode_pos[l];
        if (n[l] != 0) code.max_length = l;
    }
    const uint32_t used = code.decode_pos[15] + n[15];
    // Unused symbols all land on the spare slot past the alphabet: no branch per symbol.
    fill[0] = MAX_ALPHABET;
    for (uint32_t s = 0; s < count; ++s) {
        const uint32_t l = lengths[s] & 15;
        code.symbols[fill[l]] = static_cast<uint16_t>(s);
        fill[l] += l != 0;
    }
    // Slots past the used symbols read as symbol 0, whatever the table held before.
    std::fill(code.symbols + used, code.symbols + count, uint16_t(0));
    code.symbol_count = count;
}

void make_decode_table(const uint8_t* lengths, DecodeTable& table, uint32_t count,
                       uint32_t min_bits) {
    make_canonical_code(lengths, count, table.code);
    // Wider than the longest code, each code just fills more entries.
    const uint32_t bits =
        std::max(lookup_bits(table.code, FAST_BITS), std::min(min_bits, FAST_BITS));
    table.fast_bits = bits;
    const uint32_t end =
        for_each_code_run(table.code, bits, [&](uint32_t i, uint32_t n, uint32_t s, uint32_t l) {
            fill_entries(table.fast + i, n,
                         static_cast<uint16_t>(s | (l << FAST_ENTRY_LENGTH_SHIFT)));
        });
    std::fill(table.fast + end, table.fast + (1u << bits), uint16_t(FAST_ENTRY_LONG));
}

}  // namespace vorlune

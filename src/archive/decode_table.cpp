// Building canonical decode tables and the search that defines their meaning; see
// decode_table.h for the layout.
#include "archive/decode_table.h"

#include <algorithm>
#include <cstring>

namespace vorlune {

uint32_t decode_symbol_by_search(const DecodeTable& table, uint32_t peek16, uint32_t* length) {
    const uint32_t v = peek16 & 0xFFFE;  // the lowest bit of the peek plays no part
    uint32_t l = 1;
    while (l < 15 && v >= table.decode_len[l])
        ++l;
    *length = l;
    uint32_t k = table.decode_pos[l] + ((v - table.decode_len[l - 1]) >> (16 - l));
    if (k >= table.symbol_count) k = 0;
    return table.symbols[k];
}

void make_decode_table(const uint8_t* lengths, DecodeTable& table, uint32_t count) {
    if (count > MAX_ALPHABET) count = MAX_ALPHABET;
    uint32_t n[16] = {};
    for (uint32_t s = 0; s < count; ++s)
        ++n[lengths[s] & 15];
    n[0] = 0;

    uint32_t fill[16];
    uint32_t running = 0;
    table.decode_len[0] = 0;
    table.decode_pos[0] = 0;
    fill[0] = 0;
    for (uint32_t l = 1; l < 16; ++l) {
        running = 2 * (running + n[l]);
        const uint32_t limit = running << (15 - l);
        table.decode_len[l] = limit > 0xFFFF ? 0xFFFF : limit;
        table.decode_pos[l] = table.decode_pos[l - 1] + n[l - 1];
        fill[l] = table.decode_pos[l];
    }
    // Slots past the used symbols read as symbol 0, whatever the table held before.
    std::memset(table.symbols, 0, sizeof(table.symbols));
    for (uint32_t s = 0; s < count; ++s) {
        const uint32_t l = lengths[s] & 15;
        if (l != 0) table.symbols[fill[l]++] = static_cast<uint16_t>(s);
    }
    table.symbol_count = count;

    // The code length grows with the peek, and every entry sharing a code's top `l` bits is the
    // same, so the lookup fills in runs of 2^(FAST_BITS - l) entries (always aligned to them).
    uint32_t l = 1;
    uint32_t i = 0;
    while (i < (1u << FAST_BITS)) {
        const uint32_t v = i << (16 - FAST_BITS);
        while (l < 15 && v >= table.decode_len[l])
            ++l;
        if (l > FAST_BITS) {
            std::fill(table.fast + i, table.fast + (1u << FAST_BITS), uint16_t(FAST_ENTRY_LONG));
            break;
        }
        uint32_t k = table.decode_pos[l] + ((v - table.decode_len[l - 1]) >> (16 - l));
        if (k >= table.symbol_count) k = 0;
        const uint16_t entry =
            static_cast<uint16_t>(table.symbols[k] | (l << FAST_ENTRY_LENGTH_SHIFT));
        const uint32_t run = 1u << (FAST_BITS - l);
        for (uint32_t j = 0; j < run; ++j)
            table.fast[i + j] = entry;
        i += run;
    }
}

}  // namespace vorlune

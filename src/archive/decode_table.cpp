// Building canonical decode tables and the search that defines their meaning; see
// decode_table.h for the layout.
#include "archive/decode_table.h"

#include <algorithm>
#include <bit>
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

namespace {

constexpr uint32_t PLANE_WORDS = (MAX_ALPHABET + 63) / 64;

// Eight code lengths from `p`, the first in the lowest byte.
inline uint64_t load_lengths8(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

// Bit b of each byte of `w` as eight bits, byte j's at bit j: the multiply moves byte j's bit
// to bit 56 + j with no carry into the top byte.
inline uint64_t byte_bits(uint64_t w, uint32_t b) {
    return ((w >> b) & 0x0101010101010101u) * 0x0102040810204080u >> 56;
}

}  // namespace

void make_canonical_code(const uint8_t* lengths, uint32_t count, CanonicalCode& code) {
    if (count > MAX_ALPHABET) count = MAX_ALPHABET;
    // A counting sort keeps a counter per length in memory, and the processor cannot tell in
    // advance whether a symbol's counter is the one the symbol before just stored (runs of
    // zeros, of equal lengths): it guesses and replays, at several cycles a symbol. So the
    // lengths become four bit planes over the symbols instead; the symbols of one length are
    // then a few ANDs of whole words away, taken in order of value.
    // Eight lengths at a time, the last few (past a multiple of eight) one by one.
    auto group = [&](uint32_t g) -> uint64_t {
        if (8 * g + 8 <= count) return load_lengths8(lengths + 8 * g);
        uint64_t w = 0;
        for (uint32_t k = 8 * g; k < count; ++k)
            w |= uint64_t(lengths[k]) << (8 * (k - 8 * g));
        return w;
    };
    const uint32_t words = (count + 63) / 64;
    uint64_t plane[4][PLANE_WORDS];
    uint32_t live[PLANE_WORDS];  // the words with a symbol of any length
    uint32_t live_count = 0;
    for (uint32_t i = 0; i < words; ++i) {
        uint64_t p0 = 0, p1 = 0, p2 = 0, p3 = 0;
        for (uint32_t j = 0; j < 8; ++j) {
            const uint64_t w = group(8 * i + j) & 0x0F0F0F0F0F0F0F0Fu;
            if (w == 0) continue;  // unused symbols come in runs
            p0 |= byte_bits(w, 0) << (8 * j);
            p1 |= byte_bits(w, 1) << (8 * j);
            p2 |= byte_bits(w, 2) << (8 * j);
            p3 |= byte_bits(w, 3) << (8 * j);
        }
        plane[0][i] = p0;
        plane[1][i] = p1;
        plane[2][i] = p2;
        plane[3][i] = p3;
        live[live_count] = i;
        live_count += (p0 | p1 | p2 | p3) != 0;
    }

    uint32_t running = 0;
    uint32_t used = 0;
    code.max_length = 0;
    code.decode_len[0] = 0;
    code.decode_pos[0] = 0;
    for (uint32_t l = 1; l < 16; ++l) {
        code.decode_pos[l] = used;
        // A plane's bit is flipped where l's bit is clear, so all four are set for length l.
        const uint64_t flip0 = (l & 1) != 0 ? 0 : ~uint64_t(0);
        const uint64_t flip1 = (l & 2) != 0 ? 0 : ~uint64_t(0);
        const uint64_t flip2 = (l & 4) != 0 ? 0 : ~uint64_t(0);
        const uint64_t flip3 = (l & 8) != 0 ? 0 : ~uint64_t(0);
        for (uint32_t k = 0; k < live_count; ++k) {
            const uint32_t i = live[k];
            uint64_t m = (plane[0][i] ^ flip0) & (plane[1][i] ^ flip1) & (plane[2][i] ^ flip2) &
                         (plane[3][i] ^ flip3);
            for (; m != 0; m &= m - 1)
                code.symbols[used++] = static_cast<uint16_t>(64 * i + std::countr_zero(m));
        }
        const uint32_t here = used - code.decode_pos[l];
        running = 2 * (running + here);
        const uint32_t limit = running << (15 - l);
        code.decode_len[l] = limit > 0xFFFF ? 0xFFFF : limit;
        if (here != 0) code.max_length = l;
    }
    // Slots past the used symbols read as symbol 0, whatever the table held before.
    fill_range(code.symbols + used, code.symbols + count, uint16_t(0));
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
    fill_range(table.fast + end, table.fast + (1u << bits), uint16_t(FAST_ENTRY_LONG));
}

}  // namespace vorlune

// The LZ side of the RAR 2.0 stream as the encoder sees it: one Token per main-table symbol
// with its extra bits, the match history that decides which codes a match may use (the ring
// of four distances and the last match), and the slot arithmetic of lengths and distances,
// including the length the decoder adds back at distances of 0x101, 0x2000 and 0x40000.
// Shared by the parser (which picks the codes), the block splitter (which counts them) and
// the emitter (which writes them); plain data and pure functions.
#pragma once

#include <cstdint>

#include "archive/rar20_tables.h"

namespace vorlune {

// One symbol of the main table and what follows it:
//   literal 0-255, or 256 (repeat the last match): nothing else;
//   257-260 (a ring distance): `slot` is the repeat-table symbol, `length_extra` its bits;
//   261-268 (length 2, short distance): `distance_extra` holds the distance's extra bits;
//   270-297 (long match): `length_extra`, then `slot` (distance-table symbol) and
//   `distance_extra`.
struct Token {
    uint16_t symbol;
    uint8_t slot;
    uint8_t length_extra;
    uint32_t distance_extra;
};

// The decoder's match history, the ring held newest first.
struct LzState {
    uint32_t ring[4];
    uint32_t last_length;
    uint32_t last_distance;
};

inline void reset_lz_state(LzState& s) {
    s = LzState{{0, 0, 0, 0}, 0, 0};
}

inline void push_distance(LzState& s, uint32_t distance) {
    s.ring[3] = s.ring[2];
    s.ring[2] = s.ring[1];
    s.ring[1] = s.ring[0];
    s.ring[0] = distance;
}

// Length the decoder adds to a long match (270-297) and to a ring match (257-260).
inline uint32_t long_length_bonus(uint32_t distance) {
    return (distance >= DISTANCE_BONUS_MID ? 1 : 0) + (distance >= DISTANCE_BONUS_FAR ? 1 : 0);
}
inline uint32_t ring_length_bonus(uint32_t distance) {
    return (distance >= DISTANCE_BONUS_NEAR ? 1 : 0) + long_length_bonus(distance);
}

// Slot of a length value 0-255 (after the minimum and the bonus are taken off).
constexpr uint32_t length_slot(uint32_t value) {
    uint32_t slot = 0;
    while (slot + 1 < 28 && LENGTH_BASE[slot + 1] <= value)
        ++slot;
    return slot;
}

struct LengthSlots {
    uint8_t slot[256];
};
constexpr LengthSlots make_length_slots() {
    LengthSlots t{};
    for (uint32_t v = 0; v < 256; ++v)
        t.slot[v] = static_cast<uint8_t>(length_slot(v));
    return t;
}
inline constexpr LengthSlots LENGTH_SLOTS = make_length_slots();

// Slot of distance - 1 (0 to 0xFFFFF).
inline uint32_t distance_slot(uint32_t value) {
    if (value < 4) return value;
    if (value >= DIST_BASE[36]) return 36 + ((value - DIST_BASE[36]) >> 16);
    const uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(value));
    return 2 * top + ((value >> (top - 1)) & 1);
}

// Slot of a short distance - 1 (0 to 255).
inline uint32_t short_distance_slot(uint32_t value) {
    uint32_t slot = 0;
    while (slot + 1 < 8 && SHORT_DIST_BASE[slot + 1] <= value)
        ++slot;
    return slot;
}

inline Token literal_token(uint8_t byte) {
    return Token{byte, 0, 0, 0};
}

inline Token repeat_last_token() {
    return Token{static_cast<uint16_t>(SYMBOL_REPEAT_LAST), 0, 0, 0};
}

// A match at ring entry `index` (0 newest); `length` includes the bonus.
inline Token ring_token(uint32_t index, uint32_t length, uint32_t distance) {
    const uint32_t value = length - OLD_DISTANCE_MIN_LENGTH - ring_length_bonus(distance);
    const uint32_t slot = LENGTH_SLOTS.slot[value];
    return Token{static_cast<uint16_t>(SYMBOL_OLD_DISTANCE + index), static_cast<uint8_t>(slot),
                 static_cast<uint8_t>(value - LENGTH_BASE[slot]), 0};
}

inline Token short_token(uint32_t distance) {
    const uint32_t slot = short_distance_slot(distance - 1);
    return Token{static_cast<uint16_t>(SYMBOL_SHORT_MATCH + slot), 0, 0,
                 distance - 1 - SHORT_DIST_BASE[slot]};
}

inline Token long_token(uint32_t length, uint32_t distance) {
    const uint32_t value = length - LONG_MATCH_MIN_LENGTH - long_length_bonus(distance);
    const uint32_t lslot = LENGTH_SLOTS.slot[value];
    const uint32_t dslot = distance_slot(distance - 1);
    return Token{static_cast<uint16_t>(SYMBOL_LONG_MATCH + lslot), static_cast<uint8_t>(dslot),
                 static_cast<uint8_t>(value - LENGTH_BASE[lslot]), distance - 1 - DIST_BASE[dslot]};
}

// The history after a match token, as the decoder keeps it.
inline void apply_match(LzState& s, const Token& t, uint32_t length, uint32_t distance) {
    push_distance(s, distance);
    if (t.symbol != SYMBOL_REPEAT_LAST) {
        s.last_length = length;
        s.last_distance = distance;
    }
}

// Extra bits that follow a token's main symbol (and its second symbol, if any).
inline uint32_t token_extra_bits(const Token& t) {
    if (t.symbol <= SYMBOL_REPEAT_LAST) return 0;
    if (t.symbol < SYMBOL_SHORT_MATCH) return LENGTH_BITS[t.slot];
    if (t.symbol < SYMBOL_TABLE_BLOCK) return SHORT_DIST_BITS[t.symbol - SYMBOL_SHORT_MATCH];
    return LENGTH_BITS[t.symbol - SYMBOL_LONG_MATCH] + DIST_BITS[t.slot];
}

// Symbol counts of a run of tokens, for its tables and for what it costs.
struct LzHistogram {
    uint32_t main[MAIN_ALPHABET];
    uint32_t distance[DISTANCE_ALPHABET];
    uint32_t repeat[REPEAT_ALPHABET];
    uint64_t extra_bits;
};

inline void add_token(LzHistogram& h, const Token& t) {
    ++h.main[t.symbol];
    if (t.symbol >= SYMBOL_LONG_MATCH) {
        ++h.distance[t.slot];
    } else if (t.symbol > SYMBOL_REPEAT_LAST && t.symbol < SYMBOL_SHORT_MATCH) {
        ++h.repeat[t.slot];
    }
    h.extra_bits += token_extra_bits(t);
}

// add_token over [t, end): literals, most tokens of a text, take only their count.
inline void add_tokens(LzHistogram& h, const Token* t, const Token* end) {
    uint64_t extra = 0;
    for (; t != end; ++t) {
        const uint32_t symbol = t->symbol;
        ++h.main[symbol];
        if (symbol <= SYMBOL_REPEAT_LAST) continue;
        if (symbol >= SYMBOL_LONG_MATCH) {
            ++h.distance[t->slot];
            extra += LENGTH_BITS[symbol - SYMBOL_LONG_MATCH] + DIST_BITS[t->slot];
        } else if (symbol < SYMBOL_SHORT_MATCH) {
            ++h.repeat[t->slot];
            extra += LENGTH_BITS[t->slot];
        } else {
            extra += SHORT_DIST_BITS[symbol - SYMBOL_SHORT_MATCH];
        }
    }
    h.extra_bits += extra;
}

inline void add_histogram(LzHistogram& to, const LzHistogram& from) {
    for (uint32_t i = 0; i < MAIN_ALPHABET; ++i)
        to.main[i] += from.main[i];
    for (uint32_t i = 0; i < DISTANCE_ALPHABET; ++i)
        to.distance[i] += from.distance[i];
    for (uint32_t i = 0; i < REPEAT_ALPHABET; ++i)
        to.repeat[i] += from.repeat[i];
    to.extra_bits += from.extra_bits;
}

}  // namespace vorlune

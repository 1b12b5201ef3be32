// Bit output of the RAR 2.0 encoder, most significant bit first: the order in which the
// decoder's bit input takes them. The stream encoder writes symbols and table blocks through
// it; the archive writer takes the finished bytes. It keeps its whole bytes and up to 31 bits
// not yet moved into them, so that most writes touch no memory but the accumulator.
// truncate_bits takes writes back to an earlier bit position: the solid-archive writer does
// that when the member it has just encoded is stored instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlune {

struct BitWriter {
    std::vector<uint8_t> bytes;  // whole bytes moved out so far
    uint64_t pending = 0;        // the low `pending_bits` bits, written after `bytes`
    uint32_t pending_bits = 0;   // 0 to 31 between calls
};

// Moves the 32 oldest of pending_bits (32 or more) into `bytes`.
void spill_bits(BitWriter& w);

// Appends the low `count` bits of `value` (count 0 to 32), highest first.
inline void put_bits(BitWriter& w, uint32_t value, uint32_t count) {
    w.pending = (w.pending << count) | (value & ((uint64_t(1) << count) - 1));
    w.pending_bits += count;
    if (w.pending_bits >= 32) spill_bits(w);
}

inline uint64_t bit_count(const BitWriter& w) {
    return uint64_t(w.bytes.size()) * 8 + w.pending_bits;
}

// Moves the whole bytes of `pending` into `bytes`, leaving at most 7 bits pending.
inline void settle_bits(BitWriter& w) {
    while (w.pending_bits >= 8) {
        w.pending_bits -= 8;
        w.bytes.push_back(static_cast<uint8_t>(w.pending >> w.pending_bits));
    }
    w.pending &= (uint64_t(1) << w.pending_bits) - 1;
}

// Completes the last byte with zero bits; the packed data then ends at the byte holding the
// last bit written.
inline void finish_bits(BitWriter& w) {
    settle_bits(w);
    if (w.pending_bits != 0) {
        w.bytes.push_back(static_cast<uint8_t>(w.pending << (8 - w.pending_bits)));
        w.pending = 0;
        w.pending_bits = 0;
    }
}

// Forgets everything written after bit `position` (which must not lie beyond the end).
inline void truncate_bits(BitWriter& w, uint64_t position) {
    settle_bits(w);
    const size_t whole = static_cast<size_t>(position / 8);
    const uint32_t rest = static_cast<uint32_t>(position % 8);
    if (rest == 0) {
        w.bytes.resize(whole);
        w.pending = 0;
        w.pending_bits = 0;
        return;
    }
    // The partial byte is either still pending or already among the whole bytes.
    uint32_t byte = 0;
    if (whole < w.bytes.size()) {
        byte = w.bytes[whole];
    } else {
        byte = static_cast<uint32_t>(w.pending << (8 - w.pending_bits));
    }
    w.bytes.resize(whole);
    w.pending = (byte >> (8 - rest)) & ((1u << rest) - 1);
    w.pending_bits = rest;
}

inline void clear_bits(BitWriter& w) {
    w.bytes.clear();
    w.pending = 0;
    w.pending_bits = 0;
}

}  // namespace vorlune

// Bit output of the RAR 2.0 encoder, most significant bit first: the order in which the
// decoder's bit input takes them. The stream encoder writes symbols and table blocks through
// it; the archive writer takes the finished bytes. It keeps its whole bytes and one partial
// byte. truncate_bits takes writes back to an earlier bit position: the solid-archive writer
// does that when the member it has just encoded is stored instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlune {

struct BitWriter {
    std::vector<uint8_t> bytes;  // whole bytes written so far
    uint32_t pending = 0;        // the low `pending_bits` bits, not yet a whole byte
    uint32_t pending_bits = 0;   // 0 to 7 between calls
};

// Appends the low `count` bits of `value` (count 0 to 24), highest first.
inline void put_bits(BitWriter& w, uint32_t value, uint32_t count) {
    if (count == 0) return;
    uint64_t acc = (uint64_t(w.pending) << count) | (value & ((1u << count) - 1));
    uint32_t n = w.pending_bits + count;
    while (n >= 8) {
        n -= 8;
        w.bytes.push_back(static_cast<uint8_t>(acc >> n));
    }
    w.pending = static_cast<uint32_t>(acc & ((1u << n) - 1));
    w.pending_bits = n;
}

inline uint64_t bit_count(const BitWriter& w) {
    return uint64_t(w.bytes.size()) * 8 + w.pending_bits;
}

// Completes the last byte with zero bits; the packed data then ends at the byte holding the
// last bit written.
inline void finish_bits(BitWriter& w) {
    if (w.pending_bits != 0) {
        w.bytes.push_back(static_cast<uint8_t>(w.pending << (8 - w.pending_bits)));
        w.pending = 0;
        w.pending_bits = 0;
    }
}

// Forgets everything written after bit `position` (which must not lie beyond the end).
inline void truncate_bits(BitWriter& w, uint64_t position) {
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
        byte = w.pending << (8 - w.pending_bits);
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

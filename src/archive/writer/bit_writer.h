// Bit output of the RAR 2.0 encoder, most significant bit first: the order in which the
// decoder's bit input takes them. The stream encoder writes symbols and table blocks through
// it; the archive writer takes the finished bytes. It keeps its whole bytes and up to 31 bits
// not yet moved into them, so that most writes touch no memory but the accumulator.
// truncate_bits takes writes back to an earlier bit position: the solid-archive writer does
// that when the member it has just encoded is stored instead.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// A run of writes made straight into `bytes`, for the symbol loops: room for the run is made
// once, and every write stores the whole accumulator and moves on by its whole bytes, so no
// write branches on whether it fills a word.
struct BitRun {
    uint8_t* at;       // the byte that holds the next bit
    uint64_t acc;      // the `count` bits not yet whole bytes, left-aligned
    uint32_t count;    // 0 to 7 between writes
    uint8_t* limit;    // the room made: `at` stays at least 8 bytes before it
    BitWriter* owner;  // whose bytes these are, until close_bit_run
};

// Opens a run of at most `max_bits` bits; nothing else may write to `w` until it is closed.
inline BitRun open_bit_run(BitWriter& w, uint64_t max_bits) {
    settle_bits(w);
    const size_t old = w.bytes.size();
    // A write stores 8 bytes from `at`, which moves on by the whole bytes of what is pending
    // and written.
    w.bytes.resize(old + static_cast<size_t>((max_bits + w.pending_bits) / 8) + 8);
    const uint64_t acc = w.pending_bits != 0 ? w.pending << (64 - w.pending_bits) : 0;
    return BitRun{w.bytes.data() + old, acc, w.pending_bits, w.bytes.data() + w.bytes.size(), &w};
}

// Appends the low `count` bits of `value` (count 1 to 56, no bits above them set), highest
// first.
inline void run_put(BitRun& r, uint64_t value, uint32_t count) {
    const uint32_t total = r.count + count;
    r.acc |= value << (64 - total);
    uint64_t word = r.acc;
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(r.at, &word, 8);
    r.at += total >> 3;
    r.acc <<= total & ~7u;
    r.count = total & 7;
}

// Whether the room made takes one more write.
inline bool run_has_room(const BitRun& r) {
    return r.limit - r.at >= 8;
}

// The run closed and opened again with room for `max_bits` more (kept out of line: the symbol
// loops keep their run in registers).
BitRun regrow_bit_run(BitRun r, uint64_t max_bits);

inline void close_bit_run(BitRun& r) {
    BitWriter& w = *r.owner;
    assert(r.at + 8 <= r.limit);
    w.bytes.resize(static_cast<size_t>(r.at - w.bytes.data()));
    w.pending = r.count != 0 ? r.acc >> (64 - r.count) : 0;
    w.pending_bits = r.count;
}

inline void clear_bits(BitWriter& w) {
    w.bytes.clear();
    w.pending = 0;
    w.pending_bits = 0;
}

}  // namespace vorlune

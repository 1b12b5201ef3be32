// The decoder's bit input: packed bytes pulled from a PackedSource into a buffer, taken most
// significant bit first through a 64-bit register that is refilled by whole words.
//
// Layout: `bits` holds the next bits left-aligned (the next bit is bit 63); `count` of them
// are real. A refill loads eight bytes at `next` in big-endian order, ORs them in below the
// real bits and claims as many whole bytes as fit, so `count` ends between 56 and 63. The bits
// below `count` are the true following bits (or zeros), which makes the OR idempotent.
// Every main-loop step takes at most 51 bits (a 15-bit code, 5 length bits, a 15-bit distance
// code, 16 distance bits), so one refill per step is enough.
//
// Safety: no load reads past the buffered data. The loops load eight bytes only where eight
// are buffered; the data's last few bytes are loaded through a zero-padded copy, so past the
// end the register is topped up with zeros, and the buffer needs no slack behind the data (a
// loop bound that reads past it shows at once at a guard page in the tests). The bits taken
// so far are tracked exactly: a refill that finds every real bit taken sets `exhausted`, and
// the decoder then starts no further step (a step begun with real bits left ends on zeros),
// so it never runs on bytes that are not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorlune {

// Where packed bytes come from: the archive file (deciphered on the way when needed) or memory.
// `read` returns the number of bytes placed at `destination`, at most `count`; fewer than
// asked means the data has ended. The decoder asks only for multiples of 16 bytes, so the
// cipher's 16-byte blocks line up with the packed stream from its first byte on.
struct PackedSource {
    size_t (*read)(void* context, uint8_t* destination, size_t count);
    void* context;
};

inline constexpr uint32_t INPUT_CAPACITY = 0x10000;

struct BitInput {
    uint64_t bits;     // next bits, left-aligned
    uint32_t count;    // real bits in `bits`
    uint32_t next;     // first buffer byte not yet loaded into `bits`
    uint32_t top;      // valid bytes in the buffer
    bool source_done;  // the source has delivered its last byte
    bool exhausted;    // every bit of the packed data has been taken
    uint64_t dropped;  // bytes moved out of the buffer's front so far
    PackedSource source;
    alignas(16) uint8_t buffer[INPUT_CAPACITY];  // valid up to `top`
};

// Bits taken since the member's packed data began.
inline uint64_t bits_consumed(const BitInput& in) {
    return (in.dropped + in.next) * 8 - in.count;
}

// Moves what is left to the front and reads more; marks the source done on a short read.
inline void pull_from_source(BitInput& in) {
    const uint32_t keep = in.top - in.next;
    std::memmove(in.buffer, in.buffer + in.next, keep);
    in.dropped += in.next;
    in.next = 0;
    in.top = keep;
    const uint32_t want = (INPUT_CAPACITY - keep) & ~uint32_t(15);
    size_t got =
        in.source.read != nullptr ? in.source.read(in.source.context, in.buffer + keep, want) : 0;
    if (got > want) got = want;
    in.top = keep + static_cast<uint32_t>(got);
    if (got < want) in.source_done = true;
}

inline void start_bit_input(BitInput& in, PackedSource source) {
    in.bits = 0;
    in.count = 0;
    in.next = 0;
    in.top = 0;
    in.source_done = false;
    in.exhausted = false;
    in.dropped = 0;
    in.source = source;
    pull_from_source(in);
}

// Bytes left from the one holding the next bit to the end of the packed data, pulling more
// from the source when fewer than `wanted` are buffered.
inline uint32_t bytes_left(BitInput& in, uint32_t wanted) {
    auto left = [&in]() -> int64_t {
        const int64_t taken = int64_t(in.next) * 8 - in.count;  // may be below 0 after a pull
        return int64_t(in.top) - (taken >= 0 ? taken / 8 : -((7 - taken) / 8));
    };
    if (left() < wanted && !in.source_done) pull_from_source(in);
    const int64_t n = left();
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// The refill proper, for the decoder's loops too, which keep the register in locals: loads the
// eight bytes at `at` (they must be there) big-endian below the `count` real bits and moves
// `at` past the whole bytes that fit. The audio loop holds the buffer position as this pointer:
// as an index into the input, its stores into the predictor's logs could alias it.
inline void load_register(uint64_t& bits, uint32_t& count, const uint8_t*& at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    bits |= word >> count;
    at += (63 - count) >> 3;
    count |= 56;
}

// The same with the position as an index into `buffer`.
inline void load_register(uint64_t& bits, uint32_t& count, uint32_t& next, const uint8_t* buffer) {
    const uint8_t* at = buffer + next;
    load_register(bits, count, at);
    next = static_cast<uint32_t>(at - buffer);
}

// Tops `bits` up to at least 56 bits (zeros past the end of the data).
inline void refill_bits(BitInput& in) {
    if (in.next + 8 > in.top) [[unlikely]] {
        if (!in.source_done) pull_from_source(in);
        if (in.source_done) {
            // Relative to the buffer, which may start after bytes still in the register.
            in.exhausted = int64_t(in.next) * 8 - in.count >= int64_t(in.top) * 8;
            if (in.next + 8 > in.top) {
                // The last bytes, zeros behind them; none (bits below `count` are zeros already)
                // once `next` has passed the end.
                uint8_t last[8] = {};
                if (in.next < in.top) std::memcpy(last, in.buffer + in.next, in.top - in.next);
                const uint8_t* at = last;
                load_register(in.bits, in.count, at);
                in.next += static_cast<uint32_t>(at - last);
                return;
            }
        }
    }
    load_register(in.bits, in.count, in.next, in.buffer);
}

inline uint32_t peek_bits16(const BitInput& in) {
    return static_cast<uint32_t>(in.bits >> 48);
}

inline void skip_bits(BitInput& in, uint32_t n) {
    in.bits <<= n;
    in.count -= n;
}

// An n-bit value, n from 0 to 16 (0 gives 0 and takes nothing).
inline uint32_t read_bits(BitInput& in, uint32_t n) {
    const uint32_t v = n != 0 ? static_cast<uint32_t>(in.bits >> (64 - n)) : 0;
    skip_bits(in, n);
    return v;
}

}  // namespace vorlune

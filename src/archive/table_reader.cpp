// Table blocks as the decoder reads them; see table_reader.h.
#include "archive/table_reader.h"

#include <algorithm>
#include <cstring>

namespace vorlune {

void reset_tables(Rar20Tables& t) {
    // Built from lengths of all zeros, which is what a table never read holds: every code then
    // reads as symbol 0 and takes 15 bits. A member that starts as a solid continuation with no
    // tables before it thus runs out of packed data as fast as any other, instead of producing
    // its whole unpacked size from no input at all.
    std::memset(t.old_lengths, 0, sizeof(t.old_lengths));
    make_main_lookup(t.old_lengths, t.main_lookup);
    make_value_lookup(t.old_lengths, DISTANCE_ALPHABET, ValueCode::DISTANCE, t.distance_lookup);
    make_value_lookup(t.old_lengths, REPEAT_ALPHABET, ValueCode::REPEAT_LENGTH, t.repeat_lookup);
    make_decode_table(t.old_lengths, t.bit_length_table, BIT_LENGTH_ALPHABET);
    // The four are alike: one is built, the others copied.
    make_decode_table(t.old_lengths, t.audio_tables[0], AUDIO_ALPHABET, FAST_BITS);
    for (uint32_t c = 1; c < MAX_AUDIO_CHANNELS; ++c)
        t.audio_tables[c] = t.audio_tables[0];
    t.audio_mode = false;
    t.audio_channels = 1;
}

namespace {

// Runs are short but for those of zeros, and a memset costs more than most of them: up to 16
// bytes are two stores that may overlap.
inline void fill_lengths(uint8_t* to, uint8_t value, uint32_t n) {
    const uint64_t word = value * 0x0101010101010101u;
    const auto half = static_cast<uint32_t>(word);
    if (n > 16) {
        std::memset(to, value, n);
    } else if (n >= 8) {
        std::memcpy(to, &word, 8);
        std::memcpy(to + n - 8, &word, 8);
    } else if (n >= 4) {
        std::memcpy(to, &half, 4);
        std::memcpy(to + n - 4, &half, 4);
    } else {
        to[0] = to[n / 2] = to[n - 1] = value;  // n from 1 to 3
    }
}

}  // namespace

bool read_table_block(BitInput& in, Rar20Tables& t) {
    refill_bits(in);
    if (in.exhausted) return false;
    const uint32_t p = peek_bits16(in);
    const bool audio = (p & TABLE_FLAG_AUDIO) != 0;
    const bool keep_old = (p & TABLE_FLAG_KEEP_OLD) != 0;
    skip_bits(in, 2);

    int32_t channels = t.audio_channels;
    uint32_t count = LZ_TABLE_LENGTHS;
    if (audio) {
        channels = static_cast<int32_t>((p >> 12) & 3) + 1;
        skip_bits(in, 2);
        count = AUDIO_ALPHABET * static_cast<uint32_t>(channels);
    }

    // The bit input in locals: stores into the lengths (bytes, which may alias anything) would
    // otherwise send it through memory and back at every field and symbol.
    uint64_t bits = in.bits;
    uint32_t bit_count = in.count;
    uint32_t next = in.next;
    uint32_t top = in.top;
    const uint8_t* const buffer = in.buffer;
    auto refill = [&] {
        if (next + 8 <= top) [[likely]] {
            load_register(bits, bit_count, next, buffer);
            return;
        }
        in.bits = bits;
        in.count = bit_count;
        in.next = next;
        refill_bits(in);
        bits = in.bits;
        bit_count = in.count;
        next = in.next;
        top = in.top;
    };
    auto take = [&](uint32_t n) {
        const uint32_t v = static_cast<uint32_t>((bits >> 32) >> (32 - n));
        bits <<= n;
        bit_count -= n;
        return v;
    };

    uint8_t bit_lengths[BIT_LENGTH_ALPHABET];
    for (uint32_t i = 0; i < BIT_LENGTH_ALPHABET; ++i) {
        if (bit_count < BIT_LENGTH_FIELD_BITS) refill();
        bit_lengths[i] = static_cast<uint8_t>(take(BIT_LENGTH_FIELD_BITS));
    }
    make_decode_table(bit_lengths, t.bit_length_table, BIT_LENGTH_ALPHABET);

    // The lengths are read in place: a change block adds to the old ones, an absolute block
    // to zeros (the old ones masked away), and every length below `count` is written. Those
    // past it stay as they were; an absolute block clears them.
    uint8_t* const lengths = t.old_lengths;
    const uint32_t keep_mask = keep_old ? 15 : 0;
    if (!keep_old) std::memset(lengths + count, 0, sizeof(t.old_lengths) - count);
    const uint16_t* const fast = t.bit_length_table.fast;
    const uint32_t fast_shift = 64 - t.bit_length_table.fast_bits;
    uint32_t i = 0;
    while (i < count) {
        // A code-length code and its run field take at most 15 + 7 bits.
        if (bit_count < 22) refill();
        const uint32_t entry = fast[bits >> fast_shift];
        uint32_t n, length;
        if (entry != FAST_ENTRY_LONG) [[likely]] {
            n = entry & FAST_ENTRY_SYMBOL_MASK;
            length = entry >> FAST_ENTRY_LENGTH_SHIFT;
        } else {
            n = search_symbol(t.bit_length_table.code, static_cast<uint32_t>(bits >> 48), &length);
        }
        bits <<= length;
        bit_count -= length;
        if (n < BIT_LENGTH_REPEAT) {
            lengths[i] = static_cast<uint8_t>(((lengths[i] & keep_mask) + n) & 15);
            ++i;
            continue;
        }
        uint32_t run;
        uint8_t value = 0;
        if (n == BIT_LENGTH_REPEAT) {
            run = take(2) + 3;
            // At the first position there is no previous length: it repeats 0.
            value = i > 0 ? lengths[i - 1] : 0;
        } else if (n == BIT_LENGTH_ZEROS_SHORT) {
            run = take(3) + 3;
        } else {
            run = take(7) + 11;
        }
        fill_lengths(lengths + i, value, std::min(run, count - i));
        i += std::min(run, count - i);
    }
    in.bits = bits;
    in.count = bit_count;
    in.next = next;

    if (audio) {
        for (int32_t c = 0; c < channels; ++c) {
            // All of one width: the audio loop then indexes every channel's lookup alike.
            make_decode_table(lengths + AUDIO_ALPHABET * c, t.audio_tables[c], AUDIO_ALPHABET,
                              FAST_BITS);
        }
    } else {
        make_main_lookup(lengths, t.main_lookup);
        make_value_lookup(lengths + MAIN_ALPHABET, DISTANCE_ALPHABET, ValueCode::DISTANCE,
                          t.distance_lookup);
        make_value_lookup(lengths + MAIN_ALPHABET + DISTANCE_ALPHABET, REPEAT_ALPHABET,
                          ValueCode::REPEAT_LENGTH, t.repeat_lookup);
    }
    t.audio_mode = audio;
    if (audio) t.audio_channels = channels;
    return true;
}

}  // namespace vorlune

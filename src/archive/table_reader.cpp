// Table blocks as the decoder reads them; see table_reader.h.
#include "archive/table_reader.h"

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
    for (DecodeTable& a : t.audio_tables)
        make_decode_table(t.old_lengths, a, AUDIO_ALPHABET, FAST_BITS);
    t.audio_mode = false;
    t.audio_channels = 1;
}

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

    uint8_t bit_lengths[BIT_LENGTH_ALPHABET];
    for (uint32_t i = 0; i < BIT_LENGTH_ALPHABET; ++i) {
        if (in.count < BIT_LENGTH_FIELD_BITS) refill_bits(in);
        bit_lengths[i] = static_cast<uint8_t>(read_bits(in, BIT_LENGTH_FIELD_BITS));
    }
    make_decode_table(bit_lengths, t.bit_length_table, BIT_LENGTH_ALPHABET);

    // Absolute lengths are changes to all zeros.
    uint8_t lengths[MAX_TABLE_LENGTHS];
    if (keep_old) {
        std::memcpy(lengths, t.old_lengths, sizeof(lengths));
    } else {
        std::memset(lengths, 0, sizeof(lengths));
    }
    uint32_t i = 0;
    while (i < count) {
        // A code-length code and its run field take at most 15 + 7 bits.
        if (in.count < 22) refill_bits(in);
        const uint32_t n = decode_symbol(in, t.bit_length_table);
        if (n < BIT_LENGTH_REPEAT) {
            lengths[i] = static_cast<uint8_t>((lengths[i] + n) & 15);
            ++i;
            continue;
        }
        uint32_t run;
        uint8_t value = 0;
        if (n == BIT_LENGTH_REPEAT) {
            run = read_bits(in, 2) + 3;
            // At the first position there is no previous length: it repeats 0.
            value = i > 0 ? lengths[i - 1] : 0;
        } else if (n == BIT_LENGTH_ZEROS_SHORT) {
            run = read_bits(in, 3) + 3;
        } else {
            run = read_bits(in, 7) + 11;
        }
        for (; run > 0 && i < count; --run)
            lengths[i++] = value;
    }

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
    // Lengths past `count` stay as they were: zeros after an absolute block.
    std::memcpy(t.old_lengths, lengths, keep_old ? count : sizeof(t.old_lengths));
    t.audio_mode = audio;
    if (audio) t.audio_channels = channels;
    return true;
}

}  // namespace vorlune

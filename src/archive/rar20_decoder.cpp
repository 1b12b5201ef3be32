// The RAR 2.0 decompressor's symbol loop, table blocks, match copies and window flushing; see
// rar20_decoder.h. Why it is fast: symbols come from lookup tables (decode_table.h), bits are
// refilled a word at a time once per step (bit_input.h), and matches whose source and
// destination do not wrap are copied in 8-byte runs. What keeps it safe: every window index is
// masked, a table block writes only the lengths it reads, the output is never written past
// unp_size, and once the packed data is used up no further step starts (the member ends).
#include "archive/rar20_decoder.h"

#include <algorithm>
#include <cstring>

namespace vorlune {
namespace {

// No single step produces more than this many bytes.
constexpr uint32_t MAX_STEP_OUTPUT = 270;

// Bytes written into the window since the member that reset it began (at least WINDOW_SIZE
// once it has wrapped).
inline uint32_t window_written(const Rar20Decoder& d, uint32_t pos) {
    return d.window_written + ((pos - d.flushed_pos) & WINDOW_MASK);
}

// Copies `length` bytes from `distance` back, byte for byte in effect: a distance shorter than
// the length repeats the bytes just written. Until the window has been filled once, a source
// before the first byte written since the reset reads as zero, so the window is never cleared.
inline void copy_match(const Rar20Decoder& dec, uint8_t* window, uint32_t& pos, uint32_t length,
                       uint32_t distance) {
    const uint32_t src = (pos - distance) & WINDOW_MASK;
    if (src < pos && pos + length <= WINDOW_SIZE) [[likely]] {
        // Source behind the destination at the distance itself, neither wrapping.
        uint8_t* d = window + pos;
        const uint8_t* s = window + src;
        pos += length;
        if (distance >= 8) {
            if (length >= 8) {
                uint32_t i = 0;
                do {
                    std::memcpy(d + i, s + i, 8);
                    i += 8;
                } while (i + 8 <= length);
                // The last run overlaps bytes already written, with the same values.
                if (i < length) std::memcpy(d + length - 8, s + length - 8, 8);
            } else {
                for (uint32_t i = 0; i < length; ++i)
                    d[i] = s[i];
            }
        } else if (distance == 1) {
            std::memset(d, s[0], length);
        } else {
            for (uint32_t i = 0; i < length; ++i)
                d[i] = s[i];
        }
        return;
    }
    if (window_written(dec, pos) >= WINDOW_SIZE) {
        for (uint32_t i = 0; i < length; ++i) {
            window[pos] = window[(pos - distance) & WINDOW_MASK];
            pos = (pos + 1) & WINDOW_MASK;
        }
        return;
    }
    // Not yet wrapped: what was written is window[0, pos).
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t q = (pos - distance) & WINDOW_MASK;
        window[pos] = q < pos ? window[q] : 0;
        pos = (pos + 1) & WINDOW_MASK;
        if (pos == 0) {
            for (++i; i < length; ++i) {
                window[pos] = window[(pos - distance) & WINDOW_MASK];
                ++pos;
            }
        }
    }
}

// Hands the bytes between flushed_pos and pos out of the window. False when they would not
// fit into the output (nothing is then copied).
bool flush_window(Rar20Decoder& d, uint32_t pos) {
    const uint32_t from = d.flushed_pos;
    const uint32_t first = pos >= from ? pos - from : WINDOW_SIZE - from;
    const uint32_t second = pos >= from ? 0 : pos;
    const uint32_t n = first + second;
    bool fits = true;
    if (d.output_buffer != nullptr) {
        if (uint64_t(d.output_count) + n > d.output_size) {
            fits = false;
        } else {
            std::memcpy(d.output_buffer + d.output_count, d.window + from, first);
            std::memcpy(d.output_buffer + d.output_count + first, d.window, second);
            d.output_count += n;
        }
    }
    d.window_written = std::min(WINDOW_SIZE, d.window_written + n);
    d.flushed_pos = pos & WINDOW_MASK;
    return fits;
}

void unpack_reset(Rar20Decoder& d, bool solid_continuation) {
    if (solid_continuation) return;
    d.current_channel = 0;
    reset_audio_predictor(d.predictor);
    std::memset(d.old_distances, 0, sizeof(d.old_distances));
    std::memset(d.old_lengths, 0, sizeof(d.old_lengths));
    d.old_distance_index = 0;
    d.last_distance = 0;
    d.last_length = 0;
    d.window_pos = 0;
    d.flushed_pos = 0;
    // A distance reaching before the member's first byte copies zeros (see copy_match).
    d.window_written = 0;
}

// Reads a table block and builds its tables. False when no packed data was left for it.
bool read_tables(Rar20Decoder& d) {
    BitInput& in = d.input;
    refill_bits(in);
    if (in.exhausted) return false;
    const uint32_t p = peek_bits16(in);
    const bool audio = (p & TABLE_FLAG_AUDIO) != 0;
    const bool keep_old = (p & TABLE_FLAG_KEEP_OLD) != 0;
    skip_bits(in, 2);

    int32_t channels = d.audio_channels;
    uint32_t count = LZ_TABLE_LENGTHS;
    if (audio) {
        channels = static_cast<int32_t>((p >> 12) & 3) + 1;
        skip_bits(in, 2);
        count = AUDIO_ALPHABET * static_cast<uint32_t>(channels);
    }

    uint8_t bit_lengths[BIT_LENGTH_ALPHABET];
    for (uint32_t i = 0; i < BIT_LENGTH_ALPHABET; ++i) {
        refill_bits(in);
        bit_lengths[i] = static_cast<uint8_t>(read_bits(in, BIT_LENGTH_FIELD_BITS));
    }
    make_decode_table(bit_lengths, d.bit_length_table, BIT_LENGTH_ALPHABET);

    // Absolute lengths are changes to all zeros.
    uint8_t lengths[MAX_TABLE_LENGTHS];
    if (keep_old) {
        std::memcpy(lengths, d.old_lengths, sizeof(lengths));
    } else {
        std::memset(lengths, 0, sizeof(lengths));
    }
    uint32_t i = 0;
    while (i < count) {
        refill_bits(in);
        const uint32_t n = decode_symbol(in, d.bit_length_table);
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
            make_decode_table(lengths + AUDIO_ALPHABET * c, d.audio_tables[c], AUDIO_ALPHABET);
        }
    } else {
        make_decode_table(lengths, d.main_table, MAIN_ALPHABET);
        make_decode_table(lengths + MAIN_ALPHABET, d.distance_table, DISTANCE_ALPHABET);
        make_decode_table(lengths + MAIN_ALPHABET + DISTANCE_ALPHABET, d.repeat_table,
                          REPEAT_ALPHABET);
    }
    // Lengths past `count` stay as they were: zeros after an absolute block.
    std::memcpy(d.old_lengths, lengths, keep_old ? count : sizeof(d.old_lengths));
    d.audio_mode = audio;
    if (audio) {
        d.audio_channels = channels;
        if (d.current_channel >= channels) d.current_channel = 0;
    }
    ++d.table_blocks_read;
    if (d.table_observer != nullptr) d.table_observer(d, d.observer_context);
    return true;
}

enum class LoopEnd { DONE, TRUNCATED };

// The main loop: one symbol per step until unp_size bytes are produced.
LoopEnd decode_loop(Rar20Decoder& d) {
    BitInput& in = d.input;
    uint8_t* const window = d.window;
    uint32_t pos = d.window_pos;
    int64_t remaining = d.remaining_output;
    LoopEnd end = LoopEnd::DONE;

    while (remaining >= 0) {
        pos &= WINDOW_MASK;
        refill_bits(in);
        if (in.exhausted) [[unlikely]] {
            end = LoopEnd::TRUNCATED;
            break;
        }
        if (((pos - d.flushed_pos) & WINDOW_MASK) > WINDOW_SIZE - MAX_STEP_OUTPUT) {
            if (!flush_window(d, pos)) remaining = -1;  // ends the loop after this step
        }

        if (d.audio_mode) {
            const uint32_t symbol = decode_symbol(in, d.audio_tables[d.current_channel]);
            if (symbol == AUDIO_SYMBOL_TABLE_BLOCK) {
                d.window_pos = pos;
                if (!read_tables(d)) {
                    end = LoopEnd::TRUNCATED;
                    break;
                }
                continue;
            }
            window[pos++] = predict_audio_byte(d.predictor, d.current_channel, symbol);
            if (++d.current_channel == d.audio_channels) d.current_channel = 0;
            --remaining;
            continue;
        }

        const uint32_t symbol = decode_symbol(in, d.main_table);
        if (symbol < 256) [[likely]] {
            window[pos++] = static_cast<uint8_t>(symbol);
            --remaining;
            continue;
        }

        uint32_t length;
        uint32_t distance;
        if (symbol >= SYMBOL_LONG_MATCH) {
            const uint32_t slot = symbol - SYMBOL_LONG_MATCH;
            length = LENGTH_BASE[slot] + LONG_MATCH_MIN_LENGTH + read_bits(in, LENGTH_BITS[slot]);
            const uint32_t dslot = decode_symbol(in, d.distance_table);
            distance = DIST_BASE[dslot] + 1 + read_bits(in, DIST_BITS[dslot]);
            if (distance >= DISTANCE_BONUS_MID) ++length;
            if (distance >= DISTANCE_BONUS_FAR) ++length;
        } else if (symbol >= SYMBOL_SHORT_MATCH) {
            if (symbol == SYMBOL_TABLE_BLOCK) {
                d.window_pos = pos;
                if (!read_tables(d)) {
                    end = LoopEnd::TRUNCATED;
                    break;
                }
                continue;
            }
            const uint32_t slot = symbol - SYMBOL_SHORT_MATCH;
            distance = SHORT_DIST_BASE[slot] + 1 + read_bits(in, SHORT_DIST_BITS[slot]);
            length = SHORT_MATCH_LENGTH;
        } else if (symbol > SYMBOL_REPEAT_LAST) {
            distance = d.old_distances[(d.old_distance_index - symbol) & 3];
            const uint32_t slot = decode_symbol(in, d.repeat_table);
            length = LENGTH_BASE[slot] + OLD_DISTANCE_MIN_LENGTH + read_bits(in, LENGTH_BITS[slot]);
            if (distance >= DISTANCE_BONUS_NEAR) ++length;
            if (distance >= DISTANCE_BONUS_MID) ++length;
            if (distance >= DISTANCE_BONUS_FAR) ++length;
        } else {
            // 256: the last match again; its distance enters the ring once more, but it does
            // not become the last match itself.
            length = d.last_length;
            distance = d.last_distance;
            d.old_distances[d.old_distance_index++ & 3] = distance;
            remaining -= length;
            copy_match(d, window, pos, length, distance);
            continue;
        }
        d.last_length = length;
        d.old_distances[d.old_distance_index++ & 3] = distance;
        d.last_distance = distance;
        remaining -= length;
        copy_match(d, window, pos, length, distance);
    }
    d.window_pos = pos;
    d.remaining_output = remaining;
    return end;
}

// At a member's end: a table block that follows at once belongs to the next member of a solid
// archive, so it is read now. Only with at least 5 bytes of packed data left.
void check_table_switch(Rar20Decoder& d) {
    BitInput& in = d.input;
    if (bytes_left(in, 5) < 5) return;
    refill_bits(in);
    if (d.audio_mode) {
        if (decode_symbol(in, d.audio_tables[d.current_channel]) == AUDIO_SYMBOL_TABLE_BLOCK) {
            read_tables(d);
        }
    } else if (decode_symbol(in, d.main_table) == SYMBOL_TABLE_BLOCK) {
        read_tables(d);
    }
}

struct MemorySource {
    const uint8_t* data;
    size_t left;
};

size_t read_memory(void* context, uint8_t* destination, size_t count) {
    auto* m = static_cast<MemorySource*>(context);
    const size_t n = std::min(count, m->left);
    if (n == 0) return 0;  // `data` may be null for empty input
    std::memcpy(destination, m->data, n);
    m->data += n;
    m->left -= n;
    return n;
}

}  // namespace

void init_rar20_decoder(Rar20Decoder& d, uint8_t* window, bool /*window_is_zero*/) {
    std::memset(static_cast<void*>(&d), 0, offsetof(Rar20Decoder, input));
    d.window = window;
    d.audio_channels = 1;
    d.input.source = PackedSource{nullptr, nullptr};
}

UnpackStatus unpack_rar20(Rar20Decoder& d, const UnpackMember& member, PackedSource source) {
    unpack_reset(d, member.solid_continuation);
    d.output_buffer = member.output;
    d.output_size = member.unp_size;
    d.output_count = 0;
    start_bit_input(d.input, source);

    bool truncated = false;
    if (!member.solid_continuation && !read_tables(d)) truncated = true;
    d.remaining_output = int64_t(member.unp_size) - 1;
    if (!truncated && d.remaining_output >= 0) {
        truncated = decode_loop(d) == LoopEnd::TRUNCATED;
    }
    if (!truncated) check_table_switch(d);
    flush_window(d, d.window_pos);
    d.window_pos &= WINDOW_MASK;
    return truncated ? UnpackStatus::TRUNCATED : UnpackStatus::COMPLETE;
}

UnpackStatus unpack_rar20_memory(Rar20Decoder& d, const UnpackMember& member, const uint8_t* packed,
                                 size_t packed_size) {
    MemorySource m{packed, packed_size};
    return unpack_rar20(d, member, PackedSource{read_memory, &m});
}

}  // namespace vorlune

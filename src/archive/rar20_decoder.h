// The RAR 2.0 decompressor: an LZ77 stream over a 1 MiB sliding window whose literals, lengths
// and distances are Huffman-coded with tables that the stream carries, plus an audio mode in
// which each byte is the error of a per-channel predictor (audio_predictor.h).
// The archive reader calls unpack_rar20 for every member it has to decode; members of a solid
// archive continue through the same decoder (window, tables, match history, predictor).
// State: one Rar20Decoder per decoding stream, with its window, made by new_rar20_decoder
// (malloc: null when memory runs out) and released by free_rar20_decoder. The archive reader
// makes one per open archive, the archive writer one for its checks.
#pragma once

#include <cstdint>

#include "archive/audio_predictor.h"
#include "archive/bit_input.h"
#include "archive/decode_table.h"
#include "archive/rar20_tables.h"
#include "archive/table_reader.h"

namespace vorlune {

struct Rar20Decoder;

// Called after every table block has been read and its tables built (also one read at a
// member's end by check_table_switch), with the decoder as it now is.
using TableObserver = void (*)(const Rar20Decoder& decoder, void* context);

struct Rar20Decoder {
    // Window and output.
    uint8_t* window;           // WINDOW_SIZE bytes, the decoder's own
    uint32_t window_pos;       // where the next decoded byte goes
    uint32_t flushed_pos;      // bytes up to here have been handed out
    uint32_t window_written;   // bytes flushed since the last reset, up to WINDOW_SIZE
    int64_t remaining_output;  // bytes still to produce, minus 1
    uint8_t* output_buffer;    // the member's result, or null when its bytes are dropped
    uint32_t output_size;      // unp_size: room in output_buffer
    uint32_t output_count;     // bytes placed in output_buffer so far

    // Match history.
    uint32_t old_distances[4];
    uint32_t old_distance_index;  // counts every match; the slot written next is this AND 3
    uint32_t last_distance;
    uint32_t last_length;

    Rar20Tables tables;
    int32_t current_channel;  // the audio channel of the next audio byte
    AudioPredictor predictor;
    uint32_t table_blocks_read;  // since the decoder was set up

    TableObserver table_observer;
    void* observer_context;

    BitInput input;
};

// A new decoder and its window, or null. The window is not cleared: the decoder never reads a
// byte it has not written.
Rar20Decoder* new_rar20_decoder();

// Releases the decoder and its window; null is ignored.
void free_rar20_decoder(Rar20Decoder* decoder);

// Puts the decoder back as new_rar20_decoder made it (the window's bytes aside).
void reset_rar20_decoder(Rar20Decoder& decoder);

struct UnpackMember {
    uint32_t unp_size;
    bool solid_continuation;  // the file header's 0x0010: go on from the previous member
    uint8_t* output;          // unp_size bytes, or null to drop the bytes
};

enum class UnpackStatus {
    COMPLETE,   // the data lasted until unp_size bytes were produced
    TRUNCATED,  // the packed data ended first; the member ends there
};

// Decodes one member; decoder.output_count tells how many bytes reached `output`. A member
// is whole only when that equals unp_size (the caller then checks its CRC).
UnpackStatus unpack_rar20(Rar20Decoder& decoder, const UnpackMember& member, PackedSource source);

// The same over packed bytes in memory.
UnpackStatus unpack_rar20_memory(Rar20Decoder& decoder, const UnpackMember& member,
                                 const uint8_t* packed, size_t packed_size);

// Bits of the current member's packed data taken so far: the writer's stream tests hold it
// against the bits the encoder wrote.
inline uint64_t packed_bits_consumed(const Rar20Decoder& decoder) {
    return bits_consumed(decoder.input);
}

}  // namespace vorlune

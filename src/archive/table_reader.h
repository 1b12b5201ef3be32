// Table blocks of the RAR 2.0 stream as the decoder reads them (writer/table_coder.h writes
// them). A block opens with two flag bits (audio mode; lengths as changes to the previous
// ones, mod 16, instead of absolute), in audio mode two more for the channel count, then the 19
// four-bit lengths of the code-length code, then the code lengths of every table of the block
// through that code: 0-15 a length (or change), 16 the previous new length 3-6 times, 17 and
// 18 runs of 3-10 and 11-138 zeros. A run never writes past the block's lengths, and a 16 at
// the first position repeats 0.
// The decoder calls read_table_block at a member's start and at every table symbol; the
// Rar20Tables record is the decoder's, carried across the members of a solid stream.
#pragma once

#include <cstdint>

#include "archive/bit_input.h"
#include "archive/decode_table.h"
#include "archive/lz_tables.h"
#include "archive/rar20_tables.h"

namespace vorlune {

// The tables of the block read last, and the lengths that the next block may change.
struct Rar20Tables {
    MainLookup main_lookup;
    ValueLookup distance_lookup;
    ValueLookup repeat_lookup;
    DecodeTable bit_length_table;
    DecodeTable audio_tables[MAX_AUDIO_CHANNELS];
    // Lengths past those a block sets stay as they were: zeros after an absolute block.
    uint8_t old_lengths[MAX_TABLE_LENGTHS];
    bool audio_mode;
    int32_t audio_channels;  // 1 to 4; set only by audio blocks
};

// Puts the tables as a decoder starts, as tables of zero lengths: every code decodes as
// symbol 0 and takes 15 bits.
void reset_tables(Rar20Tables& tables);

// Reads one block and builds its tables. False (nothing changed) when no packed data was
// left for it.
bool read_table_block(BitInput& in, Rar20Tables& tables);

}  // namespace vorlune

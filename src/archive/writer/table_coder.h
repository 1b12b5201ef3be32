// Table blocks of the RAR 2.0 stream, the inverse of table_reader.h: the code lengths of a
// block's tables are sent through a 19-symbol code-length code, either as they are or as
// changes to the lengths of the block before (bit 14), whichever is smaller, with the run codes
// 16 (repeat the previous length 3-6 times), 17 and 18 (3-10 and 11-138 zeros).
// A delta block is sent only when the block before set at least as many lengths, since what a
// reader holds beyond them is not the same in every reader; code 16 never comes first.
// Every table this module builds has a code for its table symbol (269, or 256 in audio mode)
// so that a switch can always follow, and never gives that symbol the all-zero code: a reader
// decodes one symbol after a member's last from what follows it, zero padding included, and
// reads a table block if it finds the table symbol there.
// Called by the stream encoder for every block; the TableHistory it keeps is the only state
// (besides a per-thread memo of zero-run pricings, which changes no result).
#pragma once

#include <cstdint>

#include "archive/rar20_tables.h"
#include "archive/writer/bit_writer.h"
#include "archive/writer/lz_tokens.h"

namespace vorlune {

// The tables of one block.
struct TableSpec {
    bool audio = false;
    uint32_t channels = 1;  // audio: 1 to 4
    uint32_t count = 0;     // LZ_TABLE_LENGTHS, or AUDIO_ALPHABET * channels
    uint8_t lengths[MAX_TABLE_LENGTHS] = {};
};

// What the decoder holds as the previous block's lengths.
struct TableHistory {
    uint8_t old_lengths[MAX_TABLE_LENGTHS];
    uint32_t defined;  // lengths set by the last block (0 at a stream's start)
};

inline void reset_table_history(TableHistory& h) {
    for (uint8_t& l : h.old_lengths)
        l = 0;
    h.defined = 0;
}

// Symbol counts of an audio block: per channel, deltas 0-255 and the table symbol 256.
struct AudioHistogram {
    uint32_t channels;
    uint32_t counts[MAX_AUDIO_CHANNELS][AUDIO_ALPHABET];
};

// Tables for these counts (15-bit codes, table symbol included and kept off the zero code).
void lz_table_from_histogram(const LzHistogram& histogram, TableSpec& spec);
void audio_table_from_histogram(const AudioHistogram& histogram, TableSpec& spec);

// Nearly those tables, for pricing a block: lengths from estimate_code_lengths, the table
// symbol given no code of its own unless it is used.
void lz_table_estimate(const LzHistogram& histogram, TableSpec& spec);
void audio_table_estimate(const AudioHistogram& histogram, TableSpec& spec);

// The smallest table there is: a 1-channel audio table whose only codes are delta 0 and the
// table symbol. Used to bring the decoder's audio channel back to 0 before a new audio table.
void realign_table(TableSpec& spec);

// Bits of the coded symbols (with their extra bits) under a block's tables.
uint64_t lz_data_bits(const LzHistogram& histogram, const TableSpec& spec);
uint64_t audio_data_bits(const AudioHistogram& histogram, const TableSpec& spec);

// Whether every symbol these counts use has a code in `spec`.
bool lz_table_covers(const LzHistogram& histogram, const TableSpec& spec);
bool audio_table_covers(const AudioHistogram& histogram, const TableSpec& spec);

// Bits of the whole table block, sent the cheaper way after `history`.
uint64_t table_block_bits(const TableSpec& spec, const TableHistory& history);

// About table_block_bits for an absolute block (within a few per cent), at a small fraction of
// its work: for deciding where blocks end.
uint64_t table_block_estimate(const TableSpec& spec);

// Writes the table block and moves `history` on. Returns whether it went as changes (bit 14).
bool write_table_block(BitWriter& w, const TableSpec& spec, TableHistory& history);

// The canonical codes of every table of `spec`, at the offsets of its lengths.
void table_codes(const TableSpec& spec, uint16_t* codes);

}  // namespace vorlune

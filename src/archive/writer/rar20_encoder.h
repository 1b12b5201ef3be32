// The RAR 2.0 compressor: the exact inverse of the decoder (rar20_decoder.h). A member is cut
// into segments; each is parsed into LZ tokens and, where the bytes look like sampled sound,
// also run through the audio predictor, and the cheaper way is kept. Runs of segments are then
// split into blocks wherever new tables pay for themselves, and every block is written after a
// table block: the first one of a stream directly, later ones after the table symbol (269, or
// 256 in audio mode). In a solid stream the members continue one another: the window, match
// history, tables and predictor carry over, and a member that starts with new tables has the
// switch to them written at the very end of the member before, where the decoder's
// check_table_switch reads it.
//
// Rules the decoder implies and this encoder keeps: no match runs past a member's end; a
// member's packed data ends at the byte holding its last bit; an empty member that starts a
// stream still carries a table block.
//
// Use: init_rar20_encoder once; then, per member, encode_rar20_member into a BitWriter, passing
// the previous compressed member's BitWriter (still open) when the member continues a solid
// stream; finish a member's bits (finish_bits) only when the next member has been encoded or
// the stream ends. save/restore_encoder_checkpoint undo a member (the archive writer stores a
// member instead when it does not get smaller). A member is encoded in pieces of a few MiB,
// so the encoder's memory stays bounded whatever the member's size.
// State: one Rar20Encoder per stream, a large record with owning members (the archive writer
// keeps it in a unique_ptr).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/audio_predictor.h"
#include "archive/writer/bit_writer.h"
#include "archive/writer/lz_parser.h"
#include "archive/writer/table_coder.h"

namespace vorlune {

enum class AudioMode {
    AUTO,  // tried where the bytes look like sampled sound, kept where smaller
    ON,    // every segment in audio mode
    OFF,   // never
};

struct EncoderSettings {
    uint32_t level = 3;  // 1 fastest to 5 best
    AudioMode audio = AudioMode::AUTO;
    // False: no member continues another (solid_continuation is then taken as false), so a
    // member is parsed straight from the caller's bytes instead of a copy in the history.
    bool solid = true;
};

// A table block as written, for tests that hold it against what the decoder read.
struct WrittenTable {
    uint32_t member;   // the encode call whose packed data holds the block (counted from 0)
    uint64_t end_bit;  // bit position in that member's packed data just after the block
    bool audio;
    uint32_t channels;
    bool as_changes;  // sent as changes to the previous lengths
    std::vector<uint8_t> lengths;
};

// Bytes of a member decided together: LZ tokens or audio deltas.
struct EncoderSegment {
    uint32_t begin;  // offsets in the member
    uint32_t end;
    bool audio;
    uint32_t channels;
    bool realign;  // the decoder's audio channel has to be brought back to 0 first
    uint32_t token_begin;
    uint32_t token_end;
    LzHistogram lz;  // LZ: the counts of its tokens
};

// What the stream leaves behind a member, as the decoder will hold it, besides the history:
// what a checkpoint saves and restores.
struct EncoderStream {
    LzState lz;
    AudioPredictor predictor;
    CostModel costs;
    bool costs_set;
    // The last LZ segment took many bits per byte: level 1 then searches less.
    bool poor_lz;

    // The decoder's tables.
    TableHistory table_history;
    TableSpec current;
    bool has_tables;
    uint32_t current_channel;

    uint32_t members_encoded;
};

struct Rar20Encoder {
    EncoderSettings settings;
    ParseSettings parse;

    // The stream as the decoder's window will hold it (compressed members only), at least the
    // last window of it; history_dropped counts the bytes cut from its front since the stream
    // began, streams_started the streams begun.
    std::vector<uint8_t> history;
    uint64_t history_dropped;
    uint64_t streams_started;
    // What the piece being encoded is parsed over: the history, or the caller's member
    // (settings.solid false), positions then counted from the member's start.
    const uint8_t* source;
    uint32_t source_size;
    Parser parser;
    EncoderStream stream;
    // The canonical codes of stream.current as the symbol loops write them: a code with room
    // below it for the extra bits its symbol always has (a short match's distance, a long
    // match's length, a ring match's and a distance slot's bits), and the bits of both. The
    // table symbols have none.
    struct EmitCode {
        uint32_t bits;
        uint32_t length;
    } emit_codes[MAX_TABLE_LENGTHS];

    std::vector<WrittenTable>* table_log;  // optional

    // Scratch of one member.
    std::vector<Token> tokens;
    // Written only where a segment goes in audio mode, so not cleared: pages of a member that
    // has no sound are never touched.
    std::unique_ptr<uint8_t[]> deltas;
    size_t deltas_size;
    std::vector<uint8_t> trial_deltas[MAX_AUDIO_CHANNELS];
    std::vector<EncoderSegment> segments;
    std::vector<LzHistogram> chunk_counts;  // a piece of one segment: its tokens' counts by chunk
};

struct EncoderCheckpoint {
    size_t history_size;
    uint64_t history_dropped;
    uint64_t streams_started;
    uint32_t inserted;  // the match finder's positions
    EncoderStream stream;
    size_t table_log_size;
    // The history's last window, kept only when the member may cut the history's front.
    std::vector<uint8_t> window;
};

// The parser settings of a level (1-5).
ParseSettings parse_settings_for_level(uint32_t level);

void init_rar20_encoder(Rar20Encoder& encoder, const EncoderSettings& settings);

// Encodes `size` bytes as the next member. Without `solid_continuation` the member starts a
// new stream (all state reset). `previous`, when given, is the open packed data of the
// stream's previous compressed member: a table switch for this member's start goes there.
void encode_rar20_member(Rar20Encoder& encoder, const uint8_t* data, uint32_t size,
                         bool solid_continuation, BitWriter* previous, BitWriter& out);

// Everything a member of `member_size` bytes changes, to undo it. Taken right before
// encode_rar20_member.
void save_encoder_checkpoint(Rar20Encoder& encoder, EncoderCheckpoint& checkpoint,
                             uint32_t member_size);
void restore_encoder_checkpoint(Rar20Encoder& encoder, const EncoderCheckpoint& checkpoint);

}  // namespace vorlune

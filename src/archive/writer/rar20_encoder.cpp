// The stream encoder: segment decisions (LZ or audio), block splitting, and writing table
// blocks and symbols; see rar20_encoder.h.
//
// Segments are 48 KiB, a multiple of 12 bytes, so that in audio mode every segment of a
// member starts on channel 0 whatever the channel count (1 to 4). Blocks are found by growing
// a block chunk by chunk for as long as one table for both costs no more than two tables
// would; the costs compared include the table blocks themselves.
#include "archive/writer/rar20_encoder.h"

#include <algorithm>
#include <cstring>

#include "archive/writer/audio_coder.h"
#include "archive/writer/huffman_code.h"

namespace vorlune {
namespace {

constexpr uint32_t SEGMENT_SIZE = 12 * 4096;
constexpr uint32_t LZ_CHUNK_TOKENS = 2048;
constexpr uint32_t AUDIO_CHUNK_BYTES = 12 * 1024;
// LZ is tried on this much of a segment first where audio mode looks better, and on the rest
// only if its bits per byte there come within this factor of audio mode's.
constexpr uint32_t AUDIO_PROBE_BYTES = 8192;
constexpr double AUDIO_PROBE_MARGIN = 1.15;
// The history keeps at least one window of bytes before the member being encoded, and is cut
// back to that only once it holds two.
constexpr size_t HISTORY_LIMIT = 2 * size_t(WINDOW_SIZE);

struct Block {
    bool audio;
    uint32_t channels;
    bool realign;
    uint32_t token_begin;  // LZ
    uint32_t token_end;
    uint32_t byte_begin;  // audio: member offsets
    uint32_t byte_end;
    LzHistogram lz;
    AudioHistogram sound;
};

void reset_stream(Rar20Encoder& e) {
    e.history.clear();
    reset_match_finder(e.parser.finder);
    reset_lz_state(e.lz);
    reset_audio_predictor(e.predictor);
    e.costs_set = false;
    reset_table_history(e.table_history);
    e.current = TableSpec{};
    e.has_tables = false;
    e.current_channel = 0;
}

void compact_history(Rar20Encoder& e) {
    if (e.history.size() <= HISTORY_LIMIT) return;
    const size_t drop = (e.history.size() - WINDOW_SIZE) / WINDOW_SIZE * WINDOW_SIZE;
    e.history.erase(e.history.begin(), e.history.begin() + static_cast<ptrdiff_t>(drop));
    rebase_match_finder(e.parser.finder, static_cast<uint32_t>(drop));
}

uint64_t lz_block_cost(const LzHistogram& h) {
    TableSpec spec;
    lz_table_from_histogram(h, spec);
    TableHistory none;
    none.defined = 0;
    return lz_data_bits(h, spec) + table_block_bits(spec, none);
}

uint64_t audio_block_cost(const AudioHistogram& h) {
    TableSpec spec;
    audio_table_from_histogram(h, spec);
    TableHistory none;
    none.defined = 0;
    return audio_data_bits(h, spec) + table_block_bits(spec, none);
}

void add_audio_histogram(AudioHistogram& to, const AudioHistogram& from) {
    for (uint32_t c = 0; c < to.channels; ++c)
        for (uint32_t s = 0; s < AUDIO_ALPHABET; ++s)
            to.counts[c][s] += from.counts[c][s];
}

// Decides one segment: LZ tokens (appended to e.tokens) or audio deltas (into e.deltas).
// `channel` is the decoder's audio channel at the segment's start and is moved on.
void plan_segment(Rar20Encoder& e, uint32_t member_start, uint32_t begin, uint32_t end,
                  uint32_t& channel) {
    const uint8_t* data = e.history.data();
    const uint32_t data_size = static_cast<uint32_t>(e.history.size());
    const uint32_t abs_begin = member_start + begin;
    const uint32_t abs_end = member_start + end;
    const uint32_t length = end - begin;

    EncoderSegment seg{begin, end, false, 1, false, static_cast<uint32_t>(e.tokens.size()), 0};

    uint32_t candidates = 0;
    if (e.settings.audio == AudioMode::ON) {
        candidates = (1u << MAX_AUDIO_CHANNELS) - 1;
    } else if (e.settings.audio == AudioMode::AUTO) {
        candidates = audio_channel_candidates(data + abs_begin, length);
    }

    uint64_t audio_bits = UINT64_MAX;
    uint64_t audio_data = 0;
    uint32_t audio_channels = 0;
    AudioPredictor audio_state{};
    for (uint32_t c = 1; c <= MAX_AUDIO_CHANNELS; ++c) {
        if ((candidates & (1u << (c - 1))) == 0) continue;
        AudioPredictor trial = e.predictor;
        AudioHistogram h;
        std::vector<uint8_t>& out = e.trial_deltas[c - 1];
        out.resize(length);
        // Every audio segment starts on channel 0 (see realign below).
        if (!audio_deltas(trial, c, 0, data + abs_begin, length, out.data(), h)) continue;
        TableSpec spec;
        audio_table_from_histogram(h, spec);
        const uint64_t bits = audio_block_cost(h);
        if (bits < audio_bits) {
            audio_bits = bits;
            audio_data = audio_data_bits(h, spec);
            audio_channels = c;
            audio_state = trial;
        }
    }

    const LzState lz_before = e.lz;
    uint64_t lz_bits = UINT64_MAX;
    LzHistogram lz_hist{};
    if (e.settings.audio != AudioMode::ON) {
        if (!e.costs_set) {
            default_cost_model(e.costs, data + abs_begin, length);
            e.costs_set = true;
        }
        // Where audio mode looks better, the start of the segment is parsed first and the rest
        // only if LZ comes close there.
        uint32_t probe_end = abs_end;
        if (audio_channels != 0 && length > 2 * AUDIO_PROBE_BYTES) {
            probe_end = abs_begin + AUDIO_PROBE_BYTES;
        }
        parse_range(e.parser, e.parse, data, data_size, abs_begin, probe_end, e.lz, e.costs,
                    e.tokens);
        for (size_t k = seg.token_begin; k < e.tokens.size(); ++k)
            add_token(lz_hist, e.tokens[k]);
        bool lz_out = false;
        if (probe_end != abs_end) {
            TableSpec spec;
            lz_table_from_histogram(lz_hist, spec);
            const double lz_rate = double(lz_data_bits(lz_hist, spec)) / AUDIO_PROBE_BYTES;
            const double audio_rate = double(audio_data) / length;
            lz_out = lz_rate > AUDIO_PROBE_MARGIN * audio_rate;
            if (!lz_out) {
                const size_t from = e.tokens.size();
                parse_range(e.parser, e.parse, data, data_size, probe_end, abs_end, e.lz, e.costs,
                            e.tokens);
                for (size_t k = from; k < e.tokens.size(); ++k)
                    add_token(lz_hist, e.tokens[k]);
            }
        }
        if (!lz_out) lz_bits = lz_block_cost(lz_hist);
    }

    if (audio_channels != 0 && audio_bits < lz_bits) {
        e.tokens.resize(seg.token_begin);
        e.lz = lz_before;
        e.predictor = audio_state;
        std::memcpy(e.deltas.data() + begin, e.trial_deltas[audio_channels - 1].data(), length);
        seg.audio = true;
        seg.channels = audio_channels;
        // A new audio table sets the channel back to 0 only when it is beyond the new count.
        seg.realign = channel != 0 && channel < audio_channels;
        channel = length % audio_channels;
    } else {
        cost_model_from_histogram(e.costs, lz_hist);
    }
    insert_positions(e.parser.finder, data, data_size, abs_end);
    seg.token_end = static_cast<uint32_t>(e.tokens.size());
    e.segments.push_back(seg);
}

// Splits the member's segments into blocks.
void split_blocks(const Rar20Encoder& e, std::vector<Block>& blocks) {
    size_t s = 0;
    while (s < e.segments.size()) {
        // A run: segments of one mode and channel count, a realign only at its start.
        size_t t = s + 1;
        while (t < e.segments.size() && e.segments[t].audio == e.segments[s].audio &&
               e.segments[t].channels == e.segments[s].channels && !e.segments[t].realign)
            ++t;
        const EncoderSegment& first = e.segments[s];
        const EncoderSegment& last = e.segments[t - 1];

        bool open = false;
        Block block{};
        uint64_t block_cost = 0;
        auto close = [&]() {
            if (open) blocks.push_back(block);
            open = false;
        };
        bool realign = first.realign;
        if (!first.audio) {
            for (uint32_t k = first.token_begin; k < last.token_end; k += LZ_CHUNK_TOKENS) {
                const uint32_t k_end = std::min(last.token_end, k + LZ_CHUNK_TOKENS);
                LzHistogram chunk{};
                for (uint32_t i = k; i < k_end; ++i)
                    add_token(chunk, e.tokens[i]);
                const uint64_t chunk_cost = lz_block_cost(chunk);
                if (open) {
                    LzHistogram merged = block.lz;
                    add_histogram(merged, chunk);
                    const uint64_t merged_cost = lz_block_cost(merged);
                    if (merged_cost <= block_cost + chunk_cost) {
                        block.lz = merged;
                        block.token_end = k_end;
                        block_cost = merged_cost;
                        continue;
                    }
                    close();
                }
                block = Block{};
                block.audio = false;
                block.channels = 1;
                block.token_begin = k;
                block.token_end = k_end;
                block.lz = chunk;
                block_cost = chunk_cost;
                open = true;
            }
        } else {
            const uint32_t channels = first.channels;
            for (uint32_t b = first.begin; b < last.end; b += AUDIO_CHUNK_BYTES) {
                const uint32_t b_end = std::min(last.end, b + AUDIO_CHUNK_BYTES);
                AudioHistogram chunk;
                chunk.channels = channels;
                std::memset(chunk.counts, 0, sizeof(chunk.counts));
                for (uint32_t i = b; i < b_end; ++i)
                    ++chunk.counts[(i - first.begin) % channels][e.deltas[i]];
                const uint64_t chunk_cost = audio_block_cost(chunk);
                if (open) {
                    AudioHistogram merged = block.sound;
                    add_audio_histogram(merged, chunk);
                    const uint64_t merged_cost = audio_block_cost(merged);
                    if (merged_cost <= block_cost + chunk_cost) {
                        block.sound = merged;
                        block.byte_end = b_end;
                        block_cost = merged_cost;
                        continue;
                    }
                    close();
                }
                block = Block{};
                block.audio = true;
                block.channels = channels;
                block.realign = realign;
                realign = false;
                block.byte_begin = b;
                block.byte_end = b_end;
                block.sound = chunk;
                block_cost = chunk_cost;
                open = true;
            }
        }
        close();
        s = t;
    }
}

// The table symbol's code in the decoder's current tables (the switch to a new block).
void put_table_symbol(Rar20Encoder& e, BitWriter& w) {
    uint32_t index = SYMBOL_TABLE_BLOCK;
    if (e.current.audio) index = AUDIO_ALPHABET * e.current_channel + AUDIO_SYMBOL_TABLE_BLOCK;
    put_bits(w, e.current_codes[index], e.current.lengths[index]);
}

void put_table(Rar20Encoder& e, BitWriter& w, const TableSpec& spec, bool in_previous) {
    const bool as_changes = write_table_block(w, spec, e.table_history);
    e.current = spec;
    table_codes(e.current, e.current_codes);
    e.has_tables = true;
    if (spec.audio && e.current_channel >= spec.channels) e.current_channel = 0;
    if (e.table_log != nullptr) {
        WrittenTable t;
        t.member = in_previous ? e.members_encoded - 1 : e.members_encoded;
        t.end_bit = bit_count(w);
        t.audio = spec.audio;
        t.channels = spec.channels;
        t.as_changes = as_changes;
        t.lengths.assign(spec.lengths, spec.lengths + spec.count);
        e.table_log->push_back(std::move(t));
    }
}

void put_token(BitWriter& w, const Rar20Encoder& e, const Token& t) {
    const uint8_t* lengths = e.current.lengths;
    const uint16_t* codes = e.current_codes;
    put_bits(w, codes[t.symbol], lengths[t.symbol]);
    if (t.symbol <= SYMBOL_REPEAT_LAST) return;
    if (t.symbol < SYMBOL_SHORT_MATCH) {
        const uint32_t r = MAIN_ALPHABET + DISTANCE_ALPHABET + t.slot;
        put_bits(w, codes[r], lengths[r]);
        put_bits(w, t.length_extra, LENGTH_BITS[t.slot]);
        return;
    }
    if (t.symbol < SYMBOL_TABLE_BLOCK) {
        put_bits(w, t.distance_extra, SHORT_DIST_BITS[t.symbol - SYMBOL_SHORT_MATCH]);
        return;
    }
    put_bits(w, t.length_extra, LENGTH_BITS[t.symbol - SYMBOL_LONG_MATCH]);
    const uint32_t d = MAIN_ALPHABET + t.slot;
    put_bits(w, codes[d], lengths[d]);
    put_bits(w, t.distance_extra, DIST_BITS[t.slot]);
}

// Whether the first block of a solid continuation is cheaper with the tables it inherits.
bool keep_inherited_tables(const Rar20Encoder& e, const Block& b, const TableSpec& fresh) {
    if (!e.has_tables || b.realign || e.current.audio != b.audio) return false;
    uint64_t keep_bits;
    uint64_t new_bits;
    uint32_t switch_index = SYMBOL_TABLE_BLOCK;
    if (b.audio) {
        if (e.current.channels != b.channels || !audio_table_covers(b.sound, e.current))
            return false;
        keep_bits = audio_data_bits(b.sound, e.current);
        new_bits = audio_data_bits(b.sound, fresh);
        switch_index = AUDIO_ALPHABET * e.current_channel + AUDIO_SYMBOL_TABLE_BLOCK;
    } else {
        if (!lz_table_covers(b.lz, e.current)) return false;
        keep_bits = lz_data_bits(b.lz, e.current);
        new_bits = lz_data_bits(b.lz, fresh);
    }
    new_bits += table_block_bits(fresh, e.table_history) + e.current.lengths[switch_index];
    return keep_bits <= new_bits;
}

}  // namespace

ParseSettings parse_settings_for_level(uint32_t level) {
    switch (level) {
        case 1:
            return ParseSettings{ParseKind::GREEDY, 4, 24, 0, 1};
        case 2:
            return ParseSettings{ParseKind::LAZY, 12, 48, 16, 1};
        case 3:
            return ParseSettings{ParseKind::LAZY, 32, 96, 32, 1};
        case 4:
            return ParseSettings{ParseKind::OPTIMAL, 32, 128, 0, 1};
        default:
            return ParseSettings{ParseKind::OPTIMAL, 128, MAX_MATCH_LENGTH, 0, 2};
    }
}

void init_rar20_encoder(Rar20Encoder& e, const EncoderSettings& settings) {
    e.settings = settings;
    e.settings.level = std::clamp<uint32_t>(settings.level, 1, 5);
    e.parse = parse_settings_for_level(e.settings.level);
    e.members_encoded = 0;
    e.table_log = nullptr;
    reset_stream(e);
}

void encode_rar20_member(Rar20Encoder& e, const uint8_t* data, uint32_t size,
                         bool solid_continuation, BitWriter* previous, BitWriter& out) {
    if (!solid_continuation) {
        reset_stream(e);
        previous = nullptr;
    }
    compact_history(e);
    const uint32_t member_start = static_cast<uint32_t>(e.history.size());
    e.history.insert(e.history.end(), data, data + size);

    e.tokens.clear();
    e.segments.clear();
    e.deltas.resize(size);
    uint32_t channel = e.current_channel;
    for (uint32_t begin = 0; begin < size; begin += SEGMENT_SIZE)
        plan_segment(e, member_start, begin, std::min(size, begin + SEGMENT_SIZE), channel);

    std::vector<Block> blocks;
    split_blocks(e, blocks);

    bool first = true;
    for (const Block& b : blocks) {
        TableSpec spec;
        if (b.audio) {
            audio_table_from_histogram(b.sound, spec);
        } else {
            lz_table_from_histogram(b.lz, spec);
        }
        const bool keep = first && solid_continuation && keep_inherited_tables(e, b, spec);
        if (!keep) {
            if (e.has_tables) {
                // The decoder reads one switch at a member's end: a realignment's second table
                // goes at the start of the member itself.
                bool in_previous = first && previous != nullptr;
                BitWriter* w = in_previous ? previous : &out;
                put_table_symbol(e, *w);
                if (b.realign) {
                    TableSpec realign;
                    realign_table(realign);
                    put_table(e, *w, realign, in_previous);
                    in_previous = false;
                    w = &out;
                    put_table_symbol(e, *w);
                }
                put_table(e, *w, spec, in_previous);
            } else {
                put_table(e, out, spec, false);
            }
        }
        if (b.audio) {
            for (uint32_t i = b.byte_begin; i < b.byte_end; ++i) {
                const uint32_t index = AUDIO_ALPHABET * e.current_channel + e.deltas[i];
                put_bits(out, e.current_codes[index], e.current.lengths[index]);
                if (++e.current_channel == b.channels) e.current_channel = 0;
            }
        } else {
            for (uint32_t k = b.token_begin; k < b.token_end; ++k)
                put_token(out, e, e.tokens[k]);
        }
        first = false;
    }
    if (!solid_continuation && blocks.empty()) {
        // A member that starts a stream begins with a table block even when it is empty.
        TableSpec spec;
        LzHistogram none{};
        lz_table_from_histogram(none, spec);
        put_table(e, out, spec, false);
    }
    ++e.members_encoded;
}

void save_encoder_checkpoint(Rar20Encoder& e, EncoderCheckpoint& c) {
    compact_history(e);
    c.history_size = e.history.size();
    c.inserted = e.parser.finder.inserted;
    c.lz = e.lz;
    c.predictor = e.predictor;
    c.costs = e.costs;
    c.costs_set = e.costs_set;
    c.table_history = e.table_history;
    c.current = e.current;
    c.has_tables = e.has_tables;
    c.current_channel = e.current_channel;
    c.members_encoded = e.members_encoded;
    c.table_log_size = e.table_log != nullptr ? e.table_log->size() : 0;
}

void restore_encoder_checkpoint(Rar20Encoder& e, const EncoderCheckpoint& c) {
    if (e.history.size() < c.history_size) {
        // The member undone started a new stream: what it replaced is not needed again, since
        // the next member starts a new stream too.
        reset_stream(e);
        e.members_encoded = c.members_encoded;
        if (e.table_log != nullptr) e.table_log->resize(c.table_log_size);
        return;
    }
    e.history.resize(c.history_size);
    e.parser.finder.inserted = c.inserted;
    e.lz = c.lz;
    e.predictor = c.predictor;
    e.costs = c.costs;
    e.costs_set = c.costs_set;
    e.table_history = c.table_history;
    e.current = c.current;
    table_codes(e.current, e.current_codes);
    e.has_tables = c.has_tables;
    e.current_channel = c.current_channel;
    e.members_encoded = c.members_encoded;
    if (e.table_log != nullptr) e.table_log->resize(c.table_log_size);
}

}  // namespace vorlune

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
#include <type_traits>

#include "archive/writer/audio_coder.h"
#include "archive/writer/huffman_code.h"

namespace vorlune {
namespace {

constexpr uint32_t SEGMENT_SIZE = 12 * 4096;
// Pieces of a member are whole segments, so that they too start on audio channel 0.
constexpr uint32_t PIECE_SIZE = 64 * SEGMENT_SIZE;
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
    uint32_t begin;  // LZ: indices into the tokens; audio: offsets in the member
    uint32_t end;
    LzHistogram lz;
    AudioHistogram sound;
};

// `size`: the stream's length when no member will continue it.
void reset_stream(Rar20Encoder& e, uint32_t size) {
    e.history.clear();
    e.history_dropped = 0;
    ++e.streams_started;
    reset_match_finder(e.parser.finder, e.parse.kind == ParseKind::GREEDY,
                       e.parse.kind == ParseKind::OPTIMAL ? e.parse.max_chain : 0,
                       e.settings.solid ? NO_POSITION : size);
    reset_lz_state(e.stream.lz);
    reset_audio_predictor(e.stream.predictor);
    e.stream.costs_set = false;
    e.stream.poor_lz = false;
    reset_table_history(e.stream.table_history);
    e.stream.current = TableSpec{};
    e.stream.has_tables = false;
    e.stream.current_channel = 0;
}

void compact_history(Rar20Encoder& e) {
    if (e.history.size() <= HISTORY_LIMIT) return;
    const size_t drop = (e.history.size() - WINDOW_SIZE) / WINDOW_SIZE * WINDOW_SIZE;
    e.history.erase(e.history.begin(), e.history.begin() + static_cast<ptrdiff_t>(drop));
    e.history_dropped += drop;
    rebase_match_finder(e.parser.finder, static_cast<uint32_t>(drop));
}

// Bits of a block with the counts `h`: its table block (sent absolute, estimated) and its
// symbols.
template <typename Histogram, typename TableOf, typename DataBits>
uint64_t block_cost(const Histogram& h, TableOf table_of, DataBits data_bits) {
    TableSpec spec;
    table_of(h, spec);
    return data_bits(h, spec) + table_block_estimate(spec);
}

uint64_t lz_block_cost(const LzHistogram& h) {
    return block_cost(h, lz_table_estimate, lz_data_bits);
}

uint64_t audio_block_cost(const AudioHistogram& h) {
    return block_cost(h, audio_table_estimate, audio_data_bits);
}

void add_audio_histogram(AudioHistogram& to, const AudioHistogram& from) {
    for (uint32_t c = 0; c < to.channels; ++c)
        for (uint32_t s = 0; s < AUDIO_ALPHABET; ++s)
            to.counts[c][s] += from.counts[c][s];
}

// The fastest level searches less where the last LZ segment came out above this many tenths
// of a bit per byte: executables and the like, where a third of the chain finds nearly all a
// full one does (0.6 % larger on /usr/bin/bash, still 1.3 % below deflate), while text, where
// the deeper search pays, keeps it. A stream's first segment always gets the full search, so
// a member of one segment (most texts) packs as it did.
constexpr uint32_t POOR_LZ_BITS_PER_BYTE = 32;
constexpr ParseSettings POOR_LZ_SETTINGS{ParseKind::GREEDY, 8, 32, 8, 1};

// Whether the tokens counted in `h`, priced by `costs` (made from them), take more than
// `tenths` / 10 bits per byte of the `length` bytes they cover.
bool lz_bits_per_byte_above(const CostModel& costs, const LzHistogram& h, uint32_t length,
                            uint32_t tenths) {
    uint64_t scaled = 0;  // in 1 / COST_SCALE bits
    for (uint32_t i = 0; i < MAIN_ALPHABET; ++i)
        scaled += uint64_t(h.main[i]) * costs.main[i];
    for (uint32_t i = 0; i < DISTANCE_ALPHABET; ++i)
        scaled += uint64_t(h.distance[i]) * costs.distance[i];
    for (uint32_t i = 0; i < REPEAT_ALPHABET; ++i)
        scaled += uint64_t(h.repeat[i]) * costs.repeat[i];
    const uint64_t bits = scaled / COST_SCALE + h.extra_bits;
    return bits * 10 > uint64_t(tenths) * length;
}

// Tokens a block grows by while the block split looks for its end.
uint32_t lz_chunk_tokens(const Rar20Encoder& e) {
    // The fastest level looks for block ends less often.
    return e.settings.level == 1 ? 4 * LZ_CHUNK_TOKENS : LZ_CHUNK_TOKENS;
}

// Adds the tokens from `from` on, of the segment whose tokens start at `base`, to `h`. With
// `keep_chunks` (a piece of one segment) they are also counted chunk by chunk into
// e.chunk_counts, so that the block split need not count them again; a segment of one chunk
// (every small member) needs no chunks, its block being the segment.
void count_segment_tokens(Rar20Encoder& e, size_t base, size_t from, bool keep_chunks,
                          LzHistogram& h) {
    const Token* tokens = e.tokens.data();
    const size_t to = e.tokens.size();
    const size_t chunk = lz_chunk_tokens(e);
    if (!keep_chunks || (e.chunk_counts.empty() && to - base <= chunk)) {
        add_tokens(h, tokens + from, tokens + to);
        return;
    }
    // Until now the segment's tokens fitted in one chunk, counted in `h` alone.
    if (e.chunk_counts.empty()) e.chunk_counts.push_back(h);
    for (size_t k = from; k < to;) {
        const size_t index = (k - base) / chunk;
        if (index == e.chunk_counts.size()) e.chunk_counts.push_back(LzHistogram{});
        const size_t stop = std::min(to, base + (index + 1) * chunk);
        add_tokens(e.chunk_counts[index], tokens + k, tokens + stop);
        k = stop;
    }
    h = e.chunk_counts[0];
    for (size_t i = 1; i < e.chunk_counts.size(); ++i)
        add_histogram(h, e.chunk_counts[i]);
}

// Decides one segment: LZ tokens (appended to e.tokens) or audio deltas (into e.deltas).
// `channel` is the decoder's audio channel at the segment's start and is moved on. Without
// `stream_goes_on` (the stream's last segment) nothing is prepared for a segment after it.
// `keep_chunks`: see count_segment_tokens.
// Out of line, as split_blocks is: inlined into one frame, their histograms and tables (40 KiB)
// lay one under the other with the table planner's frame below them all, 80 KiB of stack that
// every process faults in a page at a time, whatever the member's size.
[[gnu::noinline]] void plan_segment(Rar20Encoder& e, uint32_t member_start, uint32_t begin,
                                    uint32_t end, uint32_t& channel, bool stream_goes_on,
                                    bool keep_chunks) {
    const uint8_t* data = e.source;
    const uint32_t data_size = e.source_size;
    const uint32_t abs_begin = member_start + begin;
    const uint32_t abs_end = member_start + end;
    const uint32_t length = end - begin;

    EncoderSegment seg{begin, end, false, 1, false, static_cast<uint32_t>(e.tokens.size()), 0, {}};

    uint32_t candidates = 0;
    if (e.settings.audio == AudioMode::ON) {
        candidates = (1u << MAX_AUDIO_CHANNELS) - 1;
    } else if (e.settings.audio == AudioMode::AUTO) {
        candidates = audio_channel_candidates(data + abs_begin, length, true);
    }

    uint64_t audio_bits = UINT64_MAX;
    uint64_t audio_data = 0;
    uint32_t audio_channels = 0;
    AudioPredictor audio_state{};
    for (uint32_t c = 1; c <= MAX_AUDIO_CHANNELS; ++c) {
        if ((candidates & (1u << (c - 1))) == 0) continue;
        AudioPredictor trial = e.stream.predictor;
        AudioHistogram h;
        std::vector<uint8_t>& out = e.trial_deltas[c - 1];
        out.resize(length);
        // Every audio segment starts on channel 0 (see realign below).
        audio_deltas(trial, c, 0, data + abs_begin, length, out.data(), h);
        TableSpec spec;
        audio_table_estimate(h, spec);
        const uint64_t bits = audio_block_cost(h);
        if (bits < audio_bits) {
            audio_bits = bits;
            audio_data = audio_data_bits(h, spec);
            audio_channels = c;
            audio_state = trial;
        }
    }

    const LzState lz_before = e.stream.lz;
    uint64_t lz_bits = UINT64_MAX;
    LzHistogram lz_hist{};
    if (e.settings.audio != AudioMode::ON) {
        // The stream's first LZ segment has only guessed costs: the optimal parse runs again
        // there with the statistics of its first run (guessed_passes runs in all where the
        // segment is the whole stream; two where the next segment starts from its statistics).
        ParseSettings parse = e.parse;
        if (e.settings.level == 1 && e.stream.poor_lz) parse = POOR_LZ_SETTINGS;
        if (!e.stream.costs_set) {
            default_cost_model(e.stream.costs, data + abs_begin, length);
            e.stream.costs_set = true;
            if (parse.kind == ParseKind::OPTIMAL)
                parse.passes = std::max(parse.passes, stream_goes_on ? 2u : parse.guessed_passes);
        }
        // Where audio mode looks better, the start of the segment is parsed first and the rest
        // only if LZ comes close there.
        uint32_t probe_end = abs_end;
        if (audio_channels != 0 && length > 2 * AUDIO_PROBE_BYTES) {
            probe_end = abs_begin + AUDIO_PROBE_BYTES;
        }
        parse_range(e.parser, parse, data, data_size, abs_begin, probe_end, e.stream.lz,
                    e.stream.costs, e.tokens);
        count_segment_tokens(e, seg.token_begin, seg.token_begin, keep_chunks, lz_hist);
        bool lz_out = false;
        if (probe_end != abs_end) {
            TableSpec spec;
            lz_table_estimate(lz_hist, spec);
            const double lz_rate = double(lz_data_bits(lz_hist, spec)) / AUDIO_PROBE_BYTES;
            const double audio_rate = double(audio_data) / length;
            lz_out = lz_rate > AUDIO_PROBE_MARGIN * audio_rate;
            if (!lz_out) {
                const size_t from = e.tokens.size();
                parse_range(e.parser, parse, data, data_size, probe_end, abs_end, e.stream.lz,
                            e.stream.costs, e.tokens);
                count_segment_tokens(e, seg.token_begin, from, keep_chunks, lz_hist);
            }
        }
        // Priced only to be held against audio mode.
        if (!lz_out && audio_channels != 0) lz_bits = lz_block_cost(lz_hist);
    }

    if (audio_channels != 0 && audio_bits < lz_bits) {
        e.tokens.resize(seg.token_begin);
        e.stream.lz = lz_before;
        e.stream.predictor = audio_state;
        std::memcpy(e.deltas.get() + begin, e.trial_deltas[audio_channels - 1].data(), length);
        seg.audio = true;
        seg.channels = audio_channels;
        // A new audio table sets the channel back to 0 only when it is beyond the new count.
        seg.realign = channel != 0 && channel < audio_channels;
        channel = length % audio_channels;
        // Sound is seldom matched later: its positions stay out of the match finder.
        if (stream_goes_on) skip_positions(e.parser.finder, abs_end);
    } else if (stream_goes_on) {
        cost_model_from_histogram(e.stream.costs, lz_hist);
        e.stream.poor_lz =
            lz_bits_per_byte_above(e.stream.costs, lz_hist, length, POOR_LZ_BITS_PER_BYTE);
        insert_positions(e.parser.finder, data, data_size, abs_end);
    }
    if (!seg.audio) seg.lz = lz_hist;
    seg.token_end = static_cast<uint32_t>(e.tokens.size());
    e.segments.push_back(seg);
}

// Grows blocks over [begin, end) chunk by chunk for as long as one table for both costs no
// more than two tables would. `count(from, to)` gives a chunk's histogram, `cost` prices one
// with its table block, `merge(into, from)` adds one to another, and `emit(from, to,
// histogram)` takes each finished block, in order.
template <typename Histogram, typename Count, typename Cost, typename Merge, typename Emit>
void grow_blocks(uint32_t begin, uint32_t end, uint32_t chunk_size, Count&& count, Cost&& cost,
                 Merge&& merge, Emit&& emit) {
    bool open = false;
    Histogram block{};
    uint32_t block_begin = 0;
    uint32_t block_end = 0;
    uint64_t block_cost = 0;
    for (uint32_t k = begin; k < end; k += chunk_size) {
        const uint32_t k_end = std::min(end, k + chunk_size);
        const Histogram chunk = count(k, k_end);
        // A run of one chunk (every small member) is one block whatever it costs.
        if (!open && k_end == end) {
            emit(k, k_end, chunk);
            return;
        }
        const uint64_t chunk_cost = cost(chunk);
        if (open) {
            Histogram merged = block;
            merge(merged, chunk);
            const uint64_t merged_cost = cost(merged);
            if (merged_cost <= block_cost + chunk_cost) {
                block = merged;
                block_end = k_end;
                block_cost = merged_cost;
                continue;
            }
            emit(block_begin, block_end, block);
        }
        block = chunk;
        block_begin = k;
        block_end = k_end;
        block_cost = chunk_cost;
        open = true;
    }
    if (open) emit(block_begin, block_end, block);
}

// Splits the member's segments into blocks.
[[gnu::noinline]] void split_blocks(const Rar20Encoder& e, std::vector<Block>& blocks) {
    // The fastest level looks for block ends less often.
    const uint32_t chunk_scale = e.settings.level == 1 ? 4 : 1;
    size_t s = 0;
    while (s < e.segments.size()) {
        // A run: segments of one mode and channel count, a realign only at its start.
        size_t t = s + 1;
        while (t < e.segments.size() && e.segments[t].audio == e.segments[s].audio &&
               e.segments[t].channels == e.segments[s].channels && !e.segments[t].realign)
            ++t;
        const EncoderSegment& first = e.segments[s];
        const EncoderSegment& last = e.segments[t - 1];

        bool realign = first.realign;  // the run's first block brings the channel back
        auto emit = [&](uint32_t from, uint32_t to, const auto& histogram) {
            Block b{};
            b.audio = first.audio;
            b.channels = first.channels;
            b.realign = realign;
            realign = false;
            b.begin = from;
            b.end = to;
            if constexpr (std::is_same_v<std::decay_t<decltype(histogram)>, LzHistogram>) {
                b.lz = histogram;
            } else {
                b.sound = histogram;
            }
            blocks.push_back(b);
        };
        if (!first.audio) {
            const uint32_t chunk = lz_chunk_tokens(e);
            // The chunks of a piece of one segment are counted already.
            const bool counted = e.segments.size() == 1 && !e.chunk_counts.empty();
            auto count = [&e, &first, chunk, counted](uint32_t from, uint32_t to) {
                if (counted) return e.chunk_counts[(from - first.token_begin) / chunk];
                LzHistogram h{};
                add_tokens(h, e.tokens.data() + from, e.tokens.data() + to);
                return h;
            };
            // A run of one segment within a chunk (every small member) is one block, counted
            // already.
            if (t == s + 1 && first.token_end - first.token_begin <= chunk) {
                emit(first.token_begin, first.token_end, first.lz);
                s = t;
                continue;
            }
            grow_blocks<LzHistogram>(first.token_begin, last.token_end, chunk, count, lz_block_cost,
                                     add_histogram, emit);
        } else {
            const uint32_t channels = first.channels;
            auto count = [&e, &first, channels](uint32_t from, uint32_t to) {
                AudioHistogram h;
                h.channels = channels;
                std::memset(h.counts, 0, sizeof(h.counts));
                uint32_t c = (from - first.begin) % channels;
                for (uint32_t i = from; i < to; ++i) {
                    ++h.counts[c][e.deltas[i]];
                    if (++c == channels) c = 0;
                }
                return h;
            };
            grow_blocks<AudioHistogram>(first.begin, last.end, chunk_scale * AUDIO_CHUNK_BYTES,
                                        count, audio_block_cost, add_audio_histogram, emit);
        }
        s = t;
    }
}

// Extra bits that always follow a symbol of the LZ tables, by its offset in them.
struct TableExtraBits {
    uint8_t bits[LZ_TABLE_LENGTHS];
};
constexpr TableExtraBits make_table_extra_bits() {
    TableExtraBits t{};
    for (uint32_t k = 0; k < SHORT_MATCH_SYMBOLS; ++k)
        t.bits[SYMBOL_SHORT_MATCH + k] = SHORT_DIST_BITS[k];
    for (uint32_t k = 0; k < LONG_MATCH_SYMBOLS; ++k)
        t.bits[SYMBOL_LONG_MATCH + k] = LENGTH_BITS[k];
    for (uint32_t k = 0; k < DISTANCE_ALPHABET; ++k)
        t.bits[MAIN_ALPHABET + k] = DIST_BITS[k];
    for (uint32_t k = 0; k < REPEAT_ALPHABET; ++k)
        t.bits[MAIN_ALPHABET + DISTANCE_ALPHABET + k] = LENGTH_BITS[k];
    return t;
}
inline constexpr TableExtraBits TABLE_EXTRA_BITS = make_table_extra_bits();
inline constexpr uint8_t NO_EXTRA_BITS[AUDIO_ALPHABET] = {};

// The canonical codes of one alphabet (as canonical_codes numbers them), each with room for
// the extra bits after it.
void emit_codes_of(const uint8_t* lengths, uint32_t n, const uint8_t* extra,
                   Rar20Encoder::EmitCode* out) {
    uint32_t next[16];
    first_canonical_codes(lengths, n, next);
    for (uint32_t s = 0; s < n; ++s) {
        const uint32_t l = lengths[s] & 15;
        const uint32_t x = extra[s];
        out[s] = {next[l]++ << x, l + x};
    }
}

// The codes of the decoder's current tables as the symbol loops write them.
void set_current_codes(Rar20Encoder& e) {
    const TableSpec& t = e.stream.current;
    if (t.audio) {
        for (uint32_t c = 0; c < t.channels; ++c)
            emit_codes_of(t.lengths + AUDIO_ALPHABET * c, AUDIO_ALPHABET, NO_EXTRA_BITS,
                          e.emit_codes + AUDIO_ALPHABET * c);
        return;
    }
    uint32_t at = 0;
    for (const uint32_t n : {MAIN_ALPHABET, DISTANCE_ALPHABET, REPEAT_ALPHABET}) {
        emit_codes_of(t.lengths + at, n, TABLE_EXTRA_BITS.bits + at, e.emit_codes + at);
        at += n;
    }
}

// The table symbol's code in the decoder's current tables (the switch to a new block).
void put_table_symbol(Rar20Encoder& e, BitWriter& w) {
    uint32_t index = SYMBOL_TABLE_BLOCK;
    if (e.stream.current.audio)
        index = AUDIO_ALPHABET * e.stream.current_channel + AUDIO_SYMBOL_TABLE_BLOCK;
    put_bits(w, e.emit_codes[index].bits, e.emit_codes[index].length);
}

void put_table(Rar20Encoder& e, BitWriter& w, const TableSpec& spec, bool in_previous) {
    const bool as_changes = write_table_block(w, spec, e.stream.table_history);
    e.stream.current = spec;
    set_current_codes(e);
    e.stream.has_tables = true;
    if (spec.audio && e.stream.current_channel >= spec.channels) e.stream.current_channel = 0;
    if (e.table_log != nullptr) {
        WrittenTable t;
        t.member = in_previous ? e.stream.members_encoded - 1 : e.stream.members_encoded;
        t.end_bit = bit_count(w);
        t.audio = spec.audio;
        t.channels = spec.channels;
        t.as_changes = as_changes;
        t.lengths.assign(spec.lengths, spec.lengths + spec.count);
        e.table_log->push_back(std::move(t));
    }
}

// Audio deltas are written in runs of this many.
constexpr uint32_t AUDIO_RUN_SYMBOLS = 4096;

// A long match, the longest token: its code and length bits, the distance code and its bits.
constexpr uint32_t MAX_TOKEN_BITS = 2 * MAX_CODE_LENGTH + 5 + 16;

// One token, one write.
inline void put_token(BitRun& run, const Rar20Encoder::EmitCode* codes, const Token& t) {
    const Rar20Encoder::EmitCode m = codes[t.symbol];
    uint64_t value = m.bits;
    uint32_t count = m.length;
    if (t.symbol > SYMBOL_REPEAT_LAST) {
        if (t.symbol < SYMBOL_SHORT_MATCH) {
            const Rar20Encoder::EmitCode r = codes[MAIN_ALPHABET + DISTANCE_ALPHABET + t.slot];
            value = value << r.length | r.bits | t.length_extra;
            count += r.length;
        } else if (t.symbol < SYMBOL_TABLE_BLOCK) {
            value |= t.distance_extra;
        } else {
            const Rar20Encoder::EmitCode d = codes[MAIN_ALPHABET + t.slot];
            value = (value | t.length_extra) << d.length | d.bits | t.distance_extra;
            count += d.length;
        }
    }
    run_put(run, value, count);
}

// Audio deltas, the channels taking turns from `channel`; gives the channel after them.
// Whole rounds go with the channel count fixed, so that each channel's codes are a constant
// offset and no counter wraps between symbols.
template <uint32_t C>
uint32_t put_audio_rounds(BitRun& to, const Rar20Encoder::EmitCode* codes, const uint8_t* deltas,
                          uint32_t count, uint32_t channel) {
    BitRun run = to;  // in registers: the bytes stored could alias the caller's
    uint32_t i = 0;
    for (; i < count && channel != 0; ++i) {
        const Rar20Encoder::EmitCode c = codes[AUDIO_ALPHABET * channel + deltas[i]];
        run_put(run, c.bits, c.length);
        channel = channel + 1 == C ? 0 : channel + 1;
    }
    for (; i + C <= count; i += C) {
#pragma GCC unroll 4
        for (uint32_t j = 0; j < C; ++j) {
            const Rar20Encoder::EmitCode c = codes[AUDIO_ALPHABET * j + deltas[i + j]];
            run_put(run, c.bits, c.length);
        }
    }
    for (; i < count; ++i, ++channel) {
        const Rar20Encoder::EmitCode c = codes[AUDIO_ALPHABET * channel + deltas[i]];
        run_put(run, c.bits, c.length);
    }
    to = run;
    return channel;
}

uint32_t put_audio_symbols(BitRun& run, const Rar20Encoder::EmitCode* codes, const uint8_t* deltas,
                           uint32_t count, uint32_t channel, uint32_t channels) {
    switch (channels) {
        case 1:
            return put_audio_rounds<1>(run, codes, deltas, count, channel);
        case 2:
            return put_audio_rounds<2>(run, codes, deltas, count, channel);
        case 3:
            return put_audio_rounds<3>(run, codes, deltas, count, channel);
        default:
            return put_audio_rounds<4>(run, codes, deltas, count, channel);
    }
}

// Tokens checked for room one by one only where a group of them might not fit.
constexpr uint32_t TOKEN_GROUP = 64;

// Writes LZ tokens. Out of line: inlined into the member loop, its registers ran short.
[[gnu::noinline]] void put_tokens(const Rar20Encoder& e, BitRun& to, const Token* t,
                                  const Token* end) {
    // A copy of its own, kept in registers: the bytes stored could alias the caller's.
    BitRun run = to;
    const Rar20Encoder::EmitCode* codes = e.emit_codes;
    while (t != end) {
        const Token* stop = end - t > TOKEN_GROUP ? t + TOKEN_GROUP : end;
        // A token moves `at` on by at most 7 bytes (up to 7 bits pending and 51 written).
        if (run.limit - run.at >= (stop - t) * 7 + 8) {
            for (; t != stop; ++t)
                put_token(run, codes, *t);
            continue;
        }
        for (; t != stop; ++t) {
            // Never with the room the block's counts make; should they be wrong, the rest
            // gets room at its longest rather than a write past the end.
            if (!run_has_room(run)) [[unlikely]]
                run = regrow_bit_run(run, uint64_t(end - t) * MAX_TOKEN_BITS);
            put_token(run, codes, *t);
        }
    }
    to = run;
}

// Whether the first block of a solid continuation is cheaper with the tables it inherits.
bool keep_inherited_tables(const Rar20Encoder& e, const Block& b, const TableSpec& fresh) {
    if (!e.stream.has_tables || b.realign || e.stream.current.audio != b.audio) return false;
    uint64_t keep_bits;
    uint64_t new_bits;
    uint32_t switch_index = SYMBOL_TABLE_BLOCK;
    if (b.audio) {
        if (e.stream.current.channels != b.channels ||
            !audio_table_covers(b.sound, e.stream.current))
            return false;
        keep_bits = audio_data_bits(b.sound, e.stream.current);
        new_bits = audio_data_bits(b.sound, fresh);
        switch_index = AUDIO_ALPHABET * e.stream.current_channel + AUDIO_SYMBOL_TABLE_BLOCK;
    } else {
        if (!lz_table_covers(b.lz, e.stream.current)) return false;
        keep_bits = lz_data_bits(b.lz, e.stream.current);
        new_bits = lz_data_bits(b.lz, fresh);
    }
    new_bits +=
        table_block_bits(fresh, e.stream.table_history) + e.stream.current.lengths[switch_index];
    return keep_bits <= new_bits;
}

}  // namespace

ParseSettings parse_settings_for_level(uint32_t level) {
    switch (level) {
        case 1:
            return ParseSettings{ParseKind::GREEDY, 24, 48, 12, 1, /*lookahead_chain=*/16};
        case 2:
            return ParseSettings{ParseKind::LAZY, 12, 48, 16, 1};
        case 3:
            return ParseSettings{ParseKind::LAZY, 32, 96, 32, 1};
        case 4:
            return ParseSettings{ParseKind::OPTIMAL, 16, 48, 0, 1};
        default:
            return ParseSettings{ParseKind::OPTIMAL, 32, 64, 0, 1, 0, /*guessed_passes=*/3};
    }
}

void init_rar20_encoder(Rar20Encoder& e, const EncoderSettings& settings) {
    e.settings = settings;
    e.settings.level = std::clamp<uint32_t>(settings.level, 1, 5);
    e.parse = parse_settings_for_level(e.settings.level);
    e.stream.members_encoded = 0;
    e.table_log = nullptr;
    e.streams_started = 0;
    e.source = nullptr;
    e.source_size = 0;
    e.deltas.reset();
    e.deltas_size = 0;
    // Every member of an archive that is not solid starts its own stream, sized to it.
    reset_stream(e, 0);
}

namespace {

// Encodes one piece of a member: plans its segments, splits them into blocks and writes them.
// `first` when the piece starts the member (its first block may keep the tables it inherits or
// have its table switch written into `previous`), `last` when it ends it.
void encode_piece(Rar20Encoder& e, const uint8_t* member_data, const uint8_t* data, uint32_t size,
                  bool first, bool last, bool solid_continuation, BitWriter* previous,
                  BitWriter& out) {
    uint32_t piece_start;
    if (e.settings.solid) {
        compact_history(e);
        piece_start = static_cast<uint32_t>(e.history.size());
        e.history.insert(e.history.end(), data, data + size);
        e.source = e.history.data();
        e.source_size = static_cast<uint32_t>(e.history.size());
    } else {
        // The pieces of a member lie one after another in the caller's bytes already.
        piece_start = static_cast<uint32_t>(data - member_data);
        e.source = member_data;
        e.source_size = piece_start + size;
    }

    e.tokens.clear();
    // Every token takes at least one byte: the tokens never move while they are added. Room
    // for a whole piece once a member needs more than a segment, so that one buffer, its pages
    // touched once, serves every larger member after it.
    if (e.tokens.capacity() < size) e.tokens.reserve(size > SEGMENT_SIZE ? PIECE_SIZE : size);
    e.segments.clear();
    e.chunk_counts.clear();
    if (e.deltas_size < size) {
        e.deltas.reset(new uint8_t[size]);
        e.deltas_size = size;
    }
    uint32_t channel = e.stream.current_channel;
    for (uint32_t begin = 0; begin < size; begin += SEGMENT_SIZE) {
        const uint32_t end = std::min(size, begin + SEGMENT_SIZE);
        // A member that is not solid ends its stream.
        const bool goes_on = e.settings.solid || !last || end != size;
        plan_segment(e, piece_start, begin, end, channel, goes_on, size <= SEGMENT_SIZE);
    }

    std::vector<Block> blocks;
    split_blocks(e, blocks);

    for (const Block& b : blocks) {
        TableSpec spec;
        if (b.audio) {
            audio_table_from_histogram(b.sound, spec);
        } else {
            lz_table_from_histogram(b.lz, spec);
        }
        const bool keep = first && solid_continuation && keep_inherited_tables(e, b, spec);
        if (!keep) {
            if (e.stream.has_tables) {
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
            // Runs of a bounded number of deltas, room made for the longest codes.
            uint32_t channel = e.stream.current_channel;
            for (uint32_t i = b.begin; i < b.end;) {
                const uint32_t run_end = std::min(b.end, i + AUDIO_RUN_SYMBOLS);
                BitRun run = open_bit_run(out, uint64_t(run_end - i) * MAX_CODE_LENGTH);
                channel = put_audio_symbols(run, e.emit_codes, e.deltas.get() + i, run_end - i,
                                            channel, b.channels);
                close_bit_run(run);
                i = run_end;
            }
            e.stream.current_channel = channel;
        } else {
            // The block's counts give its bits under these tables exactly: room for just them.
            BitRun run = open_bit_run(out, lz_data_bits(b.lz, e.stream.current));
            put_tokens(e, run, e.tokens.data() + b.begin, e.tokens.data() + b.end);
            close_bit_run(run);
        }
        first = false;
    }
}

}  // namespace

void encode_rar20_member(Rar20Encoder& e, const uint8_t* data, uint32_t size,
                         bool solid_continuation, BitWriter* previous, BitWriter& out) {
    if (!e.settings.solid) solid_continuation = false;
    if (!solid_continuation) {
        reset_stream(e, size);
        previous = nullptr;
    }
    // A large member goes in pieces, so that the history, the tokens and the deltas stay
    // bounded whatever its size; blocks end at the pieces' ends.
    for (uint32_t begin = 0; begin < size; begin += PIECE_SIZE) {
        const uint32_t piece = std::min(PIECE_SIZE, size - begin);
        encode_piece(e, data, data + begin, piece, begin == 0, piece == size - begin,
                     solid_continuation, previous, out);
    }
    if (!solid_continuation && size == 0) {
        // A member that starts a stream begins with a table block even when it is empty.
        TableSpec spec;
        LzHistogram none{};
        lz_table_from_histogram(none, spec);
        put_table(e, out, spec, false);
    }
    ++e.stream.members_encoded;
}

void save_encoder_checkpoint(Rar20Encoder& e, EncoderCheckpoint& c, uint32_t member_size) {
    compact_history(e);
    c.history_size = e.history.size();
    c.history_dropped = e.history_dropped;
    c.streams_started = e.streams_started;
    c.inserted = e.parser.finder.inserted;
    c.stream = e.stream;
    c.table_log_size = e.table_log != nullptr ? e.table_log->size() : 0;
    c.window.clear();
    // Without a solid stream the member undone is followed by a new stream: no window needed.
    if (e.settings.solid && e.history.size() + member_size > HISTORY_LIMIT) {
        const size_t keep = std::min(e.history.size(), size_t(WINDOW_SIZE));
        c.window.assign(e.history.end() - static_cast<ptrdiff_t>(keep), e.history.end());
    }
}

void restore_encoder_checkpoint(Rar20Encoder& e, const EncoderCheckpoint& c) {
    if (e.table_log != nullptr) e.table_log->resize(c.table_log_size);
    if (e.streams_started != c.streams_started) {
        // The member undone started a new stream: what it replaced is not needed again, since
        // the next member starts a new stream too (which sets the match finder's size).
        reset_stream(e, 0);
        e.stream.members_encoded = c.stream.members_encoded;
        return;
    }
    MatchFinder& f = e.parser.finder;
    if (e.history_dropped == c.history_dropped) {
        e.history.resize(c.history_size);
        f.inserted = c.inserted;
        if (f.chains_only && f.inserted != 0) {
            // The fast chains' links are distances back, and the member undone wrote its own
            // into the slots of positions a reach before it: followed from a position of that
            // reach they would lead before the history's start. Chained anew over the reach.
            const uint32_t end = f.inserted;
            reset_match_finder(f, true, 0);
            f.inserted = end > FAST_CHAIN_REACH ? end - FAST_CHAIN_REACH : 0;
            insert_positions(f, e.history.data(), static_cast<uint32_t>(e.history.size()), end);
        }
    } else {
        // The member cut the history's front: the window saved before it comes back, with a
        // match finder built anew over it.
        e.history = c.window;
        e.history_dropped = c.history_dropped + c.history_size - c.window.size();
        reset_match_finder(f, f.chains_only, f.tree_depth);
        insert_positions(f, e.history.data(), static_cast<uint32_t>(e.history.size()),
                         static_cast<uint32_t>(e.history.size()));
    }
    e.stream = c.stream;
    set_current_codes(e);
}

}  // namespace vorlune

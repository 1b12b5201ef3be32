// The RAR 2.0 decompressor's symbol loop and window flushing; see rar20_decoder.h. Table
// blocks are read by table_reader.cpp and matches inside the window copied by match_copy.h.
// Why it is fast:
//   - one loop per mode (lz_steps, audio_steps), each keeping the bit input, the window
//     position and the match history in locals, so window stores cannot force them to memory;
//   - the checks that open a step (end of output, end of packed data, flush, window wrap) are
//     folded into one comparison against a precomputed `stop` position and one against the
//     buffered input; only steps near one of those limits run them in full (open_step);
//   - an LZ lookup entry says what a code means (lz_tables.h): a literal is one test, a match
//     finds its length or distance in the entry, extra bits included where they fit; after one
//     literal up to two more are taken from the same refill, and the code that ends such a run,
//     or follows a match (looked up before the match is copied), starts the next step as it is;
//     and a step's code is looked up before the refill, so the lookup waits on no refill;
//   - matches that neither wrap nor reach before the first byte are copied in 8- and 16-byte
//     runs, with one blended 8-byte store for short ones, and, until the window has been
//     filled once, in runs that may spill past the match's end into bytes not yet written;
//   - in audio mode each symbol is predicted as soon as it is decoded, in rounds of one byte
//     per channel (audio_rounds, with the predictor's run of audio_run.h), so that the bit
//     input's chain and the predictor's run side by side; near the limits the symbols are
//     decoded ahead of the predictor, which runs over them in batches (predict_audio_run);
//   - both loops have a second copy for processors with BMI2, the audio loop a third with AVX2.
// What keeps it safe: every window index is masked, a table block writes only the lengths it
// reads, the output is never written past unp_size, and once the packed data is used up no
// further step starts (the member ends).
#include "archive/rar20_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "archive/audio_run.h"
#include "archive/cpu_route.h"
#include "archive/lz_tables.h"
#include "archive/match_copy.h"

namespace vorlune {
namespace {

// No single step produces more than this many bytes.
constexpr uint32_t MAX_STEP_OUTPUT = 270;

// The implied extra length of a long match, by distance >> 13: both thresholds are multiples
// of 2^13, so one small table replaces two comparisons.
constexpr uint32_t BONUS_SHIFT = 13;
static_assert(DISTANCE_BONUS_MID % (1u << BONUS_SHIFT) == 0 &&
              DISTANCE_BONUS_FAR % (1u << BONUS_SHIFT) == 0);
struct LongBonus {
    uint8_t by_distance[(WINDOW_SIZE >> BONUS_SHIFT) + 1];
};
constexpr LongBonus make_long_bonus() {
    LongBonus b{};
    for (uint32_t i = 0; i <= (WINDOW_SIZE >> BONUS_SHIFT); ++i) {
        const uint32_t distance = i << BONUS_SHIFT;
        b.by_distance[i] = static_cast<uint8_t>((distance >= DISTANCE_BONUS_MID) +
                                                (distance >= DISTANCE_BONUS_FAR));
    }
    return b;
}
constexpr LongBonus LONG_BONUS = make_long_bonus();

// Bytes written into the window since the member that reset it began (at least WINDOW_SIZE
// once it has wrapped).
inline uint32_t window_written(const Rar20Decoder& d, uint32_t pos) {
    return d.window_written + ((pos - d.flushed_pos) & WINDOW_MASK);
}

// The window position after the match.
inline uint32_t copy_match(const Rar20Decoder& dec, uint8_t* window, uint32_t pos, uint32_t length,
                           uint32_t distance) {
    if (pos - distance < pos && pos + length <= WINDOW_SIZE) [[likely]] {
        copy_match_inside(window + pos, window + pos - distance, length, distance);
        return pos + length;
    }
    return copy_match_wrapping(window, window_written(dec, pos) >= WINDOW_SIZE, pos, length,
                               distance);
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
    std::memset(d.tables.old_lengths, 0, sizeof(d.tables.old_lengths));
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
    if (!read_table_block(d.input, d.tables)) return false;
    if (d.tables.audio_mode && d.current_channel >= d.tables.audio_channels) d.current_channel = 0;
    ++d.table_blocks_read;
    if (d.table_observer != nullptr) d.table_observer(d, d.observer_context);
    return true;
}

// The bit input's hot part, copied into locals of the loops so that it stays in registers
// (window stores could otherwise alias it). Written back before anything else touches the
// input, and read again afterwards.
struct HotBits {
    uint64_t bits;
    uint32_t count;
    uint32_t next;
    uint32_t top;
    const uint8_t* buffer;
};

inline HotBits load_hot(const BitInput& in) {
    return HotBits{in.bits, in.count, in.next, in.top, in.buffer};
}

inline void store_hot(BitInput& in, const HotBits& h) {
    in.bits = h.bits;
    in.count = h.count;
    in.next = h.next;
}

// Takes the bits that a value entry says to take now (not a VALUE_SEARCH one): the entry is the
// shift count as it is.
inline void take_entry(HotBits& h, uint32_t entry) {
    h.bits <<= entry & 63;
    h.count -= entry & ENTRY_TAKE_MASK;
}

// Takes the bits that a main entry says to take now: the entry shifted down is the shift count
// as it is.
inline void take_main(HotBits& h, uint32_t entry) {
    h.bits <<= (entry >> MAIN_TAKE_SHIFT) & 63;
    h.count -= main_take(entry);
}

// Takes a literal's code and stores its byte: the entry shifted down is the code's length.
inline void take_literal(HotBits& h, uint8_t* window, uint32_t& pos, uint32_t entry) {
    const uint32_t length = entry >> MAIN_TAKE_SHIFT;
    h.bits <<= length;
    h.count -= length;
    window[pos++] = static_cast<uint8_t>(entry);
}

// An n-bit value, n from 0 to 16, without a test for 0.
inline uint32_t take_bits(HotBits& h, uint32_t n) {
    const uint32_t v = static_cast<uint32_t>((h.bits >> 32) >> (32 - n));
    h.bits <<= n;
    h.count -= n;
    return v;
}

// Window positions below the returned one need neither a flush before the next step nor a
// wrap within it (no step writes more than MAX_STEP_OUTPUT bytes, a spilling copy COPY_SPILL - 1
// more).
inline uint32_t fast_pos_end(uint32_t pos, uint32_t flushed_pos) {
    // The margin leaves room for a spilling copy (copy_match_spilling) at the window's end.
    constexpr uint32_t MARGIN = MAX_STEP_OUTPUT + COPY_SPILL;
    uint32_t end = WINDOW_SIZE - MARGIN;
    if (pos < flushed_pos) {
        // Bytes from pos to flushed_pos have been handed out already; stop short of them.
        end = std::min(end, flushed_pos > MARGIN ? flushed_pos - MARGIN : 0);
    }
    return end;
}

enum class LoopEnd { DONE, TRUNCATED, MODE_SWITCH };

// What the loops keep across a switch between LZ and audio mode.
struct LoopState {
    uint32_t pos;
    int64_t remaining;
};

// The loops' view of the output: `remaining` is exact at window position `mark`, and steps
// that start below `stop` need none of the checks that open a step (see open_step). Such steps
// never wrap the window, and every other step is opened by the checks, which set a new mark,
// so the bytes written since `mark` are (pos - mark) AND the window mask.
struct StepWindow {
    uint32_t pos;
    uint32_t mark;
    uint32_t stop;
    int64_t remaining;
    CopyMode copy;  // how matches below `stop` are copied (match_copy.h)
};

inline int64_t remaining_at(const StepWindow& w) {
    return w.remaining - ((w.pos - w.mark) & WINDOW_MASK);
}

// Where the checks may next be skipped: below the flush and wrap limit, and below the first
// position at which unp_size bytes are produced (then the loop ends).
inline void set_stop(StepWindow& w, uint32_t flushed_pos) {
    w.mark = w.pos;
    const int64_t end =
        std::min<int64_t>(fast_pos_end(w.pos, flushed_pos), w.pos + w.remaining + 1);
    // 0 when the next step must open with the checks again: it may wrap the window.
    w.stop = end > w.pos ? static_cast<uint32_t>(end) : 0;
}

// The checks that open a step, in full: the loop ends once unp_size bytes are produced; then
// what refill_bits reports about the end of the data; then the flush when the window is
// nearly full. The loops run them only when a step could need them (fewer than eight buffered
// bytes, or a position at or past `stop`). False when the loop ends; `end` says why.
inline bool open_step(Rar20Decoder& d, HotBits& h, StepWindow& w, LoopEnd& end) {
    w.remaining = remaining_at(w);
    w.pos &= WINDOW_MASK;
    w.mark = w.pos;
    if (w.remaining < 0) {
        end = LoopEnd::DONE;
        return false;
    }
    store_hot(d.input, h);
    refill_bits(d.input);
    if (d.input.exhausted) {
        end = LoopEnd::TRUNCATED;
        return false;
    }
    bool last_step = false;
    if (((w.pos - d.flushed_pos) & WINDOW_MASK) > WINDOW_SIZE - MAX_STEP_OUTPUT) {
        last_step = !flush_window(d, w.pos);
    }
    h = load_hot(d.input);
    set_stop(w, d.flushed_pos);
    const uint32_t written = window_written(d, w.pos);
    const uint32_t ahead = w.stop > w.pos ? w.stop - w.pos : 0;
    if (uint64_t(written) + ahead + MAX_STEP_OUTPUT + COPY_SPILL <= WINDOW_SIZE) {
        w.copy = CopyMode::SPILL;
    } else {
        w.copy = written >= WINDOW_SIZE ? CopyMode::BLEND : CopyMode::EXACT;
    }
    if (last_step) {
        // The output is full: this step is the last (remaining reads below 0 after it).
        w.remaining = -1;
        w.stop = 0;
    }
    return true;
}

// Reads a table block met in the stream, with the decoder's fields brought up to date first
// (the table observer sees them).
inline bool table_block(Rar20Decoder& d, HotBits& h, StepWindow& w) {
    store_hot(d.input, h);
    d.window_pos = w.pos;
    d.remaining_output = remaining_at(w);
    const bool ok = read_tables(d);
    h = load_hot(d.input);
    return ok;
}

// LZ mode: one symbol per step until unp_size bytes are produced or a table block switches
// to audio mode.
[[gnu::always_inline]] inline LoopEnd lz_steps_body(Rar20Decoder& d, LoopState& st) {
    uint8_t* const window = d.window;
    const MainLookup& main = d.tables.main_lookup;
    const ValueLookup& distances = d.tables.distance_lookup;
    const ValueLookup& repeats = d.tables.repeat_lookup;
    const uint32_t* const main_entries = main.entries;
    const uint32_t* const distance_entries = distances.entries;
    // The widths change with every table block.
    uint32_t main_shift = 64 - main.bits;
    uint32_t distance_shift = 64 - distances.bits;
    // Stop 0: the first step runs the checks.
    StepWindow w{st.pos, st.pos, 0, st.remaining, CopyMode::EXACT};
    HotBits h = load_hot(d.input);
    uint32_t old_distances[4] = {d.old_distances[0], d.old_distances[1], d.old_distances[2],
                                 d.old_distances[3]};
    uint32_t old_index = d.old_distance_index;
    uint32_t last_distance = d.last_distance;
    uint32_t last_length = d.last_length;
    LoopEnd end = LoopEnd::DONE;
    auto save_history = [&] {
        std::memcpy(d.old_distances, old_distances, sizeof(old_distances));
        d.old_distance_index = old_index;
        d.last_distance = last_distance;
        d.last_length = last_length;
    };

    // The entry of the next step when the step before has looked it up already: at the end of a
    // run of literals, or before a match's copy.
    uint32_t entry = 0;
    bool have_entry = false;
    for (;;) {
        if (have_entry) {
            have_entry = false;
        } else {
            if (w.pos >= w.stop || h.next + 8 > h.top) [[unlikely]] {
                if (!open_step(d, h, w, end)) break;
                entry = main_entries[h.bits >> main_shift];
            } else {
                // Eight buffered bytes are left: no data can run out and no pull is due. The
                // lookup goes first, so that it need not wait for the refill: the step before
                // took at most 51 bits since the refill that opened it, so the top bits that the
                // lookup reads are real already, and the refill only ORs the same bits in again.
                entry = main_entries[h.bits >> main_shift];
                load_register(h.bits, h.count, h.next, h.buffer);
            }
        }
        if ((entry & MAIN_KIND_MASK) == MAIN_LITERAL) [[likely]] {
            // Literals come in runs. A refill leaves at least 56 bits and a code in the lookup
            // takes at most MAIN_LOOKUP_BITS, so two more literals need no refill; and when
            // every bit in the register is real data (eight buffered bytes past it) and the
            // position is below `stop`, those steps need none of the opening checks either.
            take_literal(h, window, w.pos, entry);
            if (w.pos < w.stop && h.next + 8 <= h.top) {
                entry = main_entries[h.bits >> main_shift];
                if ((entry & MAIN_KIND_MASK) == MAIN_LITERAL) {
                    take_literal(h, window, w.pos, entry);
                    entry = main_entries[h.bits >> main_shift];
                    if (w.pos >= w.stop) continue;
                    if ((entry & MAIN_KIND_MASK) == MAIN_LITERAL) {
                        take_literal(h, window, w.pos, entry);
                        continue;
                    }
                }
                // The run ends in a code already looked up: a refill adds bits below those it
                // reads, so the step goes on from that entry (the checks are those above).
                load_register(h.bits, h.count, h.next, h.buffer);
                have_entry = true;
            }
            continue;
        }
        if ((entry & MAIN_KIND_MASK) == MAIN_SEARCH) [[unlikely]] {
            entry = main_entry_by_search(main, static_cast<uint32_t>(h.bits >> 48));
            if ((entry & MAIN_KIND_MASK) == MAIN_LITERAL) {
                take_literal(h, window, w.pos, entry);
                continue;
            }
        }
        take_main(h, entry);
        const uint32_t kind = entry & MAIN_KIND_MASK;
        const uint32_t value = entry & MAIN_VALUE_MASK;
        const uint32_t extra = main_extra(entry);

        uint32_t length;
        uint32_t distance;
        if (kind == MAIN_LONG_MATCH) [[likely]] {
            length = value + take_bits(h, extra);
            uint32_t v = distance_entries[h.bits >> distance_shift];
            if ((v & VALUE_SEARCH) != 0) [[unlikely]] {
                v = value_entry_by_search(distances, ValueCode::DISTANCE,
                                          static_cast<uint32_t>(h.bits >> 48));
            }
            take_entry(h, v);
            distance = (v >> VALUE_SHIFT) + take_bits(h, (v >> VALUE_EXTRA_SHIFT) & 31);
            length += LONG_BONUS.by_distance[distance >> BONUS_SHIFT];
        } else if (kind == MAIN_SHORT_MATCH) {
            distance = value + take_bits(h, extra);
            length = SHORT_MATCH_LENGTH;
        } else if (kind == MAIN_OLD_DISTANCE) {
            distance = old_distances[(old_index - value) & 3];
            uint32_t v = repeats.entries[h.bits >> (64 - repeats.bits)];
            if ((v & VALUE_SEARCH) != 0) [[unlikely]] {
                v = value_entry_by_search(repeats, ValueCode::REPEAT_LENGTH,
                                          static_cast<uint32_t>(h.bits >> 48));
            }
            take_entry(h, v);
            length = (v >> VALUE_SHIFT) + take_bits(h, (v >> VALUE_EXTRA_SHIFT) & 31);
            length +=
                (distance >= DISTANCE_BONUS_NEAR) + LONG_BONUS.by_distance[distance >> BONUS_SHIFT];
        } else if (kind == MAIN_REPEAT_LAST) {
            // 256: the last match again; its distance enters the ring once more (storing it
            // back as the last match below changes nothing).
            length = last_length;
            distance = last_distance;
        } else {
            save_history();
            if (!table_block(d, h, w)) {
                end = LoopEnd::TRUNCATED;
                break;
            }
            if (d.tables.audio_mode) {
                end = LoopEnd::MODE_SWITCH;
                break;
            }
            main_shift = 64 - main.bits;
            distance_shift = 64 - distances.bits;
            // The block may have left fewer bits in the register than a lookup reads: the next
            // step opens with the checks, which refill before they look up.
            w.stop = 0;
            continue;
        }
        last_length = length;
        old_distances[old_index++ & 3] = distance;
        last_distance = distance;
        if (w.pos - distance < w.pos && w.pos < w.stop) [[likely]] {
            // Neither wrapping nor reaching before the first byte: the commonest match.
            uint8_t* const to = window + w.pos;
            w.pos += length;
            // The next code is looked up before the copy, so that its lookup need not wait for
            // the copy's branches to be resolved.
            if (w.pos < w.stop && h.next + 8 <= h.top) {
                entry = main_entries[h.bits >> main_shift];  // before the refill, as above
                load_register(h.bits, h.count, h.next, h.buffer);
                have_entry = true;
            }
            copy_match_as(w.copy, to, to - distance, length, distance);
        } else {
            w.pos = copy_match(d, window, w.pos, length, distance);
        }
    }
    save_history();
    store_hot(d.input, h);
    st.pos = w.pos;
    st.remaining = remaining_at(w);
    return end;
}

// How a run of whole rounds ended.
enum class RoundsEnd { LIMIT, TABLE_CODE };

// Audio mode with the predictor in step: each symbol is predicted as soon as it is decoded, so
// that the two chains (the bit input's, and the predictor's from one byte to the next) run side
// by side in one stream of instructions. Rounds of one symbol per channel, C channels, channel 0
// first (so that each position of a round has its table at a fixed place), as long as a whole
// round needs none of the opening checks: C positions below `stop`, and the bits for C symbols
// (at most 15 each, a refill before every third) buffered. The caller leaves room for some.
// Ends there, after RUN_ROUNDS rounds, or at a table code (its bits taken); the predictor's
// state is written back and the channel of the next symbol goes to *next_channel.
template <uint32_t C, bool AVX2>
[[gnu::always_inline]] inline RoundsEnd audio_rounds(Rar20Decoder& d, HotBits& h, StepWindow& w,
                                                     int* next_channel) {
    using audio_run::AudioRun;
    constexpr uint32_t REFILLS = (C + 2) / 3;             // in a single round
    constexpr uint32_t BLOCK = C == 2 || C == 3 ? 1 : 3;  // rounds until the refills repeat
    constexpr uint32_t SHIFT = 64 - FAST_BITS;            // every audio lookup is FAST_BITS wide
    const DecodeTable* const tables = d.tables.audio_tables;
    const uint32_t rounds = std::min(audio_run::RUN_ROUNDS, (w.stop - w.pos) / C);
    AudioRun<C, AVX2> run;
    audio_run::RunHot<C> hot;
    run.begin(d.predictor, 0, hot);
    // The bit input in locals of its own, the buffer as a pointer: stores into the run's logs
    // could otherwise alias it, and registers are few. A refill moves it on by at most 7 bytes.
    uint64_t bits = h.bits;
    uint32_t count = h.count;
    const uint8_t* in = h.buffer + h.next;
    const uint8_t* const last_in = h.buffer + h.top - 8 * REFILLS;
    size_t i = 0;
    uint32_t part = 0;
    RoundsEnd end = RoundsEnd::LIMIT;
    bool table_code = false;
    // Decodes the symbol of local j in round r (after a refill if asked) and predicts its byte;
    // true for the table code (its bits taken, `part` set).
    auto symbol = [&](uint32_t j, size_t r, bool refill) __attribute__((always_inline))->bool {
        if (refill) load_register(bits, count, in);
        uint32_t entry = tables[j].fast[bits >> SHIFT];
        uint32_t length = entry >> FAST_ENTRY_LENGTH_SHIFT;
        // Bit 8 of the symbol field is set only for the table code and for a code longer than
        // the lookup (the field all ones): one test for both.
        if ((entry & AUDIO_SYMBOL_TABLE_BLOCK) != 0) [[unlikely]] {
            if (entry == FAST_ENTRY_LONG) {
                uint32_t long_length;  // its own, so that `length` need not live in memory
                entry =
                    search_symbol(tables[j].code, static_cast<uint32_t>(bits >> 48), &long_length);
                length = long_length;
            }
            if ((entry & FAST_ENTRY_SYMBOL_MASK) == AUDIO_SYMBOL_TABLE_BLOCK) {
                bits <<= length;
                count -= length;
                part = j;
                return true;
            }
        }
        bits <<= length;
        count -= length;
        run.step(hot, j, r, entry & 0xFF);
        return false;
    };
    while (i < rounds && in <= last_in && !table_code) {
        // The rounds that need no test but their count: up to the next adaptation, and as many
        // as the buffered input holds for certain (a round moves it on by at most 7 bytes a
        // refill).
        const size_t stop = std::min(
            {size_t(rounds), size_t(run.next) + 1, i + size_t(last_in - in) / (7 * REFILLS) + 1});
        // Rounds with a refill before every third symbol (it leaves at least 56 bits, and a code
        // takes at most 15). With one or four channels, in blocks of three rounds (one refill
        // in three symbols, not three; four in twelve, not six), then single rounds with one
        // before the first symbol and the fourth.
        for (; i + BLOCK <= stop; i += BLOCK) {
#pragma GCC unroll 12
            for (uint32_t k = 0; k < BLOCK * C; ++k) {
                if (symbol(k % C, i + k / C, k % 3 == 0)) {
                    i += k / C;
                    table_code = true;
                    break;
                }
            }
            if (table_code) break;
        }
        if constexpr (BLOCK > 1) {
            for (; i < stop && !table_code; ++i) {
#pragma GCC unroll 4
                for (uint32_t j = 0; j < C; ++j) {
                    if (symbol(j, i, j % 3 == 0)) {
                        table_code = true;
                        break;
                    }
                }
                if (table_code) break;
            }
        }
        if (table_code) {
            end = RoundsEnd::TABLE_CODE;
        } else if (i == size_t(run.next) + 1) {
            run.end_round(hot, run.next);
        }
    }
    h.bits = bits;
    h.count = count;
    h.next = static_cast<uint32_t>(in - h.buffer);
    // The bytes are in the run's log; no wrap lies below `stop`.
    const uint32_t made = static_cast<uint32_t>(i) * C + part;
    std::memcpy(d.window + w.pos, run.log.bytes + C, made);
    w.pos += made;
    *next_channel = run.finish(d.predictor, static_cast<uint32_t>(i), part, hot);
    return end;
}

// The rounds for the channel count (the predictor's state fits a run).
template <bool AVX2>
[[gnu::always_inline]] inline RoundsEnd audio_rounds_for(Rar20Decoder& d, HotBits& h, StepWindow& w,
                                                         int channels, int* next_channel) {
    switch (channels) {
        case 1:
            return audio_rounds<1, AVX2>(d, h, w, next_channel);
        case 2:
            return audio_rounds<2, AVX2>(d, h, w, next_channel);
        case 3:
            return audio_rounds<3, AVX2>(d, h, w, next_channel);
        default:
            return audio_rounds<4, AVX2>(d, h, w, next_channel);
    }
}

// Audio mode: one byte per step, the channels taking turns. The symbols are decoded ahead of
// the predictor, which runs over them in batches: the two chains (the bit input's, and the
// predictor's from one byte to the next) then no longer wait on each other. A batch is run
// before anything else looks at the window or the channel: the checks that open a step (a flush
// reads the window) and a table block.
template <bool AVX2>
[[gnu::always_inline]] inline LoopEnd audio_steps_body(Rar20Decoder& d, LoopState& st) {
    constexpr uint32_t BATCH = 4096;
    uint8_t* const window = d.window;
    StepWindow w{st.pos, st.pos, 0, st.remaining, CopyMode::EXACT};
    HotBits h = load_hot(d.input);
    int32_t channels = d.tables.audio_channels;
    // Each channel's lookup and its index shift, in a ring: the symbol loop follows `next`.
    struct ChannelCode {
        const uint16_t* fast;
        uint32_t shift;
        int32_t channel;
        const ChannelCode* next;
    };
    ChannelCode codes[MAX_AUDIO_CHANNELS];
    bool lookups_full = false;  // every channel's lookup FAST_BITS wide
    auto load_codes = [&] {
        lookups_full = true;
        for (int32_t c = 0; c < channels; ++c)
            lookups_full = lookups_full && d.tables.audio_tables[c].fast_bits == FAST_BITS;
        for (int32_t c = 0; c < int32_t(MAX_AUDIO_CHANNELS); ++c) {
            codes[c] =
                ChannelCode{d.tables.audio_tables[c].fast, 64 - d.tables.audio_tables[c].fast_bits,
                            c, &codes[c + 1 < channels ? c + 1 : 0]};
        }
    };
    load_codes();
    const ChannelCode* code = &codes[d.current_channel];  // of the next symbol decoded
    uint8_t pending[BATCH + 3];                           // a step adds at most three
    uint32_t pending_count = 0;
    uint32_t pending_from = w.pos;
    int32_t pending_channel = code->channel;
    auto run_pending = [&] {
        pending_channel = predict_audio_run(d.predictor, pending_channel, channels, pending,
                                            pending_count, window + pending_from);
        pending_count = 0;
    };
    // Decodes one symbol; false for the table code (its bits taken, nothing else changed).
    auto symbol = [&]() -> bool {
        uint32_t entry = code->fast[h.bits >> code->shift];
        uint32_t length;
        uint32_t s;
        if (entry != FAST_ENTRY_LONG) [[likely]] {
            length = entry >> FAST_ENTRY_LENGTH_SHIFT;
            s = entry & FAST_ENTRY_SYMBOL_MASK;
        } else {
            s = search_symbol(d.tables.audio_tables[code->channel].code,
                              static_cast<uint32_t>(h.bits >> 48), &length);
        }
        h.bits <<= length;
        h.count -= length;
        if (s == AUDIO_SYMBOL_TABLE_BLOCK) [[unlikely]]
            return false;
        pending[pending_count++] = static_cast<uint8_t>(s);
        ++w.pos;
        code = code->next;
        return true;
    };
    LoopEnd end = LoopEnd::DONE;
    // The table block behind a table code met at `channel`'s symbol; false (with `end` set)
    // when the loop ends there: the block is cut short, or it leaves the audio mode.
    auto read_new_tables = [&](int32_t channel) -> bool {
        d.current_channel = channel;
        if (!table_block(d, h, w)) {
            end = LoopEnd::TRUNCATED;
            return false;
        }
        pending_channel = d.current_channel;
        channels = d.tables.audio_channels;
        load_codes();
        code = &codes[d.current_channel];
        pending_from = w.pos;
        if (!d.tables.audio_mode) {
            end = LoopEnd::MODE_SWITCH;
            return false;
        }
        return true;
    };

    for (;;) {
        // At channel 0 with room for a few rounds, the predictor goes in step with the symbols
        // (what is pending goes first); the steps below take the rest, up to the limits.
        if (code->channel == 0 && w.pos + 4 * MAX_AUDIO_CHANNELS <= w.stop &&
            h.next + 16 <= h.top) {
            if (pending_count > 0) {
                run_pending();
                pending_from = w.pos;
            }
        }
        if (code->channel == 0 && pending_count == 0 && w.pos + 4 * MAX_AUDIO_CHANNELS <= w.stop &&
            h.next + 16 <= h.top && lookups_full && audio_run::run_fits(d.predictor, 0, channels)) {
            int next_channel;
            const RoundsEnd rounds_end = audio_rounds_for<AVX2>(d, h, w, channels, &next_channel);
            code = &codes[next_channel];
            pending_channel = next_channel;
            pending_from = w.pos;
            if (rounds_end == RoundsEnd::TABLE_CODE && !read_new_tables(next_channel)) break;
            continue;
        }
        const bool checks = w.pos >= w.stop || h.next + 8 > h.top;
        if (checks || pending_count >= BATCH) [[unlikely]] {
            run_pending();
            if (checks && !open_step(d, h, w, end)) break;
            pending_from = w.pos;
        }
        // A refill leaves at least 56 bits, enough for three symbols (15 bits each at most);
        // the second and third need no opening checks where the loop top would skip them
        // (every bit in the register is real data and the position is below `stop`).
        bool more;
        if (!checks) {
            // Eight buffered bytes are left: no data can run out and no pull is due.
            load_register(h.bits, h.count, h.next, h.buffer);
            more = symbol() && (w.pos >= w.stop || (symbol() && (w.pos >= w.stop || symbol())));
        } else {
            more = symbol() && (w.pos >= w.stop || h.next + 8 > h.top ||
                                (symbol() && (w.pos >= w.stop || symbol())));
        }
        if (!more) [[unlikely]] {
            run_pending();
            if (!read_new_tables(code->channel)) break;
        }
    }
    run_pending();
    d.current_channel = code->channel;
    store_hot(d.input, h);
    st.pos = w.pos;
    st.remaining = remaining_at(w);
    return end;
}

// Each loop is compiled twice from its body: as is, and, where the processor has BMI2, with
// shifts by a variable count that are one instruction and need no count register (the loops
// make several at every step).
LoopEnd lz_steps(Rar20Decoder& d, LoopState& st) {
    return lz_steps_body(d, st);
}
LoopEnd audio_steps(Rar20Decoder& d, LoopState& st) {
    return audio_steps_body<false>(d, st);
}
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("bmi2"))) LoopEnd lz_steps_bmi2(Rar20Decoder& d, LoopState& st) {
    return lz_steps_body(d, st);
}
__attribute__((target("bmi2"))) LoopEnd audio_steps_bmi2(Rar20Decoder& d, LoopState& st) {
    return audio_steps_body<false>(d, st);
}
// The audio loop also with AVX2, for the predictor's error sums.
__attribute__((target("avx2,bmi2"))) LoopEnd audio_steps_avx2(Rar20Decoder& d, LoopState& st) {
    return audio_steps_body<true>(d, st);
}
#endif

// The main loop: one symbol per step until unp_size bytes are produced.
LoopEnd decode_loop(Rar20Decoder& d) {
    LoopState st{d.window_pos, d.remaining_output};
    using Steps = LoopEnd (*)(Rar20Decoder&, LoopState&);
    Steps lz = lz_steps;
    Steps audio = audio_steps;
#if defined(__x86_64__) && defined(__GNUC__)
    const CpuRoute route = cpu_route();
    if (route != CpuRoute::PLAIN) {
        lz = lz_steps_bmi2;
        audio = route == CpuRoute::AVX2 ? audio_steps_avx2 : audio_steps_bmi2;
    }
#endif
    LoopEnd end;
    do {
        end = d.tables.audio_mode ? audio(d, st) : lz(d, st);
    } while (end == LoopEnd::MODE_SWITCH);
    d.window_pos = st.pos;
    d.remaining_output = st.remaining;
    return end;
}

// At a member's end: a table block that follows at once belongs to the next member of a solid
// archive, so it is read now. Only with at least 5 bytes of packed data left.
void check_table_switch(Rar20Decoder& d) {
    BitInput& in = d.input;
    if (bytes_left(in, 5) < 5) return;
    refill_bits(in);
    if (d.tables.audio_mode) {
        if (decode_symbol(in, d.tables.audio_tables[d.current_channel]) ==
            AUDIO_SYMBOL_TABLE_BLOCK) {
            read_tables(d);
        }
    } else {
        // The code alone is taken, as a symbol decode does, whatever the lookup folds in.
        uint32_t length;
        const uint32_t symbol = search_symbol(d.tables.main_lookup.code, peek_bits16(in), &length);
        skip_bits(in, length);
        if (symbol == SYMBOL_TABLE_BLOCK) read_tables(d);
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

Rar20Decoder* new_rar20_decoder() {
    auto* d = static_cast<Rar20Decoder*>(std::malloc(sizeof(Rar20Decoder)));
    uint8_t* window = static_cast<uint8_t*>(std::malloc(WINDOW_SIZE));
    if (d == nullptr || window == nullptr) {
        std::free(d);
        std::free(window);
        return nullptr;
    }
    d->window = window;
    reset_rar20_decoder(*d);
    return d;
}

void free_rar20_decoder(Rar20Decoder* d) {
    if (d == nullptr) return;
    std::free(d->window);
    std::free(d);
}

void reset_rar20_decoder(Rar20Decoder& d) {
    uint8_t* const window = d.window;
    // The tables are large and reset_tables sets all that a decode can read of them.
    std::memset(static_cast<void*>(&d), 0, offsetof(Rar20Decoder, tables));
    const size_t after_tables = offsetof(Rar20Decoder, tables) + sizeof(Rar20Tables);
    std::memset(reinterpret_cast<uint8_t*>(&d) + after_tables, 0,
                offsetof(Rar20Decoder, input) - after_tables);
    d.window = window;
    reset_tables(d.tables);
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

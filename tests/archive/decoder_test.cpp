// The RAR 2.0 decoder on streams built bit by bit: every symbol kind, the distance ring, the
// implied extra lengths, table blocks absolute and as changes, audio blocks, table switches at
// a solid member's end, window wrap, and data that ends early. Known answers that do not come
// from the decoder's own constants: the format's tables written out here, matches at the
// distance thresholds coded by hand, and predictor steps worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/cpu_route.h"
#include "archive/lz_tables.h"
#include "archive/rar20_decoder.h"
#include "stream_builder.h"
#include "support/decoder_support.h"

namespace vorlune {
namespace {

using testing::StreamBuilder;
using testing::TestDecoder;

// Drives the stream builder and a plain model of the window (the whole output so far, zeros
// before its start) side by side.
struct Script {
    StreamBuilder s;
    std::vector<uint8_t> out;
    uint32_t last_length = 0, last_distance = 0;

    void copy(uint32_t length, uint32_t distance) {
        for (uint32_t i = 0; i < length; ++i) {
            out.push_back(out.size() >= distance ? out[out.size() - distance] : 0);
        }
    }
    void lit(uint8_t b) {
        s.literal(b);
        out.push_back(b);
    }
    void lits(const std::string& text) {
        for (char c : text)
            lit(static_cast<uint8_t>(c));
    }
    void long_match(uint32_t length, uint32_t distance) {
        s.long_match(length, distance);
        copy(length, distance);
        last_length = length;
        last_distance = distance;
    }
    void short_match(uint32_t distance) {
        s.short_match(distance);
        copy(2, distance);
        last_length = 2;
        last_distance = distance;
    }
    void old_match(int which, uint32_t length) {
        const uint32_t distance = s.old_distance(which);
        s.old_distance_match(which, length);
        copy(length, distance);
        last_length = length;
        last_distance = distance;
    }
    void repeat_last() {
        s.repeat_last();
        copy(last_length, last_distance);
    }
};

// A byte in an audio block of four channels, then `text` in an LZ block.
Script audio_then_lz(const char* text) {
    Script t;
    t.s.table_block(StreamBuilder::default_audio_lengths(4), true, 4);
    t.s.audio_byte(1);
    t.out.push_back(1);
    t.s.audio_table_switch();
    t.s.table_block(StreamBuilder::default_lz_lengths());
    t.lits(text);
    return t;
}

std::vector<uint8_t> decode_all(const Script& script, UnpackStatus* status = nullptr) {
    TestDecoder dec;
    std::vector<uint8_t> result;
    const UnpackStatus s =
        dec.run(script.s.bytes(), static_cast<uint32_t>(script.out.size()), false, result);
    if (status != nullptr) *status = s;
    return result;
}

// The format's constant tables, written out as the format gives them.
const uint32_t FORMAT_LENGTH_BASE[28] = {0,  1,  2,  3,   4,   5,   6,   7,  8,  10,
                                         12, 14, 16, 20,  24,  28,  32,  40, 48, 56,
                                         64, 80, 96, 112, 128, 160, 192, 224};
const uint32_t FORMAT_LENGTH_BITS[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                         2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint32_t FORMAT_DIST_BASE[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
const uint32_t FORMAT_DIST_BITS[48] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const uint32_t FORMAT_SHORT_BASE[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint32_t FORMAT_SHORT_BITS[8] = {2, 2, 3, 4, 5, 6, 6, 6};

TEST(Rar20Format, ConstantTablesAreTheFormatsOwn) {
    struct Pair {
        const char* name;
        const uint32_t* base;
        const uint32_t* bits;
        uint32_t size;
        uint32_t (*decoder_base)(uint32_t);
        uint32_t (*decoder_bits)(uint32_t);
    };
    const Pair pairs[] = {
        {"length", FORMAT_LENGTH_BASE, FORMAT_LENGTH_BITS, 28,
         [](uint32_t i) -> uint32_t { return LENGTH_BASE[i]; },
         [](uint32_t i) -> uint32_t { return LENGTH_BITS[i]; }},
        {"distance", FORMAT_DIST_BASE, FORMAT_DIST_BITS, 48,
         [](uint32_t i) -> uint32_t { return DIST_BASE[i]; },
         [](uint32_t i) -> uint32_t { return DIST_BITS[i]; }},
        {"short distance", FORMAT_SHORT_BASE, FORMAT_SHORT_BITS, 8,
         [](uint32_t i) -> uint32_t { return SHORT_DIST_BASE[i]; },
         [](uint32_t i) -> uint32_t { return SHORT_DIST_BITS[i]; }},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(p.base[0], 0u) << p.name;
        for (uint32_t i = 0; i < p.size; ++i) {
            EXPECT_EQ(p.decoder_base(i), p.base[i]) << p.name << " base " << i;
            EXPECT_EQ(p.decoder_bits(i), p.bits[i]) << p.name << " bits " << i;
            // Each base is the one before plus 2^bits: the slots tile the values.
            if (i + 1 < p.size) {
                EXPECT_EQ(p.decoder_base(i + 1), p.decoder_base(i) + (1u << p.decoder_bits(i)))
                    << p.name << " slot " << i;
            }
        }
    }
    // The largest distance is the window.
    EXPECT_EQ(DIST_BASE[47] + (1u << DIST_BITS[47]), WINDOW_SIZE);
    EXPECT_EQ(WINDOW_SIZE, 0x100000u);
    EXPECT_EQ(DISTANCE_BONUS_NEAR, 0x101u);
    EXPECT_EQ(DISTANCE_BONUS_MID, 0x2000u);
    EXPECT_EQ(DISTANCE_BONUS_FAR, 0x40000u);
}

// The decoder's lookups, with the extra bits they fold in, against the format's reading: the
// canonical search for the code, then the extra bits of the format's tables above. Lengths of
// every kind: complete, incomplete, over-full, and codes longer than the lookups.
TEST(Rar20Format, LookupsReadCodesAndExtraBitsAsTheFormatDoes) {
    std::mt19937 random(17);
    static MainLookup main;
    static ValueLookup distances;
    auto extra = [](uint64_t bits, uint32_t skip, uint32_t n) -> uint32_t {
        return n == 0 ? 0 : static_cast<uint32_t>((bits << skip) >> (64 - n));
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> lengths(LZ_TABLE_LENGTHS);
        const uint32_t longest = 1 + random() % 15;
        for (uint8_t& l : lengths)
            l = random() % 3 == 0 ? 0 : static_cast<uint8_t>(1 + random() % longest);
        make_main_lookup(lengths.data(), main);
        make_value_lookup(lengths.data() + MAIN_ALPHABET, DISTANCE_ALPHABET, ValueCode::DISTANCE,
                          distances);
        for (int i = 0; i < 4000; ++i) {
            const uint64_t bits = (uint64_t(random()) << 32) | random();
            const uint32_t peek = static_cast<uint32_t>(bits >> 48);
            uint32_t l;
            const uint32_t s = search_symbol(main.code, peek, &l);
            uint32_t e = main.entries[bits >> (64 - main.bits)];
            if ((e & MAIN_KIND_MASK) == MAIN_SEARCH) e = main_entry_by_search(main, peek);
            const uint32_t take = main_take(e);
            const uint32_t more = main_extra(e);
            const uint32_t value = (e & MAIN_VALUE_MASK) + extra(bits, take, more);
            if (s < 256) {
                ASSERT_EQ(e & MAIN_KIND_MASK, MAIN_LITERAL);
                ASSERT_EQ(value, s);
                ASSERT_EQ(take, l);
            } else if (s >= SYMBOL_LONG_MATCH) {
                const uint32_t slot = s - SYMBOL_LONG_MATCH;
                ASSERT_EQ(e & MAIN_KIND_MASK, MAIN_LONG_MATCH);
                ASSERT_EQ(take + more, l + FORMAT_LENGTH_BITS[slot]) << slot;
                ASSERT_EQ(value,
                          FORMAT_LENGTH_BASE[slot] + 3 + extra(bits, l, FORMAT_LENGTH_BITS[slot]))
                    << slot;
            } else if (s >= SYMBOL_SHORT_MATCH && s != SYMBOL_TABLE_BLOCK) {
                const uint32_t slot = s - SYMBOL_SHORT_MATCH;
                ASSERT_EQ(e & MAIN_KIND_MASK, MAIN_SHORT_MATCH);
                ASSERT_EQ(value,
                          FORMAT_SHORT_BASE[slot] + 1 + extra(bits, l, FORMAT_SHORT_BITS[slot]));
            }
            const uint32_t ds = search_symbol(distances.code, peek, &l);
            uint32_t v = distances.entries[bits >> (64 - distances.bits)];
            if ((v & VALUE_SEARCH) != 0)
                v = value_entry_by_search(distances, ValueCode::DISTANCE, peek);
            const uint32_t vtake = v & ENTRY_TAKE_MASK;
            const uint32_t vmore = (v >> VALUE_EXTRA_SHIFT) & 31;
            ASSERT_EQ(vtake + vmore, l + FORMAT_DIST_BITS[ds]);
            ASSERT_EQ((v >> VALUE_SHIFT) + extra(bits, vtake, vmore),
                      FORMAT_DIST_BASE[ds] + 1 + extra(bits, l, FORMAT_DIST_BITS[ds]));
        }
    }
}

TEST(Rar20Decoder, SymbolKindsAndTheDistanceRing) {
    Script t;
    t.s.table_block(StreamBuilder::default_lz_lengths());
    t.lit('a');
    t.long_match(10, 1);  // one literal repeated ten times
    t.lits("0123456789");
    t.long_match(5, 7);
    t.repeat_last();  // 256 right after a long match
    // Three short matches at 5, 6, 7: 257 takes 7, 259 the 5.
    t.short_match(5);
    t.short_match(6);
    t.short_match(7);
    t.old_match(0, 4);
    t.old_match(2, 9);
    t.short_match(4);
    t.old_match(3, 3);  // 260: four matches back
    t.lits("end");
    UnpackStatus status;
    EXPECT_EQ(decode_all(t, &status), t.out);
    EXPECT_EQ(status, UnpackStatus::COMPLETE);
    EXPECT_EQ(std::string(t.out.begin(), t.out.begin() + 11), std::string(11, 'a'));
}

TEST(Rar20Decoder, RepeatPushesItsDistanceIntoTheRingAgain) {
    Script t;
    t.s.table_block(StreamBuilder::default_lz_lengths());
    t.lits("abcdefgh");
    t.long_match(3, 8);
    t.repeat_last();
    TestDecoder dec;
    std::vector<uint8_t> result;
    dec.run(t.s.bytes(), static_cast<uint32_t>(t.out.size()), false, result);
    EXPECT_EQ(result, t.out);
    EXPECT_EQ(dec.d->old_distance_index, 2u);
    EXPECT_EQ(dec.d->old_distances[0], 8u);
    EXPECT_EQ(dec.d->old_distances[1], 8u);
    EXPECT_EQ(dec.d->last_length, 3u);
}

// Coded lengths are the decoded ones minus the implied extras; a wrong extra shifts the
// marker literal behind the match.
TEST(Rar20Decoder, ImpliedExtraLengthsAtTheDistanceThresholds) {
    struct Case {
        bool old_distance;
        uint32_t distance;
        uint32_t length;  // as decoded: the coded minimum plus the extras
    };
    const Case cases[] = {
        {false, 0x1FFF, 3}, {false, 0x2000, 4}, {false, 0x3FFFF, 4}, {false, 0x40000, 5},
        {true, 0x100, 2},   {true, 0x101, 3},   {true, 0x2000, 4},   {true, 0x40000, 5},
    };
    for (const Case& c : cases) {
        Script t;
        t.s.table_block(StreamBuilder::default_lz_lengths());
        t.lits("XYZ");
        if (c.old_distance) {
            t.long_match(c.distance >= 0x40000 ? 5 : (c.distance >= 0x2000 ? 4 : 3), c.distance);
            t.old_match(0, c.length);
        } else {
            t.long_match(c.length, c.distance);
        }
        t.lit('Q');
        EXPECT_EQ(decode_all(t), t.out) << "distance " << c.distance;
    }
}

// The matches at the thresholds coded bit by bit from the format's tables: slots and extra bits
// chosen here, lengths and distances worked out here (the builder and the decoder share the
// constants, so a wrong one would pass the test above).
TEST(Rar20Decoder, HandCodedMatchesAtTheDistanceThresholds) {
    Script t;
    const std::vector<uint8_t> lengths = StreamBuilder::default_lz_lengths();
    t.s.table_block(lengths);
    // Over 0x40000 bytes of a pattern of period 257, so that a distance one off copies other
    // bytes.
    std::mt19937 random(3);
    for (int i = 0; i < 257; ++i)
        t.lit(static_cast<uint8_t>(random()));
    while (t.out.size() < 0x41000)
        t.long_match(255, 257);

    const testing::CanonicalCode main = testing::canonical_code(
        std::vector<uint8_t>(lengths.begin(), lengths.begin() + MAIN_ALPHABET));
    const testing::CanonicalCode dist = testing::canonical_code(std::vector<uint8_t>(
        lengths.begin() + MAIN_ALPHABET, lengths.begin() + MAIN_ALPHABET + DISTANCE_ALPHABET));
    const testing::CanonicalCode rep = testing::canonical_code(
        std::vector<uint8_t>(lengths.begin() + MAIN_ALPHABET + DISTANCE_ALPHABET, lengths.end()));
    testing::BitWriter& w = t.s.writer();
    auto symbol = [&](uint32_t s) { w.put(main.codes[s], main.lengths[s]); };
    struct Case {
        uint32_t slot;   // distance slot of a long match of length slot 0 (3)
        uint32_t extra;  // its extra bits
        uint32_t bits;
        uint32_t distance;  // 1 + base + extra
        uint32_t length;    // 3 and the implied extras
    };
    const Case cases[] = {
        {25, 2046, 11, 8191, 3},    {25, 2047, 11, 8192, 4}, {35, 65534, 16, 262143, 4},
        {35, 65535, 16, 262144, 5}, {16, 0, 7, 257, 3},  // the 257-260 threshold is reached below
    };
    for (const Case& c : cases) {
        symbol(270);  // length slot 0: 3, no extra bits
        w.put(dist.codes[c.slot], dist.lengths[c.slot]);
        w.put(c.extra, c.bits);
        t.copy(c.length, c.distance);
        t.lit('Q');
    }
    // Symbol 257 reuses the distance just used, 257: the repeat slot 0 (2) gets one more.
    symbol(257);
    w.put(rep.codes[0], rep.lengths[0]);
    t.copy(3, 257);
    t.lit('R');
    // A short match, slot 7 (192 and 6 bits), extra 63: distance 256; 257 then gets none.
    symbol(268);
    w.put(63, 6);
    t.copy(2, 256);
    symbol(257);
    w.put(rep.codes[0], rep.lengths[0]);
    t.copy(2, 256);
    t.lit('S');
    EXPECT_TRUE(decode_all(t) == t.out);
}

TEST(Rar20Decoder, TableBlockWithChangesAddsToTheOldLengthsModulo16) {
    Script t;
    std::vector<uint8_t> first = StreamBuilder::default_lz_lengths();
    t.s.table_block(first);
    t.lits("hello");
    // New lengths: literals 8 bits for the first half, 10 for the rest (9 + 15 wraps to 8).
    std::vector<uint8_t> second = first;
    for (int s = 0; s < 128; ++s)
        second[s] = 8;
    for (int s = 128; s < 256; ++s)
        second[s] = 10;
    t.s.table_switch();
    t.s.table_block(second, false, 1, /*keep_old=*/true);
    t.lits("world, and more text");
    TestDecoder dec;
    std::vector<uint8_t> result;
    dec.run(t.s.bytes(), static_cast<uint32_t>(t.out.size()), false, result);
    EXPECT_EQ(result, t.out);
    EXPECT_EQ(std::vector<uint8_t>(dec.d->tables.old_lengths,
                                   dec.d->tables.old_lengths + LZ_TABLE_LENGTHS),
              second);
    EXPECT_EQ(dec.d->table_blocks_read, 2u);
}

TEST(Rar20Decoder, AbsoluteTableBlockReplacesAndClearsTheRest) {
    // An audio block of four channels sets 1028 lengths; an LZ block after it replaces them.
    const Script t = audio_then_lz("lz again");
    TestDecoder dec;
    std::vector<uint8_t> result;
    dec.run(t.s.bytes(), static_cast<uint32_t>(t.out.size()), false, result);
    EXPECT_EQ(result, t.out);
    EXPECT_FALSE(dec.d->tables.audio_mode);
    for (uint32_t i = LZ_TABLE_LENGTHS; i < MAX_TABLE_LENGTHS; ++i) {
        ASSERT_EQ(dec.d->tables.old_lengths[i], 0) << i;
    }
}

TEST(Rar20Decoder, CodeLengthRepeatAtTheFirstPositionRepeatsZero) {
    Script t;
    std::vector<uint8_t> lengths = StreamBuilder::default_lz_lengths();
    lengths[0] = lengths[1] = lengths[2] = 0;  // bytes 0-2 get no code
    lengths[256] = 11;
    t.s.table_block_starting_with_repeat(lengths);
    t.lits("abc");
    TestDecoder dec;
    std::vector<uint8_t> result;
    dec.run(t.s.bytes(), 3, false, result);
    EXPECT_EQ(result, t.out);
    EXPECT_EQ(dec.d->tables.old_lengths[0], 0);
    EXPECT_EQ(dec.d->tables.old_lengths[3], 9);
}

TEST(Rar20Decoder, TwoChannelAudioAlternatesChannels) {
    Script t;
    t.s.table_block(StreamBuilder::default_audio_lengths(2), true, 2);
    // A stereo ramp: the left channel rises, the right one falls.
    for (int i = 0; i < 300; ++i) {
        const uint8_t left = static_cast<uint8_t>(i * 3);
        const uint8_t right = static_cast<uint8_t>(200 - i * 2);
        t.s.audio_byte(left);
        t.s.audio_byte(right);
        t.out.push_back(left);
        t.out.push_back(right);
    }
    struct Seen {
        bool audio = false;
        int channels = 0;
    } seen;
    TestDecoder dec;
    dec.d->observer_context = &seen;
    dec.d->table_observer = [](const Rar20Decoder& d, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->audio = d.tables.audio_mode;
        s->channels = d.tables.audio_channels;
    };
    std::vector<uint8_t> result;
    dec.run(t.s.bytes(), static_cast<uint32_t>(t.out.size()), false, result);
    EXPECT_EQ(result, t.out);
    EXPECT_TRUE(seen.audio);
    EXPECT_EQ(seen.channels, 2);
    // Each channel adapted on its own bytes: 300 each.
    EXPECT_EQ(dec.d->predictor.channels[0].byte_count, 300);
    EXPECT_EQ(dec.d->predictor.channels[1].byte_count, 300);
}

// One byte of channel 0 from a state with history, weights and error sums, worked out by hand:
// the shift gives d1..d4 = 4, -1, -3, 7; P = 8 * 100 + 2*4 + -1*-1 + 3*-3 + 0*7 + 1*-6 = 794,
// predicted 794 >> 3 = 99, the byte 99 - 16 = 83, its delta (83 - 100) = -17; D = 16 * 8 = 128
// adds |128 - 0|, |128 -+ 4|, |128 -+ -1|, |128 -+ -3|, |128 -+ 7|, |128 -+ -6| =
// 128, 124, 132, 129, 127, 131, 125, 121, 135, 134, 122 to the eleven sums. Both the reference
// step and the decoder's run must give it.
TEST(AudioPredictor, HandWorkedStepsFromAStateWithHistory) {
    struct Case {
        int32_t byte_count;
        int32_t dif[11];
        int32_t dif_after[11];
        int32_t k_after[5];
    };
    const Case cases[] = {
        // Not an adaptation byte: the sums grow by the terms above.
        {5,
         {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
         {128, 134, 152, 159, 167, 181, 185, 191, 215, 224, 222},
         {2, -1, 3, 0, 1}},
        // The 32nd byte: sums 178, 164, 162, ...; dif[2] is smallest, so k1 rises.
        {31, {50, 40, 30, 60, 60, 60, 60, 60, 60, 60, 60}, {}, {3, -1, 3, 0, 1}},
        // dif[3] and dif[6] end equal (129) and smallest: the lower index wins, k2 falls.
        {31, {1000, 1000, 1000, 0, 1000, 1000, 4, 1000, 1000, 1000, 1000}, {}, {2, -2, 3, 0, 1}},
    };
    for (const Case& c : cases) {
        AudioPredictor start{};
        AudioChannel& v = start.channels[0];
        v.k1 = 2;
        v.k2 = -1;
        v.k3 = 3;
        v.k4 = 0;
        v.k5 = 1;
        v.d1 = 5;
        v.d2 = -3;
        v.d3 = 7;
        v.d4 = 2;
        v.last_delta = 4;
        v.last_char = 100;
        v.byte_count = c.byte_count;
        std::memcpy(v.dif, c.dif, sizeof(v.dif));
        start.channel_delta = -6;
        for (bool run : {false, true}) {
            AudioPredictor p = start;
            uint8_t byte;
            const uint8_t symbol = 16;
            if (run) {
                EXPECT_EQ(predict_audio_run(p, 0, 1, &symbol, 1, &byte), 0);
            } else {
                byte = predict_audio_byte(p, 0, symbol);
            }
            const AudioChannel& a = p.channels[0];
            SCOPED_TRACE(::testing::Message() << "byte_count " << c.byte_count << " run " << run);
            EXPECT_EQ(byte, 83);
            EXPECT_EQ(std::vector<int32_t>({a.d1, a.d2, a.d3, a.d4}),
                      std::vector<int32_t>({4, -1, -3, 7}));
            EXPECT_EQ(a.last_delta, -17);
            EXPECT_EQ(p.channel_delta, -17);
            EXPECT_EQ(a.last_char, 83);
            EXPECT_EQ(a.byte_count, c.byte_count + 1);
            EXPECT_EQ(std::vector<int32_t>(a.dif, a.dif + 11),
                      std::vector<int32_t>(c.dif_after, c.dif_after + 11));
            EXPECT_EQ(std::vector<int32_t>({a.k1, a.k2, a.k3, a.k4, a.k5}),
                      std::vector<int32_t>(c.k_after, c.k_after + 5));
        }
    }
}

// The decoder's run (symbols in chunks, sums added up per stretch) and the writer's inverse of
// it against the reference step, byte for byte and state for state, on every copy the processor
// runs: every channel count, any starting channel, runs across chunk ends, states reached by the
// predictor, states with every weight at a bound (where a winner cannot move it), and one the
// run cannot take.
TEST(AudioPredictor, RunMatchesTheReferenceStep) {
    std::mt19937 random(23);
    auto symbols = [&](size_t n) {
        std::vector<uint8_t> s(n);
        for (uint8_t& b : s)
            b = random() % 4 == 0 ? static_cast<uint8_t>(random())
                                  : static_cast<uint8_t>(int(random() % 9) - 4);
        return s;
    };
    const CpuRoute widest = cpu_route();
    for (int channels = 1; channels <= 4; ++channels) {
        for (int round = 0; round < 8; ++round) {
            AudioPredictor start{};
            int channel = 0;
            for (uint8_t b : symbols(random() % 3000)) {
                predict_audio_byte(start, channel, b);
                channel = (channel + 1) % channels;
            }
            if (round == 5) start.channels[channel].d2 = 40000;  // beyond any real history
            if (round >= 6) {
                // Every weight at a bound, and sums that make a push past it win at once.
                const bool up = round == 6;
                for (AudioChannel& v : start.channels) {
                    for (int32_t* k : {&v.k1, &v.k2, &v.k3, &v.k4, &v.k5})
                        *k = up ? AUDIO_WEIGHT_MAX : AUDIO_WEIGHT_MIN;
                    v.byte_count = 31;
                    for (int i = 0; i < 11; ++i)
                        v.dif[i] = i != 0 && (i % 2 == 0) == up ? i : 31 * (1024 + 255);
                }
            }
            const std::vector<uint8_t> in = symbols(1 + random() % 5000);
            AudioPredictor by_byte = start;
            std::vector<uint8_t> expected(in.size());
            int c = channel;
            for (size_t i = 0; i < in.size(); ++i) {
                expected[i] = predict_audio_byte(by_byte, c, in[i]);
                c = (c + 1) % channels;
            }
            for (CpuRoute route : {CpuRoute::PLAIN, CpuRoute::BMI2, CpuRoute::AVX2}) {
                if (route > widest) continue;
                SCOPED_TRACE(::testing::Message() << channels << " channels, round " << round
                                                  << ", route " << static_cast<int>(route));
                limit_cpu_route(route);
                AudioPredictor by_run = start;
                std::vector<uint8_t> got(in.size());
                const int next = predict_audio_run(by_run, channel, channels, in.data(),
                                                   static_cast<uint32_t>(in.size()), got.data());
                // The writer's inverse run: the bytes back to the symbols, the same state.
                AudioPredictor inverse = start;
                std::vector<uint8_t> back(in.size());
                const int inverse_next =
                    audio_symbols_run(inverse, channel, channels, expected.data(),
                                      static_cast<uint32_t>(in.size()), back.data());
                limit_cpu_route(CpuRoute::AVX2);
                EXPECT_EQ(next, c);
                ASSERT_TRUE(got == expected);
                ASSERT_EQ(std::memcmp(&by_run, &by_byte, sizeof(by_run)), 0);
                EXPECT_EQ(inverse_next, c);
                ASSERT_TRUE(back == in);
                ASSERT_EQ(std::memcmp(&inverse, &by_byte, sizeof(inverse)), 0);
            }
        }
    }
}

// The audio loop predicts each symbol as it decodes it, in rounds of one byte per channel: a
// table code inside a round, right after some channel's 32nd byte (which adapts its weights
// then) or inside a block of rounds (the loop takes one or four channels three rounds at a time
// after each adaptation), and a new block with another channel count. Codes longer than the lookup
// (11 bits for the symbols from 128 on) are decoded too.
TEST(Rar20Decoder, AudioTableCodeInsideARound) {
    struct Case {
        int channels;
        int part;  // bytes of the round before the table code
        int channels_after;
        int round = 191;  // the round of the table code (32 after an adaptation: 31 + 5 * 32)
    };
    const Case cases[] = {{1, 0, 2},     {2, 1, 2},     {2, 1, 3},     {3, 1, 3},     {3, 2, 1},
                          {4, 1, 4},     {4, 3, 2},     {4, 2, 4},     {4, 0, 4, 51}, {4, 2, 3, 51},
                          {4, 3, 4, 52}, {2, 1, 2, 52}, {1, 0, 1, 51}, {1, 0, 3, 52}};
    auto lengths = [](int channels) {
        std::vector<uint8_t> l(257 * channels);
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = i % 257 < 128 ? 8 : 11;
        return l;
    };
    for (const Case& c : cases) {
        Script t;
        std::mt19937 random(c.channels * 10 + c.part);
        uint8_t value[4] = {128, 90, 160, 30};
        auto bytes = [&](int n, int channels, int first) {
            for (int i = 0; i < n; ++i) {
                uint8_t& v = value[(first + i) % channels];
                v = static_cast<uint8_t>(v + static_cast<int>(random() % 41) - 20);
                t.s.audio_byte(v);
                t.out.push_back(v);
            }
        };
        t.s.table_block(lengths(c.channels), true, c.channels);
        bytes(c.round * c.channels + c.part, c.channels, 0);
        t.s.audio_table_switch();
        t.s.table_block(lengths(c.channels_after), true, c.channels_after);
        const int first = c.part < c.channels_after ? c.part : 0;
        bytes(2000, c.channels_after, first);
        EXPECT_EQ(decode_all(t), t.out) << c.channels << " channels, " << c.part << " in round "
                                        << c.round << ", then " << c.channels_after;
    }
}

TEST(Rar20Decoder, AudioAndLzBlocksMixInOneMember) {
    Script t;
    t.s.table_block(StreamBuilder::default_lz_lengths());
    t.lits("header");
    t.s.table_switch();
    t.s.table_block(StreamBuilder::default_audio_lengths(1), true, 1);
    for (int i = 0; i < 100; ++i) {
        const uint8_t v = static_cast<uint8_t>(128 + 100 * ((i / 10) % 2 ? 1 : -1));
        t.s.audio_byte(v);
        t.out.push_back(v);
    }
    t.s.audio_table_switch();
    t.s.table_block(StreamBuilder::default_lz_lengths());
    t.long_match(20, 106);
    EXPECT_EQ(decode_all(t), t.out);
}

// The first member ends with a table switch; the second, a solid continuation, starts with the
// switched tables (decoding it with the first member's tables would give other bytes).
TEST(Rar20Decoder, TableSwitchAtTheEndOfASolidMember) {
    Script t;
    t.s.table_block(StreamBuilder::default_lz_lengths());
    t.lits("first member");
    std::vector<uint8_t> switched = StreamBuilder::default_lz_lengths();
    for (int s = 0; s < 256; ++s)
        switched[s] = s < 64 ? 7 : 10;
    t.s.table_switch();
    t.s.table_block(switched);
    const std::vector<uint8_t> first = t.s.bytes();

    t.s.start_new_member();
    t.lits("second");
    t.long_match(6, 12);  // "member", from the first member's bytes
    const std::vector<uint8_t> second = t.s.bytes();

    TestDecoder dec;
    int blocks = 0;
    dec.d->observer_context = &blocks;
    dec.d->table_observer = [](const Rar20Decoder&, void* context) {
        ++*static_cast<int*>(context);
    };
    std::vector<uint8_t> result;
    EXPECT_EQ(dec.run(first, 12, false, result), UnpackStatus::COMPLETE);
    EXPECT_EQ(std::string(result.begin(), result.end()), "first member");
    EXPECT_EQ(blocks, 2) << "the switch at the member's end was read";
    EXPECT_EQ(dec.run(second, 12, true, result), UnpackStatus::COMPLETE);
    EXPECT_EQ(std::string(result.begin(), result.end()), "secondmember");
}

TEST(Rar20Decoder, MemberLongerThanTheWindowWrapsAndFlushesInPieces) {
    Script t;
    t.s.table_block(StreamBuilder::default_lz_lengths());
    std::mt19937 random(7);
    int matches = 0;
    while (t.out.size() < WINDOW_SIZE + WINDOW_SIZE / 2) {
        uint32_t kind = random() % 8;
        if (t.out.size() < 300) kind = 0;
        if (kind == 6 && matches < 4) kind = 7;  // the ring holds four real distances first
        matches += kind >= 3 ? 1 : 0;
        if (kind < 3) {
            t.lit(static_cast<uint8_t>(random()));
        } else if (kind < 6) {
            const uint32_t span =
                static_cast<uint32_t>(std::min<size_t>(t.out.size(), WINDOW_SIZE));
            t.long_match(5 + random() % 250, 1 + random() % span);
        } else if (kind == 6) {
            t.old_match(static_cast<int>(random() % 4), 5 + random() % 200);
        } else {
            t.short_match(1 + random() % 256);
        }
    }
    t.long_match(200, WINDOW_SIZE);       // the full window back
    t.long_match(200, WINDOW_SIZE - 50);  // from the window's end, overlapping the bytes written
    // Short matches in the full window, each followed by one that reads the bytes just past it
    // from nearly a window back: a copy must leave the bytes past its length as they were.
    for (uint32_t length : {3u, 7u, 12u}) {
        t.long_match(length, 40);
        t.long_match(20, WINDOW_SIZE - 2);
    }
    t.short_match(30);
    t.long_match(20, WINDOW_SIZE - 1);
    t.lits("!");
    UnpackStatus status;
    const std::vector<uint8_t> result = decode_all(t, &status);
    EXPECT_EQ(status, UnpackStatus::COMPLETE);
    ASSERT_EQ(result.size(), t.out.size());
    size_t first_difference = 0;
    while (first_difference < result.size() &&
           result[first_difference] == t.out[first_difference]) {
        ++first_difference;
    }
    EXPECT_EQ(first_difference, t.out.size()) << "the first wrong byte";
}

// Long matches cover two windows with little packed data (no input refill breaks the run),
// and near each end of the window literals follow the flush there before a match crosses the
// end: the flush that is due one window later must still happen.
TEST(Rar20Decoder, MatchAcrossTheWindowEndKeepsLaterFlushes) {
    Script t;
    t.s.table_block(StreamBuilder::default_lz_lengths());
    std::mt19937 random(11);
    for (int i = 0; i < 300; ++i)
        t.lit(static_cast<uint8_t>(random()));
    while (t.out.size() < 2 * WINDOW_SIZE + 300) {
        const size_t in_window = t.out.size() % WINDOW_SIZE;
        if (in_window > WINDOW_SIZE - 400 && in_window < WINDOW_SIZE - 60) {
            t.lit(static_cast<uint8_t>(random()));
        } else {
            const uint32_t span =
                static_cast<uint32_t>(std::min<size_t>(t.out.size(), WINDOW_SIZE));
            t.long_match(200 + random() % 50, 1 + random() % span);
        }
    }
    UnpackStatus status;
    const std::vector<uint8_t> result = decode_all(t, &status);
    EXPECT_EQ(status, UnpackStatus::COMPLETE);
    ASSERT_EQ(result.size(), t.out.size());
    EXPECT_TRUE(result == t.out);
}

// Literals follow the table block, fewer than five bytes of them (so the end-of-member check
// reads none either): an empty member must take the block's bits alone and write nothing, not
// even into the window (which the test decoder fills with 0xEE).
TEST(Rar20Decoder, EmptyMemberReadsNoSymbolAndWritesNothing) {
    StreamBuilder s;
    s.table_block(StreamBuilder::default_lz_lengths());
    const uint64_t table_bits = s.writer().bit_count();
    s.literal('x');
    s.literal('y');
    TestDecoder dec;
    std::vector<uint8_t> result;
    EXPECT_EQ(dec.run(s.bytes(), 0, false, result), UnpackStatus::COMPLETE);
    EXPECT_EQ(dec.d->output_count, 0u);
    EXPECT_EQ(packed_bits_consumed(*dec.d), table_bits);
    EXPECT_EQ(dec.d->window_pos, 0u);
    EXPECT_EQ(dec.d->window[0], 0xEE);
}

TEST(Rar20Decoder, DataThatEndsEarlyEndsTheMember) {
    Script t;
    t.s.table_block(StreamBuilder::default_lz_lengths());
    t.lits("a fairly long run of literal text to cut short");
    const std::vector<uint8_t> packed = t.s.bytes();
    for (size_t cut = 0; cut < packed.size(); ++cut) {
        TestDecoder dec;
        std::vector<uint8_t> result;
        const std::vector<uint8_t> shorter(packed.begin(), packed.begin() + cut);
        const UnpackStatus status =
            dec.run(shorter, static_cast<uint32_t>(t.out.size()), false, result);
        // Only the last byte's loss can leave the last step enough real bits to start.
        if (cut + 1 < packed.size()) {
            EXPECT_EQ(status, UnpackStatus::TRUNCATED) << cut;
            ASSERT_LT(result.size(), t.out.size());
        }
        // What came out is right, but for the last step, which may have ended on zero bits.
        if (!result.empty()) {
            EXPECT_TRUE(std::equal(result.begin(), result.end() - 1, t.out.begin())) << cut;
        }
    }
}

TEST(Rar20Decoder, RandomBytesNeverOverrunOrHang) {
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> packed(1 + random() % 2000);
        for (uint8_t& b : packed)
            b = static_cast<uint8_t>(random());
        TestDecoder dec;
        std::vector<uint8_t> result;
        dec.run(packed, 1 + random() % 100000, round % 3 == 2, result);
        EXPECT_LE(dec.d->output_count, dec.d->output_size);
        // The reader's bound on what packed bytes can decode to holds for any bytes at all.
        EXPECT_LE(dec.d->output_count, max_unpacked_size(packed.size()));
    }
}

// A first member that claims to continue a solid stream has no tables before it: they read as
// tables of zero lengths, symbol 0 in 15 bits, so its output ends with its packed data
// instead of running to its unpacked size on no input at all.
TEST(Rar20Decoder, SolidContinuationWithNoTablesBeforeItTakesBitsForEverySymbol) {
    TestDecoder dec;
    std::vector<uint8_t> result;
    const std::vector<uint8_t> packed(30, 0xA5);  // 240 bits: 16 codes of 15 bits
    EXPECT_EQ(dec.run(packed, 1000000, true, result), UnpackStatus::TRUNCATED);
    EXPECT_EQ(result, std::vector<uint8_t>(16, 0));
}

// A reset rebuilds every table, whatever blocks came before: each code reads as symbol 0 in 15
// bits, and the four audio lookups (never read by an LZ block) are as wide as the audio loop
// indexes them.
TEST(Rar20Decoder, ResetTablesReadEveryCodeAsSymbolZero) {
    const Script t = audio_then_lz("lz");
    TestDecoder dec;
    std::vector<uint8_t> result;
    dec.run(t.s.bytes(), static_cast<uint32_t>(t.out.size()), false, result);
    ASSERT_EQ(result, t.out);
    reset_rar20_decoder(*dec.d);
    const Rar20Tables& tables = dec.d->tables;
    EXPECT_FALSE(tables.audio_mode);
    for (const DecodeTable& a : tables.audio_tables)
        ASSERT_EQ(a.fast_bits, FAST_BITS);
    for (uint32_t peek = 0; peek < 0x10000; ++peek) {
        // A literal, byte 0, in 15 bits.
        ASSERT_EQ(main_entry_by_search(tables.main_lookup, peek), 15u << MAIN_TAKE_SHIFT);
        ASSERT_EQ(tables.main_lookup.entries[peek >> (16 - tables.main_lookup.bits)],
                  uint32_t(MAIN_SEARCH));
        ASSERT_EQ(tables.distance_lookup.entries[peek >> (16 - tables.distance_lookup.bits)],
                  VALUE_SEARCH);
        ASSERT_EQ(tables.repeat_lookup.entries[peek >> (16 - tables.repeat_lookup.bits)],
                  VALUE_SEARCH);
        for (const DecodeTable* table :
             {&tables.bit_length_table, &tables.audio_tables[0], &tables.audio_tables[1],
              &tables.audio_tables[2], &tables.audio_tables[3]}) {
            uint32_t length;
            ASSERT_EQ(lookup_symbol(*table, peek, &length), 0u) << peek;
            ASSERT_EQ(length, 15u);
        }
    }
}

}  // namespace
}  // namespace vorlune

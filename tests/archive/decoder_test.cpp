// The RAR 2.0 decoder on streams built bit by bit: every symbol kind, the distance ring, the
// implied extra lengths, table blocks absolute and as changes, audio blocks, table switches at
// a solid member's end, window wrap, and data that ends early.
#include <gtest/gtest.h>

#include <random>
#include <vector>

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

std::vector<uint8_t> decode_all(const Script& script, UnpackStatus* status = nullptr) {
    TestDecoder dec;
    std::vector<uint8_t> result;
    const UnpackStatus s =
        dec.run(script.s.bytes(), static_cast<uint32_t>(script.out.size()), false, result);
    if (status != nullptr) *status = s;
    return result;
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
    Script t;
    // An audio block of four channels sets 1028 lengths; an LZ block after it replaces them.
    t.s.table_block(StreamBuilder::default_audio_lengths(4), true, 4);
    t.s.audio_byte(1);
    t.out.push_back(1);
    t.s.audio_table_switch();
    t.s.table_block(StreamBuilder::default_lz_lengths());
    t.lits("lz again");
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
    t.long_match(200, WINDOW_SIZE);  // the full window back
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

TEST(Rar20Decoder, EmptyMemberProducesNothing) {
    StreamBuilder s;
    s.table_block(StreamBuilder::default_lz_lengths());
    TestDecoder dec;
    std::vector<uint8_t> result;
    dec.run(s.bytes(), 0, false, result);
    EXPECT_EQ(dec.d->output_count, 0u);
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
    }
}

}  // namespace
}  // namespace vorlune

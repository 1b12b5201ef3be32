// The LZ loop's shortcuts where the bit register runs low: the loop looks the next code up
// before it refills, which holds only while the bits it reads are already in the register. A
// table block met in the stream can leave fewer than a lookup reads, at any alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/cpu_route.h"
#include "archive/rar20_decoder.h"
#include "stream_builder.h"
#include "support/decoder_support.h"

namespace vorlune {
namespace {

using testing::StreamBuilder;
using testing::TestDecoder;

// Every copy of the loop this processor can run decodes `packed` to `expected`.
void expect_every_route_decodes(const std::vector<uint8_t>& packed,
                                const std::vector<uint8_t>& expected, const std::string& what) {
    const CpuRoute widest = cpu_route();
    for (CpuRoute route : {CpuRoute::PLAIN, CpuRoute::BMI2, CpuRoute::AVX2}) {
        if (route > widest) continue;
        limit_cpu_route(route);
        TestDecoder dec;
        std::vector<uint8_t> out;
        const UnpackStatus status =
            dec.run(packed, static_cast<uint32_t>(expected.size()), false, out);
        limit_cpu_route(CpuRoute::AVX2);
        EXPECT_EQ(status, UnpackStatus::COMPLETE) << what << ", route " << int(route);
        EXPECT_EQ(out, expected) << what << ", route " << int(route);
    }
}

// LZ lengths whose last 20 (repeat slots) are unused.
std::vector<uint8_t> lengths_ending_in_zeros() {
    std::vector<uint8_t> lengths = StreamBuilder::default_lz_lengths();
    std::fill(lengths.end() - 20, lengths.end(), uint8_t(0));
    return lengths;
}

TEST(Rar20LzLoop, CodesRightAfterATableBlockAtEveryAlignment) {
    // Leading literals move where the second block ends by every amount; the codes after it
    // are read first by the loop's fast path.
    const std::vector<uint8_t> lengths = lengths_ending_in_zeros();
    for (uint32_t lead = 0; lead < 72; ++lead) {
        StreamBuilder s;
        std::vector<uint8_t> expected;
        s.table_block(lengths);
        for (uint32_t i = 0; i < lead; ++i) {
            s.literal(static_cast<uint8_t>('a' + i % 26));
            expected.push_back(static_cast<uint8_t>('a' + i % 26));
        }
        s.table_switch();
        // Its last item the longest a block can have, so that the register may be left
        // almost empty.
        s.table_block_ending_long(lengths, false, 1);
        for (uint32_t i = 0; i < 40; ++i) {
            const auto b = static_cast<uint8_t>(i * 37 + lead);
            s.literal(b);
            expected.push_back(b);
        }
        s.long_match(20, 40);
        for (uint32_t i = 0; i < 20; ++i)
            expected.push_back(expected[expected.size() - 40]);
        expect_every_route_decodes(s.bytes(), expected, "lead " + std::to_string(lead));
    }
}

// The builder's stream and the bytes it stands for (zeros before the first), side by side.
struct Model {
    StreamBuilder s;
    std::vector<uint8_t> out;

    void lit(uint8_t b) {
        s.literal(b);
        out.push_back(b);
    }
    void match(uint32_t length, uint32_t distance) {
        s.long_match(length, distance);
        for (uint32_t i = 0; i < length; ++i)
            out.push_back(out.size() >= distance ? out[out.size() - distance] : 0);
    }
};

TEST(Rar20LzLoop, MatchesOnceTheWindowIsFullKeepTheBytesAfterThem) {
    // Once the window is full the loop's copies blend into the bytes after a match, which
    // are the oldest in the window: matches of every short length and of lengths past one
    // 16-byte run, from 16 bytes back and more, then matches that read those oldest bytes.
    Model m;
    m.s.table_block(StreamBuilder::default_lz_lengths());
    uint32_t seed = 7;
    for (uint32_t i = 0; i < 4096; ++i) {
        seed = seed * 1103515245 + 12345;
        m.lit(static_cast<uint8_t>(seed >> 16));
    }
    while (m.out.size() < WINDOW_SIZE + 5000)
        m.match(250, 4093);
    for (uint32_t distance : {16u, 17u, 23u, 31u, 40u, 3000u}) {
        for (uint32_t length = 3; length <= 40; ++length) {
            m.lit(static_cast<uint8_t>(length * 7 + distance));
            m.match(length, distance);
            // The bytes just after that match, as they were a window ago.
            m.match(5, WINDOW_SIZE - 1);
            m.match(8, WINDOW_SIZE - 9);
        }
    }
    expect_every_route_decodes(m.s.bytes(), m.out, "full window");
}

}  // namespace
}  // namespace vorlune

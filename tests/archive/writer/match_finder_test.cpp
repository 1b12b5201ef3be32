// The optimal levels' tree match finder held to the bytes themselves: every match it reports is
// there (equal bytes over its length, within the window and the limit, long enough for its
// distance, longer than the one before), where compares run into the data's end and where the
// history grew past compares made before it did, as a solid stream's does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/writer/match_finder.h"
#include "writer_support.h"

namespace vorlune {
namespace {

using writer_test::Bytes;

struct FinderCase {
    const char* name;
    Bytes data;
    uint32_t first_size;  // the finder sees only these bytes until it reaches them (0: all)
};

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TreeMatchFinder, ReportsOnlyMatchesTheBytesHold) {
    using namespace writer_test;
    const FinderCase cases[] = {
        {"runs up to the end", make_runs(6000), 0},
        {"one byte repeated", Bytes(3000, 'a'), 0},
        {"text ending inside a match", joined(make_text(9000, 5), make_text(3001, 5)), 0},
        // Over 64 Ki positions: the walks that fetch ahead.
        {"binary", make_binary(140000, 6), 0},
        // Compares made while the data ended at 1,500 bytes stopped there, all equal.
        {"grown past its compares", joined(Bytes(2000, 'a'), make_text(4000, 7)), 1500},
        {"grown inside a text", joined(make_text(5000, 8), make_text(5000, 8)), 5003},
    };
    for (const FinderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t size = static_cast<uint32_t>(c.data.size());
        const uint8_t* data = c.data.data();
        MatchFinder f;
        reset_match_finder(f, false, 32, size);
        uint32_t reports = 0;
        for (uint32_t pos = 0; pos < size; ++pos) {
            const uint32_t seen = c.first_size != 0 && pos < c.first_size ? c.first_size : size;
            insert_positions(f, data, seen, pos);
            const uint32_t limit = std::min(MAX_MATCH_LENGTH, seen - pos);
            Match out[32];
            const uint32_t n = find_matches(f, data, seen, pos, limit, 0, 64, out, 32);
            for (uint32_t k = 0; k < n; ++k) {
                const Match m = out[k];
                SCOPED_TRACE("position " + std::to_string(pos) + ", match " + std::to_string(k));
                ASSERT_LE(m.length, limit);
                ASSERT_GE(m.distance, 1u);
                ASSERT_LE(m.distance, std::min(pos, WINDOW_SIZE - 1));
                ASSERT_EQ(std::memcmp(data + pos - m.distance, data + pos, m.length), 0);
                if (k != 0) {
                    ASSERT_GT(m.length, out[k - 1].length);
                }
                if (m.length > 2) {
                    ASSERT_GE(m.length, min_long_match_length(m.distance));
                    ++reports;
                }
            }
        }
        EXPECT_GT(reports, 0u);  // the case reached the tree at all
    }
}

}  // namespace
}  // namespace vorlune

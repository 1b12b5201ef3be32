// Which frames each scene presents at each rate, and how a run begun at any frame is warmed up.
// The loop rule is stated here from first principles (the frame times and the scene ends), so
// that a change to the timeline or to the scene table shows.
#include "demo/timeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlune {
namespace {

using capture::frame_time_ms;
using capture::FrameRate;

struct RateCase {
    FrameRate rate;
    uint32_t frames[TIMED_SCENE_COUNT];  // per scene
    uint32_t movie_frames;
};

const RateCase RATES[] = {
    {{60, 1}, {3751, 1499, 631, 2400}, 8280}, {{30, 1}, {1876, 749, 316, 1200}, 4140},
    {{50, 1}, {3126, 1249, 526, 2000}, 6900}, {{60000, 1001}, {3748, 1497, 631, 2397}, 8272},
    {{4, 1}, {251, 99, 43, 160}, 552},
};

TEST(Timeline, ScenesPresentTheFramesTheirLoopsDrawAtEachRate) {
    EXPECT_EQ(scene_start_in_presentation(1), 62500u);
    EXPECT_EQ(scene_start_in_presentation(2), 87500u);
    EXPECT_EQ(scene_start_in_presentation(3), 98000u);
    EXPECT_EQ(scene_start_in_presentation(TIMED_SCENE_COUNT), PRESENTATION_MS);
    for (const RateCase& c : RATES) {
        const std::string rate = capture::format_frame_rate(c.rate);
        const Timeline timeline = make_timeline(c.rate);
        uint32_t next = 0;
        for (int i = 0; i < TIMED_SCENE_COUNT; ++i) {
            const SceneFrames& scene = timeline.scenes[i];
            EXPECT_EQ(scene.first, next) << rate << " " << TIMED_SCENES[i].name;
            EXPECT_EQ(scene.count, c.frames[i]) << rate << " " << TIMED_SCENES[i].name;
            const uint32_t last = scene.first + scene.count - 1;
            const uint64_t end = scene_start_in_presentation(i + 1);
            if (TIMED_SCENES[i].refreshes_before_present) {
                // Its last frame is the first one presented at or past the end.
                EXPECT_GE(frame_time_ms(c.rate, last), end) << rate << " " << i;
                EXPECT_LT(frame_time_ms(c.rate, last - 1), end) << rate << " " << i;
            } else {
                EXPECT_LT(frame_time_ms(c.rate, last), end) << rate << " " << i;
                EXPECT_GE(frame_time_ms(c.rate, last + 1), end) << rate << " " << i;
            }
            // Around both of its ends, each frame maps to the scene that presents it.
            for (uint32_t n : {scene.first, scene.first + 1, last - 1, last}) {
                const SceneFrames found = scene_of_frame(c.rate, n);
                EXPECT_EQ(found.scene, i) << rate << " frame " << n;
                EXPECT_EQ(found.first, scene.first) << rate << " frame " << n;
            }
            next = last + 1;
        }
        EXPECT_EQ(timeline.loop_frames, next) << rate;
        EXPECT_EQ(timeline.movie_frames, c.movie_frames) << rate;
        EXPECT_EQ(timeline.loop_frames, c.movie_frames + 1) << rate << ": the last is past the end";
    }
}

TEST(Timeline, RunsBegunInsideAScenePlanTheWarmUpItsHistoryNeeds) {
    constexpr FrameRate RATE{60, 1};
    const auto t = [](uint32_t n) { return static_cast<uint32_t>(frame_time_ms(RATE, n)); };
    struct Case {
        const char* what;
        uint32_t first;
        uint32_t start_clock;
        std::vector<uint32_t> warm_up_clock;
    } cases[] = {
        {"the field's start", 0, 0, {}},
        {"the field tumbling", 100, t(99), {t(100)}},
        {"the last frame drawn settled", 3001, t(3000), {t(3001)}},
        {"the burst: the held time first", 3002, t(3000), {t(3001), t(3002)}},
        {"late in the burst", 3700, t(3000), {t(3699), t(3700)}},
        {"the tunnel's start", 3751, t(3751), {}},
        {"the greetings fading in", 5990, t(5989), {t(5990)}},
        {"after the fade-in: its last colour", 6032, t(6030), {t(6031), t(6032)}},
        {"fading out", 6940, t(6939), {t(6940)}},
    };
    for (const Case& c : cases) {
        const RunScript script = plan_run(RATE, c.first, c.first + 1);
        EXPECT_EQ(script.start_clock, c.start_clock) << c.what;
        EXPECT_EQ(script.warm_up_clock, c.warm_up_clock) << c.what;
        EXPECT_FALSE(script.captures_only) << c.what;
    }
    // The tunnel replays at least the ring's 31 frames before, begun where its slot count lines
    // up with a run from its start, or from its start when that is nearer.
    constexpr uint32_t TUNNEL = 3751;
    for (uint32_t offset : {1u, 31u, 32u, 62u, 63u, 64u, 94u, 95u, 1000u}) {
        const RunScript script = plan_run(RATE, TUNNEL + offset, TUNNEL + offset + 1);
        const auto warm_up = static_cast<uint32_t>(script.warm_up_clock.size());
        const uint32_t from = TUNNEL + offset - warm_up;
        EXPECT_EQ(script.start_clock, t(from)) << offset;
        EXPECT_TRUE(warm_up == offset || (warm_up >= 31 && warm_up <= 62)) << offset;
        EXPECT_EQ((from - TUNNEL) % 32, 0u) << offset;
        EXPECT_EQ(script.warm_up_clock.back(), t(TUNNEL + offset)) << offset;
        EXPECT_TRUE(script.captures_only) << offset;
    }
}

TEST(Timeline, FramesSplitIntoEvenRangesInsideScenes) {
    constexpr FrameRate RATE{60, 1};
    const std::vector<FrameRange> ranges = split_frames(RATE, 3700, 5300, 100);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front().first, 3700u);
    EXPECT_EQ(ranges.back().end, 5300u);
    for (size_t i = 0; i < ranges.size(); ++i) {
        const FrameRange& r = ranges[i];
        EXPECT_LT(r.first, r.end);
        EXPECT_LE(r.end - r.first, 100u);
        if (i > 0) {
            EXPECT_EQ(r.first, ranges[i - 1].end);
        }
        EXPECT_EQ(scene_of_frame(RATE, r.first).scene, scene_of_frame(RATE, r.end - 1).scene);
    }
    // 51 field frames, then 1499 tunnel frames in 15 ranges of 99 or 100, then 50.
    ASSERT_EQ(ranges.size(), 1u + 15u + 1u);
    EXPECT_EQ(ranges[0].end, 3751u);
    EXPECT_EQ(ranges[1].end - ranges[1].first, 99u);
    EXPECT_EQ(ranges[16].first, 5250u);
}

}  // namespace
}  // namespace vorlune

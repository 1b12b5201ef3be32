// What every timed scene's frame loop shares: a frame is due while the elapsed time refreshed by
// the frame before is below the scene's length, to the millisecond, and a quit requested before
// the scene starts means no frame at all. The scenes run here without their assets.
#include <gtest/gtest.h>

#include "platform/headless/headless.h"
#include "scenes/scenes.h"
#include "shell/scene_clock.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using namespace platform;

struct LoopCase {
    TimedScene scene;
    int32_t length_ms;  // stated here again, so that a changed length shows
    // Whether the scene refreshes its clock before presenting (the feedback tunnel presents
    // first), which decides which frame first sees a new clock value.
    bool refreshes_before_presenting;
};

void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << c.scene.name;
}

const LoopCase LOOP_CASES[] = {
    {TIMED_SCENES[0], 62500, true},
    {TIMED_SCENES[1], 25000, false},
    {TIMED_SCENES[2], 10500, true},
    {TIMED_SCENES[3], 40000, true},
};

class SceneLoopTest : public testing::HeadlessGlTest,
                      public ::testing::WithParamInterface<LoopCase> {};

TEST_P(SceneLoopTest, LastFrameIsTheOneStartedAMillisecondBeforeTheLength) {
    const LoopCase& c = GetParam();
    EXPECT_EQ(c.scene.length_ms, c.length_ms);
    EXPECT_EQ(c.scene.refreshes_before_present, c.refreshes_before_presenting)
        << "the offline runs map frames to scenes by this fact";
    constexpr uint32_t START = 1000;
    headless::set_clock(START);
    // The clock stands at the start for the first frame, then one millisecond short of the
    // length, then at the length exactly.
    headless::set_swap_hook([&c] {
        const int swaps = headless::swap_count();
        const auto length = static_cast<uint32_t>(c.length_ms);
        headless::set_clock(START + (swaps == 1   ? length - 1
                                     : swaps == 2 ? length
                                                  : length + 1000));
    });
    c.scene.run();
    // Started at 0 and at length - 1: two frames, and a third when the refresh of the frame
    // that moved the clock to length - 1 comes after its present.
    EXPECT_EQ(headless::swap_count(), c.refreshes_before_presenting ? 3 : 2) << c.scene.name;
    EXPECT_EQ(scene_elapsed_ms(), c.length_ms) << c.scene.name;
}

TEST_P(SceneLoopTest, QuitRequestedBeforeTheStartDrawsNothing) {
    const LoopCase& c = GetParam();
    request_quit();
    c.scene.run();
    EXPECT_EQ(headless::swap_count(), 0) << c.scene.name;
}

TEST_P(SceneLoopTest, KeyEndsTheSceneAfterTheFrameThatHandledIt) {
    const LoopCase& c = GetParam();
    headless::set_swap_hook([] {
        headless::advance_clock(40);
        if (headless::swap_count() == 2) headless::send_input(MSG_KEY_DOWN, KEY_SPACE);
    });
    c.scene.run();
    // The key arrives during the second frame's swap and that frame's pump handles it.
    EXPECT_EQ(headless::swap_count(), 2) << c.scene.name;
}

INSTANTIATE_TEST_SUITE_P(TimedScenes, SceneLoopTest, ::testing::ValuesIn(LOOP_CASES),
                         [](const ::testing::TestParamInfo<LoopCase>& info) {
                             std::string name = info.param.scene.name;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace vorlune

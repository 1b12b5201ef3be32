// The whole program on the demo's own data (made by make_demo_data) and the virtual clock: the
// scenes in order, each for its length, no GL error at any frame's end, nothing to report, exit 0.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "demo/driver.h"
#include "platform/headless/headless.h"
#include "scenes/asset_table.h"
#include "shell/scene_clock.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using namespace platform;

TEST(WholeProgramTest, PlaysEverySceneForItsLengthOnTheDemosOwnData) {
    // Under CTest the data tool's own tests make the data once; by hand, make it here.
    std::string data;
    if (const char* runs = std::getenv("VORLUNE_DEMO_DATA_RUNS")) {
        data = std::string(runs) + "/first";
    } else {
        data = testing::scratch_dir();
        const std::string make = std::string("'") + VORLUNE_MAKE_DEMO_DATA + "' '" + data + "'";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(data.c_str()), 0);
    testing::reset_all();
    reset_asset_table();

    // 100 ms a frame; each scene start shows as a new start of the scene clock.
    constexpr uint32_t STEP = 100;
    struct Run {
        uint32_t start;
        int frames;
    };
    std::vector<Run> runs;
    int gl_errors = 0;
    headless::set_clock(5000);
    headless::set_swap_hook([&] {
        gl_errors += glGetError() != GL_NO_ERROR;
        const uint32_t start = scene_clock().scene_start_ms;
        if (runs.empty() || runs.back().start != start) runs.push_back({start, 0});
        ++runs.back().frames;
        headless::advance_clock(STEP);
    });
    EXPECT_EQ(demo_main(app_instance()), 0);
    const uint32_t finished = time_ms();
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(gl_errors, 0);
    for (const auto& box : headless::message_boxes())
        ADD_FAILURE() << "a message box: " << box.text;

    // The loading frame, then the four timed scenes; each runs its length and at most one frame
    // more before the next starts.
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0].frames, 1) << "loading shows one frame";
    const uint32_t lengths[] = {62500, 25000, 10500, 40000};
    for (int i = 0; i < 4; ++i) {
        const uint32_t end = i < 3 ? runs[i + 2].start : finished;
        SCOPED_TRACE(i);
        EXPECT_GE(end - runs[i + 1].start, lengths[i]);
        EXPECT_LE(end - runs[i + 1].start, lengths[i] + 2 * STEP);
    }
    reset_asset_table();
    testing::reset_all();
}

}  // namespace
}  // namespace vorlune

// The scene clock across the 32-bit clock's wrap, and the quit flag.
#include <gtest/gtest.h>

#include "platform/headless/headless.h"
#include "shell/scene_clock.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using namespace platform;

TEST(SceneClockTest, ElapsedTimeIsModularAcrossTheClockWrap) {
    testing::reset_all();
    // The start lies 0x100 ms before the wrap and the next reading 0x100 after it. Unsigned
    // subtraction gives 0x100 - 0xFFFFFF00 = 0x200, the true 512 ms.
    headless::set_clock(0xFFFFFF00u);
    start_scene_clock();
    EXPECT_EQ(scene_elapsed_ms(), 0);
    headless::set_clock(0x100u);
    EXPECT_EQ(scene_elapsed_ms(), 0) << "only a refresh reads the clock";
    refresh_scene_clock();
    EXPECT_EQ(scene_elapsed_ms(), 0x200);
    headless::set_clock(0xFFFFFE00u);  // before the start: negative, not huge
    refresh_scene_clock();
    // The difference is 0xFFFFFF00 modulo 2^32, which reads as -256 once it is taken as signed.
    EXPECT_EQ(scene_elapsed_ms(), -0x100);
    testing::reset_all();
}

TEST(SceneClockTest, AGivenStartIsTakenByTheNextSceneOnly) {
    testing::reset_all();
    headless::set_clock(1000);
    // The start is 16 ms before the wrap and the clock stands 1000 ms after it, hence the 1016
    // expected below.
    set_next_scene_start(0xFFFFFFF0u);  // before the clock's wrap
    start_scene_clock();
    EXPECT_EQ(scene_clock().scene_start_ms, 0xFFFFFFF0u);
    EXPECT_EQ(scene_elapsed_ms(), 1016);
    headless::set_clock(1500);
    start_scene_clock();
    EXPECT_EQ(scene_clock().scene_start_ms, 1500u) << "used once";
    EXPECT_EQ(scene_elapsed_ms(), 0);
    testing::reset_all();
}

TEST(SceneClockTest, QuitStaysRequestedUntilTheDisplayOpensAgain) {
    testing::reset_all();
    EXPECT_FALSE(quit_requested());
    request_quit();
    // The second request checks that the flag is set again rather than toggled.
    request_quit();
    EXPECT_TRUE(quit_requested());
    start_scene_clock();
    EXPECT_TRUE(quit_requested()) << "a new scene does not clear it";
    ASSERT_TRUE(testing::open_demo_display());
    EXPECT_FALSE(quit_requested());
    testing::reset_all();
}

}  // namespace
}  // namespace vorlune

// The display window and the one-message-per-frame pump, on the demo's own window procedure.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include "gl/gl_extensions.h"
#include "platform/headless/headless.h"
#include "shell/display.h"
#include "shell/scene_clock.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using namespace platform;

class PumpTest : public testing::HeadlessGlTest {};

// Each present_frame() takes one message at most, so the key's effect comes one frame late when
// another message is ahead of it.
TEST_F(PumpTest, TwoWaitingMessagesAreHandledInTwoFrames) {
    headless::send_input(MSG_MOUSE_MOVE);
    headless::send_input(MSG_KEY_DOWN, 'A');
    present_frame();
    EXPECT_FALSE(quit_requested()) << "the key is behind another message";
    present_frame();
    EXPECT_TRUE(quit_requested());
    EXPECT_EQ(headless::swap_count(), 2);
}

TEST_F(PumpTest, QuitMessageIsTakenAndDispatchedAndEndsNothing) {
    post_quit_message(0);
    present_frame();
    Message msg;
    // An empty queue shows that the pump removed the quit message instead of leaving it for a
    // later frame.
    EXPECT_EQ(peek_message(&msg, nullptr, 0, 0, PEEK_NOREMOVE), 0);
    EXPECT_FALSE(quit_requested());
    EXPECT_NE(get_dc(display_window()), nullptr) << "the window is still there";
}

TEST_F(PumpTest, OnlyKeyDownAndClosingEndThePresentation) {
    struct Case {
        const char* what;
        uint32_t message;
        uintptr_t key;
        int quits;
    } cases[] = {
        {"a letter", MSG_KEY_DOWN, 'A', 1},
        {"escape", MSG_KEY_DOWN, KEY_ESCAPE, 1},
        {"F10", MSG_SYS_KEY_DOWN, KEY_F10, 0},
        {"Alt held with a letter", MSG_SYS_KEY_DOWN, 'X', 0},
        {"Alt alone", MSG_SYS_KEY_DOWN, KEY_MENU, 0},
        {"key released", MSG_KEY_UP, 'A', 0},
        {"timer", MSG_TIMER, 1, 0},
        {"mouse button", MSG_MOUSE_BUTTON_DOWN, 1, 0},
        {"size", MSG_SIZE, 0, 0},
        {"Alt-F4", MSG_SYS_KEY_DOWN, KEY_F4, 1},
        {"window manager close", MSG_CLOSE, 0, 1},
    };
    // Each case needs a fresh display: the quit flag stays set until the display opens again, and
    // the closing cases destroy the window. Without the reset, the first letter would make the
    // later cases look like quits.
    for (const Case& c : cases) {
        testing::reset_all();
        ASSERT_TRUE(testing::open_demo_display());
        headless::send_input(c.message, c.key);
        present_frame();
        EXPECT_EQ(quit_requested(), c.quits != 0) << c.what;
    }
}

TEST_F(PumpTest, ClosingDestroysTheWindowAndLaterFramesAreHarmless) {
    headless::send_input(MSG_CLOSE);
    present_frame();
    EXPECT_TRUE(quit_requested());
    // The window value is still held but no longer names a live window, so no device context can
    // be had for it.
    EXPECT_EQ(get_dc(display_window()), nullptr);
    // The destroy posted a quit message, which ends nothing; the handles keep their values.
    present_frame();
    // The first call swapped before its pump handled the close; the second found no window and
    // added nothing, so the count stays at 1.
    EXPECT_EQ(headless::swap_count(), 1);
    EXPECT_EQ(close_display_window(), 0);
}

TEST(PumpWithoutWindowTest, NothingHappensWithoutWindowOrDeviceContext) {
    // Before any window, and after a context that could not be made current: the device
    // context was taken during MSG_CREATE, but the window was destroyed in its own creation.
    for (uint32_t failure : {0u, static_cast<uint32_t>(headless::FAIL_MAKE_CURRENT)}) {
        testing::reset_all();
        if (failure != 0) {
            headless::set_failures(failure);
            ASSERT_EQ(open_display_window(app_instance()), 0);
            // These two conditions are the point of the second round: a device context is present
            // without a main window. A frame that checked the device context alone would go on to
            // swap.
            ASSERT_NE(display_state().window_dc, nullptr);
            ASSERT_EQ(display_state().main_window, nullptr);
        }
        post_message(nullptr, MSG_KEY_DOWN, 'A', 0);
        present_frame();
        EXPECT_EQ(headless::swap_count(), 0) << failure;
        EXPECT_FALSE(quit_requested()) << failure;
        Message msg;
        // The pump must be skipped along with the swap, or the key would have been taken from the
        // queue.
        EXPECT_NE(peek_message(&msg, nullptr, 0, 0, PEEK_NOREMOVE), 0) << "the key still waits";
    }
    // A plain TEST has no fixture to tidy up after it, so the shared state is reset by hand.
    testing::reset_all();
}

TEST_F(PumpTest, DefaultGlStateIsSetAndTheRestKeepsItsInitialValue) {
    // open_demo_display() has already called set_default_gl_state().
    for (GLenum on : {GL_POLYGON_SMOOTH, GL_DEPTH_TEST, GL_CULL_FACE, GL_TEXTURE_2D}) {
        EXPECT_TRUE(glIsEnabled(on)) << on;
    }
    // These are off in a new GL context, so the check catches default state that turns on more
    // than the four above.
    for (GLenum off : {GL_BLEND, GL_LIGHTING, GL_COLOR_MATERIAL, GL_NORMALIZE}) {
        EXPECT_FALSE(glIsEnabled(off)) << off;
    }
    GLint value = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &value);
    EXPECT_EQ(value, GL_LEQUAL);
    glGetIntegerv(GL_CULL_FACE_MODE, &value);
    EXPECT_EQ(value, GL_BACK);
    glGetIntegerv(GL_FRONT_FACE, &value);
    EXPECT_EQ(value, GL_CCW);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
    // GL starts with 4, which expects padded rows. With 1, tightly packed 24-bit images of any
    // width upload correctly.
    EXPECT_EQ(value, 1);
    GLfloat color[4];
    glGetFloatv(GL_CURRENT_COLOR, color);
    // The sum is 4 for opaque white, (1, 1, 1, 1), which is GL's initial colour.
    EXPECT_EQ(color[0] + color[1] + color[2] + color[3], 4.0f);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 480);
    EXPECT_TRUE(has_multitexture(startup_multitexture()));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace vorlune

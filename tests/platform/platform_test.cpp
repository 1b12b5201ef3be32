// The platform layer's Win32-like semantics, on the headless backend.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using namespace platform;

// Checks windows, messages, timers, message boxes, GL contexts and audio through the platform
// interface, while the headless controls set the clock, script failures and read back what was
// recorded. PlatformTest registers a window class whose procedure, recording_proc, notes each
// message in the global list seen and then passes it to def_window_proc. Tests open a window, act
// on it, and compare seen or the queue with what should have arrived. Both fixtures reset the
// platform before and after each test, and PlatformTest also clears its own globals.
struct Seen {
    Window* window;
    uint32_t message;
    uintptr_t wparam;
};
// Kept in order of arrival. The window pointers in it may outlive their windows, so they are for
// comparing, not for use.
std::vector<Seen> seen;
// While true, recording_proc destroys a window from inside its own MSG_CREATE, before
// create_window has returned.
bool destroy_on_create = false;

intptr_t recording_proc(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // Recorded before anything else is called: destroy_window below re-enters this procedure, and
    // MSG_CREATE must still come ahead of MSG_DESTROY in the list.
    seen.push_back({window, message, wparam});
    if (message == MSG_CREATE && destroy_on_create) destroy_window(window);
    return def_window_proc(window, message, wparam, lparam);
}

class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::reset_all();
        seen.clear();
        destroy_on_create = false;
        WindowClass window_class{0, recording_proc, app_instance(), 6, "Test"};
        // A class name can be registered only once, so this succeeds for every test only because
        // reset_all has dropped the previous registration.
        ASSERT_EQ(register_window_class(&window_class), 1);
    }
    void TearDown() override { testing::reset_all(); }

    // Returns null when destroy_on_create is set, so tests check the result where it matters.
    Window* open() { return create_window("Test", "test", 0, 0, 640, 480, app_instance()); }
};

TEST_F(PlatformTest, CreateSendsCreateThenSizeBeforeReturning) {
    Window* window = open();
    ASSERT_NE(window, nullptr);
    // No message loop has run, so both messages must have reached the procedure directly from
    // create_window.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, MSG_CREATE);
    EXPECT_EQ(seen[1].message, MSG_SIZE);
    EXPECT_EQ(seen[0].window, window);
}

TEST_F(PlatformTest, WindowDestroyedDuringCreateIsNoWindow) {
    destroy_on_create = true;
    EXPECT_EQ(open(), nullptr);
    // The second message is MSG_DESTROY and there is no third: a window that dies in MSG_CREATE
    // gets no MSG_SIZE.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].message, MSG_DESTROY);
}

TEST_F(PlatformTest, ClassNamesAreUniqueAndClassesNeedAProcedure) {
    WindowClass again{0, recording_proc, app_instance(), 6, "Test"};
    WindowClass no_proc{0, nullptr, app_instance(), 6, "Other"};
    EXPECT_EQ(register_window_class(&again), 0);
    EXPECT_EQ(register_window_class(&no_proc), 0);
    EXPECT_EQ(create_window("Unknown", "x", 0, 0, 640, 480, app_instance()), nullptr);
}

TEST_F(PlatformTest, DisplayChangeAcceptsOnlyTheDemoMode) {
    DisplayMode mode{148, 32, 640, 480, 0x1C0000};
    EXPECT_EQ(change_display_settings(&mode), DISPLAY_CHANGE_SUCCESSFUL);
    // Only the width differs from the accepted mode, so the refusal can have no other cause.
    DisplayMode other = mode;
    other.width = 800;
    EXPECT_EQ(change_display_settings(&other), DISPLAY_CHANGE_BAD_MODE);
    // The mode that just succeeded now fails, and with a different code from an unsupported mode.
    headless::set_failures(headless::FAIL_CHANGE_DISPLAY);
    EXPECT_EQ(change_display_settings(&mode), DISPLAY_CHANGE_FAILED);
}

TEST_F(PlatformTest, QueueIsFifoPeekKeepsGetTakes) {
    Window* window = open();
    post_message(window, MSG_KEY_DOWN, 'A', 0);
    post_message(window, MSG_MOUSE_MOVE, 0, 0);
    Message msg{};
    // Peeking without removal leaves the key at the front, so the get below returns the same
    // message again.
    ASSERT_EQ(peek_message(&msg, nullptr, 0, 0, PEEK_NOREMOVE), 1);
    EXPECT_EQ(msg.message, MSG_KEY_DOWN);
    ASSERT_EQ(get_message(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, MSG_KEY_DOWN);
    ASSERT_EQ(get_message(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, MSG_MOUSE_MOVE);
    // Empty: the headless backend never blocks.
    EXPECT_EQ(peek_message(&msg, nullptr, 0, 0, PEEK_NOREMOVE), 0);
    // get_message returns 1 for a message, 0 for quit and -1 for an empty queue, so a loop that
    // tests only for nonzero would take an empty queue for a message.
    EXPECT_EQ(get_message(&msg, nullptr, 0, 0), -1);
}

TEST_F(PlatformTest, QuitMessageIsWindowlessAndEndsGet) {
    Window* window = open();
    destroy_window(window);  // the procedure sees MSG_DESTROY; nothing posts for it here
    post_quit_message(3);
    Message msg{};
    // The quit message still arrives although the only window is gone, because it belongs to no
    // window.
    EXPECT_EQ(get_message(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, MSG_QUIT);
    EXPECT_EQ(msg.wparam, 3u);
    EXPECT_EQ(msg.window, nullptr);
    EXPECT_EQ(dispatch_message(&msg), 0);
}

TEST_F(PlatformTest, DeadWindowsFailCleanlyAndLoseTheirMessages) {
    Window* window = open();
    // Queued while the window lives, and dropped with it: the peek below finds nothing.
    post_message(window, MSG_KEY_DOWN, 'A', 0);
    ASSERT_EQ(destroy_window(window), 1);
    EXPECT_EQ(destroy_window(window), 0);
    EXPECT_EQ(get_dc(window), nullptr);
    EXPECT_EQ(set_focus(window), 0);
    EXPECT_EQ(post_message(window, MSG_KEY_DOWN, 'B', 0), 0);
    Message msg{};
    EXPECT_EQ(peek_message(&msg, nullptr, 0, 0, PEEK_NOREMOVE), 0);
    // Built by hand, since the queue no longer holds anything for this window. Dispatching it must
    // not call the procedure, which the unchanged length of seen shows.
    Message stale{window, MSG_KEY_DOWN, 'C', 0};
    size_t before = seen.size();
    EXPECT_EQ(dispatch_message(&stale), 0);
    EXPECT_EQ(seen.size(), before);
}

TEST_F(PlatformTest, TimerComesWhenDueOnlyBehindOtherMessagesAndOncePerLateness) {
    Window* window = open();
    headless::set_clock(1000);
    // The timer is first due at 1000 + 250 = 1250, so a peek at 1249 finds nothing.
    ASSERT_EQ(set_timer(window, 1, 250), 1);
    Message msg{};
    headless::set_clock(1249);
    EXPECT_EQ(peek_message(&msg, nullptr, 0, 0, PEEK_NOREMOVE), 0);
    headless::set_clock(2000);  // three periods late
    // Posted after the timer came due, yet taken first: a timer message waits until no other
    // message is queued.
    post_message(window, MSG_KEY_DOWN, 'K', 0);
    ASSERT_EQ(get_message(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, MSG_KEY_DOWN);
    ASSERT_EQ(get_message(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, MSG_TIMER);
    EXPECT_EQ(msg.wparam, 1u);
    // The single timer message stood for all the missed periods. The next comes at 2250, one
    // period after 2000.
    EXPECT_EQ(peek_message(&msg, nullptr, 0, 0, PEEK_NOREMOVE), 0);
    headless::set_clock(2250);
    EXPECT_EQ(peek_message(&msg, nullptr, 0, 0, PEEK_REMOVE), 1);
    EXPECT_EQ(msg.message, MSG_TIMER);
}

TEST_F(PlatformTest, TimerRunsAcrossTheClockWrap) {
    Window* window = open();
    // The due time is 0xFFFFFFFA, just below the wrap. At 0xFFFFFFF0 only 240 ms have passed; at
    // 0x10 it is 272, which unsigned subtraction still gives, while a plain comparison of the two
    // times would say not yet.
    headless::set_clock(0xFFFFFF00u);
    set_timer(window, 7, 250);
    Message msg{};
    headless::set_clock(0xFFFFFFF0u);
    EXPECT_EQ(peek_message(&msg, nullptr, 0, 0, PEEK_NOREMOVE), 0);
    headless::set_clock(0x10u);  // 0x110 ms later, wrapped
    EXPECT_EQ(peek_message(&msg, nullptr, 0, 0, PEEK_NOREMOVE), 1);
    EXPECT_EQ(msg.message, MSG_TIMER);
}

TEST_F(PlatformTest, AltF4ClosesThroughTheDefaultProcedureOtherSystemKeysDoNothing) {
    Window* window = open();
    // Drops the messages from creation, so that seen holds only what the default procedure sends.
    seen.clear();
    EXPECT_EQ(def_window_proc(window, MSG_SYS_KEY_DOWN, KEY_F10, 0), 0);
    EXPECT_TRUE(seen.empty());
    def_window_proc(window, MSG_SYS_KEY_DOWN, KEY_F4, 0);
    // The close request arrives at once, without a message loop, and no MSG_DESTROY has followed
    // it.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, MSG_CLOSE);
}

TEST_F(PlatformTest, MessageBoxesAreRecordedCopiedToStderrAndNeverBlock) {
    Window* window = open();
    ::testing::internal::CaptureStderr();
    message_box(nullptr, "first", "Fejl", MESSAGE_BOX_ICON_ERROR);
    message_box(window, "second\nline", "Error", MESSAGE_BOX_OK);
    // Each box becomes caption, colon, text and a newline; a newline within the text is copied as
    // it is.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Fejl: first\nError: second\nline\n");
    const auto& boxes = headless::message_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(boxes[0].has_owner);
    EXPECT_EQ(boxes[0].caption, "Fejl");
    EXPECT_EQ(boxes[0].flags, MESSAGE_BOX_ICON_ERROR);
    EXPECT_TRUE(boxes[1].has_owner);
    EXPECT_EQ(boxes[1].text, "second\nline");
}

TEST_F(PlatformTest, ContextIsExactly640By480Rgba8WithSixteenDepthBits) {
    Window* window = open();
    DeviceContext* dc = get_dc(window);
    PixelFormatDescriptor wanted{40, 1, 0x25, PIXEL_TYPE_RGBA, 32, 0, 0, 16, 0, 0, 0};
    int format = choose_pixel_format(dc, &wanted);
    ASSERT_GT(format, 0);
    // The order matters: the format is set before the context is created, and the context is made
    // current before the GL queries below, which need one.
    ASSERT_EQ(set_pixel_format(dc, format, &wanted), 1);
    EXPECT_EQ(set_pixel_format(dc, format, &wanted), 0) << "a surface's format is set once";
    GlContext* context = create_context(dc);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(make_current(dc, context), 1);
    GLint bits[5];
    glGetIntegerv(GL_RED_BITS, &bits[0]);
    glGetIntegerv(GL_GREEN_BITS, &bits[1]);
    glGetIntegerv(GL_BLUE_BITS, &bits[2]);
    glGetIntegerv(GL_ALPHA_BITS, &bits[3]);
    glGetIntegerv(GL_DEPTH_BITS, &bits[4]);
    // Compared as one list, so a failure prints all five depths together.
    EXPECT_EQ(std::vector<GLint>(bits, bits + 5), (std::vector<GLint>{8, 8, 8, 8, 16}));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    // A context's viewport takes the size of the window it is first made current on, here the 640
    // by 480 of open().
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 480);
    EXPECT_NE(get_proc_address("glActiveTextureARB"), nullptr);
    EXPECT_EQ(swap_buffers(dc), 1);
    EXPECT_EQ(headless::swap_count(), 1);
    destroy_window(window);
    // The device context does not outlive its window: swapping through it now fails.
    EXPECT_EQ(swap_buffers(dc), 0);
}

TEST_F(PlatformTest, ScriptedGlFailuresFailTheirStep) {
    Window* window = open();
    DeviceContext* dc = get_dc(window);
    PixelFormatDescriptor wanted{40, 1, 0x25, PIXEL_TYPE_RGBA, 32, 0, 0, 16, 0, 0, 0};
    headless::set_failures(headless::FAIL_CHOOSE_PIXEL_FORMAT);
    EXPECT_EQ(choose_pixel_format(dc, &wanted), 0);
    // Replaces the earlier scripted failure rather than adding to it, so choosing a format works
    // again and only make_current fails.
    headless::set_failures(headless::FAIL_MAKE_CURRENT);
    int format = choose_pixel_format(dc, &wanted);
    ASSERT_EQ(set_pixel_format(dc, format, &wanted), 1);
    GlContext* context = create_context(dc);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(make_current(dc, context), 0);
    // The context exists although it could not be made current, so it can be deleted, but only
    // once.
    EXPECT_EQ(delete_context(context), 1);
    EXPECT_EQ(delete_context(context), 0);
}

// ---- audio

class AudioTest : public ::testing::Test {
  protected:
    // Audio is left uninitialised here; each test that needs it calls audio_init itself.
    void SetUp() override { testing::reset_all(); }
    void TearDown() override { testing::reset_all(); }
};

TEST_F(AudioTest, NothingWorksBeforeInitAndNoDeviceFailsInit) {
    EXPECT_EQ(audio_stream_create_file("demo.mp3"), 0u);
    EXPECT_EQ(audio_error_code(), AUDIO_ERROR_NOT_INITIALISED);
    // Initialisation is checked before the handle, so stream 0 gives this error and not
    // AUDIO_ERROR_HANDLE.
    EXPECT_EQ(audio_stream_play(0), 0);
    EXPECT_EQ(audio_error_code(), AUDIO_ERROR_NOT_INITIALISED);
    headless::set_failures(headless::FAIL_AUDIO_DEVICE);
    EXPECT_EQ(audio_init(-1, 44100, 16, nullptr), 0);
    EXPECT_EQ(audio_error_code(), AUDIO_ERROR_NO_DEVICE);
}

TEST_F(AudioTest, BadFilesFailWithTheirOwnCodes) {
    ASSERT_EQ(audio_init(-1, 44100, 16, nullptr), 1);
    // A second init is refused but leaves the first in force: the cases below fail on their files,
    // not for want of an init.
    EXPECT_EQ(audio_init(-1, 44100, 16, nullptr), 0);
    EXPECT_EQ(audio_error_code(), AUDIO_ERROR_ALREADY);
    struct Case {
        const char* what;
        std::string path;
        int error;
    } cases[] = {
        {"missing", testing::scratch_dir() + "/absent.mp3", AUDIO_ERROR_FILE_OPEN},
        {"empty", testing::write_scratch_file("empty.mp3", ""), AUDIO_ERROR_FILE_FORMAT},
        {"text", testing::write_scratch_file("text.mp3", std::string(5000, 'x')),
         AUDIO_ERROR_FILE_FORMAT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audio_stream_create_file(c.path.c_str()), 0u) << c.what;
        EXPECT_EQ(audio_error_code(), c.error) << c.what;
    }
    // No stream was created above, so 42 cannot be a valid handle.
    EXPECT_EQ(audio_stream_play(42), 0);
    EXPECT_EQ(audio_error_code(), AUDIO_ERROR_HANDLE);
}

TEST_F(AudioTest, RealMp3DecodesAndEveryPlayStartsOver) {
    std::string mp3 = testing::make_scratch_mp3("tone.mp3", 1.0);
    if (mp3.empty()) GTEST_SKIP() << "lame is not installed; cannot make an MP3";
    ASSERT_EQ(audio_init(-1, 44100, 16, nullptr), 1);
    AudioStream stream = audio_stream_create_file(mp3.c_str());
    ASSERT_NE(stream, 0u);
    ASSERT_EQ(audio_stream_play(stream), 1);
    size_t frames = headless::audio_playing_frames();
    // lame pads the start and end; gapless decoding trims most of that away.
    EXPECT_GT(frames, 44100u - 2000u);
    // One second at 44100 Hz is 44100 frames, so anything from 42101 to 47099 passes.
    EXPECT_LT(frames, 44100u + 3000u);
    // Playing again replaces what was playing: the frame count stays the same instead of doubling.
    EXPECT_EQ(audio_stream_play(stream), 1);
    EXPECT_EQ(headless::audio_playing_frames(), frames);
    EXPECT_EQ(audio_set_volume(0), 1);
    EXPECT_EQ(audio_set_volume(101), 0);
    EXPECT_EQ(audio_stop(), 1);
    EXPECT_EQ(audio_stream_free(stream), 1);
    // Freeing the stream also leaves nothing playing, and its handle is refused from then on.
    EXPECT_EQ(headless::audio_playing_frames(), 0u);
    EXPECT_EQ(audio_stream_free(stream), 0);
    EXPECT_EQ(audio_free(), 1);
    EXPECT_EQ(audio_free(), 0);
}

TEST_F(AudioTest, AStreamPlaysFromAPositionAndItsPcmIsHadWithoutAnOutput) {
    std::string mp3 = testing::make_scratch_mp3("tone.mp3", 1.0);
    if (mp3.empty()) GTEST_SKIP() << "lame is not installed; cannot make an MP3";
    // The PCM first, with no output opened: what a capture writes into its movie.
    std::vector<int16_t> pcm;
    ASSERT_EQ(decode_mp3_pcm(mp3.c_str(), 44100, &pcm), AUDIO_OK);
    EXPECT_EQ(decode_mp3_pcm((testing::scratch_dir() + "/absent.mp3").c_str(), 44100, &pcm),
              AUDIO_ERROR_FILE_OPEN);
    // The first decode filled the vector, so finding it empty shows that a failed decode clears
    // it.
    EXPECT_TRUE(pcm.empty());
    const std::string text = testing::write_scratch_file("text.mp3", std::string(5000, 'x'));
    EXPECT_EQ(decode_mp3_pcm(text.c_str(), 44100, &pcm), AUDIO_ERROR_FILE_FORMAT);
    EXPECT_EQ(decode_mp3_pcm(mp3.c_str(), 0, &pcm), AUDIO_ERROR_ARGUMENT);
    // Decoded again because the failures above have emptied the vector, and its length is needed
    // below.
    ASSERT_EQ(decode_mp3_pcm(mp3.c_str(), 44100, &pcm), AUDIO_OK);

    ASSERT_EQ(audio_init(-1, 44100, 16, nullptr), 1);
    AudioStream stream = audio_stream_create_file(mp3.c_str());
    ASSERT_NE(stream, 0u);
    ASSERT_EQ(audio_stream_play_from(stream, 250), 1);
    // The PCM holds two interleaved samples per frame, so half its size is the frame count.
    EXPECT_EQ(headless::audio_playing_frames(), pcm.size() / 2) << "the same decoding";
    // 250 ms at 44100 Hz is 44100 * 250 / 1000 = 11025 frames.
    EXPECT_EQ(headless::audio_playing_offset(), 11025u);
    // 60000 ms would be frame 2646000 of a one-second tone, so the offset is held to the frame
    // count.
    ASSERT_EQ(audio_stream_play_from(stream, 60000), 1);
    EXPECT_EQ(headless::audio_playing_offset(), pcm.size() / 2) << "past the end: nothing left";
    ASSERT_EQ(audio_stream_play(stream), 1);
    EXPECT_EQ(headless::audio_playing_offset(), 0u);
    EXPECT_EQ(audio_stream_play_from(stream + 1, 0), 0);
    EXPECT_EQ(audio_error_code(), AUDIO_ERROR_HANDLE);
    // A call that fails is recorded too, so the log ends with the refused one.
    EXPECT_EQ(headless::audio_calls().back().call, "stream_play_from");
}

}  // namespace
}  // namespace vorlune

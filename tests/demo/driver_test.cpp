// The driver's start, play and shut-down order, its failure paths and their message boxes, the
// scene clock and the quit flag.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "demo/driver.h"
#include "platform/headless/headless.h"
#include "scenes/asset_table.h"
#include "scenes/scenes.h"
#include "shell/display.h"
#include "shell/scene_clock.h"
#include "support/demo_folder.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using namespace platform;

// Every run loads the assets again: what the last one loaded is released first.
void reset_demo() {
    testing::reset_all();
    reset_asset_table();
}

// Runs the test in a scratch folder, as the demo runs in its working folder.
class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_demo();
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home_ = here;
        ASSERT_EQ(chdir(testing::scratch_dir().c_str()), 0);
        ASSERT_TRUE(testing::write_demo_folder("."));
        // Scene time runs 20 s per frame, so after the loading scene's one frame the hexagon
        // field's 62.5 s take five, the feedback tunnel's 25 s two, the deformed mesh's 10.5 s two
        // (its second frame still runs on the clock its first read before presenting) and the
        // greetings' 40 s three.
        headless::set_swap_hook([] { headless::advance_clock(20000); });
    }
    void TearDown() override {
        reset_demo();
        ASSERT_EQ(chdir(home_.c_str()), 0);
    }

    std::string home_;
};

std::vector<std::string> box_texts() {
    std::vector<std::string> texts;
    for (const auto& box : headless::message_boxes())
        texts.push_back(box.text);
    return texts;
}

std::vector<std::string> audio_call_names() {
    std::vector<std::string> names;
    for (const auto& call : headless::audio_calls())
        names.push_back(call.call);
    return names;
}

TEST_F(DriverTest, FullRunPlaysTwiceAndShutsDownInOrder) {
    if (testing::make_scratch_mp3("demo.mp3", 0.25).empty())
        GTEST_SKIP() << "lame is not installed; cannot make demo.mp3";
    EXPECT_EQ(demo_main(app_instance()), 0);
    EXPECT_TRUE(headless::message_boxes().empty());
    EXPECT_EQ(audio_call_names(), (std::vector<std::string>{
                                      "init", "start", "stream_create_file", "stream_play",
                                      "stream_play", "set_volume", "stop", "stream_free", "free"}));
    for (const auto& call : headless::audio_calls())
        EXPECT_NE(call.result, 0) << call.call;
    EXPECT_EQ(headless::swap_count(), 13);
    EXPECT_EQ(get_dc(display_window()), nullptr) << "the window is closed at the end";
}

TEST_F(DriverTest, AudioFailuresAreReportedAndThePicturesRunAnyway) {
    struct Case {
        const char* what;
        uint32_t failures;
        std::vector<std::string> boxes;
    } cases[] = {
        {"no sound device",
         headless::FAIL_AUDIO_DEVICE,
         {"Can't initialize digital sound system\n(error code: 1)",
          "Can't create stream\n(error code: 2)", "Can't play stream\n(error code: 2)",
          "Can't play stream\n(error code: 2)"}},
        {"demo.mp3 missing",
         0,
         {"Can't create stream\n(error code: 4)", "Can't play stream\n(error code: 6)",
          "Can't play stream\n(error code: 6)"}},
    };
    for (const Case& c : cases) {
        reset_demo();
        headless::set_swap_hook([] { headless::advance_clock(20000); });
        headless::set_failures(c.failures);
        EXPECT_EQ(demo_main(app_instance()), 0) << c.what;
        EXPECT_EQ(box_texts(), c.boxes) << c.what;
        for (const auto& box : headless::message_boxes()) {
            EXPECT_EQ(box.caption, "Error");
            EXPECT_EQ(box.flags, MESSAGE_BOX_OK);
            EXPECT_TRUE(box.has_owner) << "audio boxes belong to the main window";
        }
        EXPECT_EQ(headless::swap_count(), 13) << c.what;
    }
}

TEST_F(DriverTest, DisplayFailuresShowTheirBoxesAndExitWithOne) {
    const std::string context_box = "Kunne ikke oprette en OpenGL Context.";
    const std::string driver_box = "Kunne ikke starte OpenGL";
    struct Case {
        const char* what;
        uint32_t failures;
        std::vector<std::string> boxes;
    } cases[] = {
        {"class registration",
         headless::FAIL_REGISTER_CLASS,
         {"Kunne ikke registrere vinduesklassen", driver_box}},
        {"display change", headless::FAIL_CHANGE_DISPLAY, {driver_box}},
        {"no pixel format", headless::FAIL_CHOOSE_PIXEL_FORMAT, {context_box, driver_box}},
        {"pixel format refused", headless::FAIL_SET_PIXEL_FORMAT, {context_box, driver_box}},
        {"no context", headless::FAIL_CREATE_CONTEXT, {context_box, driver_box}},
        {"context not current", headless::FAIL_MAKE_CURRENT, {context_box, driver_box}},
        {"window refused", headless::FAIL_CREATE_WINDOW, {driver_box}},
    };
    for (const Case& c : cases) {
        reset_demo();
        headless::set_failures(c.failures);
        EXPECT_EQ(demo_main(app_instance()), 1) << c.what;
        EXPECT_EQ(box_texts(), c.boxes) << c.what;
        for (const auto& box : headless::message_boxes()) {
            EXPECT_EQ(box.caption, "Fejl");
            EXPECT_EQ(box.flags, MESSAGE_BOX_ICON_ERROR);
            EXPECT_FALSE(box.has_owner);
        }
        EXPECT_TRUE(headless::audio_calls().empty()) << c.what;
        EXPECT_EQ(headless::swap_count(), 0) << c.what;
    }
}

TEST_F(DriverTest, KeyOrCloseDuringASceneEndsTheShowAfterThatFrame) {
    for (uint32_t message : {MSG_KEY_DOWN, MSG_CLOSE}) {
        reset_demo();
        headless::set_swap_hook([message] {
            headless::advance_clock(100);
            if (headless::swap_count() == 2) headless::send_input(message, 'Q');
        });
        EXPECT_EQ(demo_main(app_instance()), 0);
        EXPECT_EQ(headless::swap_count(), 2) << message;
        std::vector<std::string> calls = audio_call_names();
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
                  (std::vector<std::string>{"set_volume", "stop", "stream_free", "free"}));
    }
}

TEST_F(DriverTest, ShowPlaysToItsEndWithoutTheFilesItCouldNotLoad) {
    // Every kind of hole at once: no archive at all, and meshes missing or unreadable.
    for (const char* name : {"demo.rar", "sekskantmed.3ds", "greet1.3ds", "cube4.3ds"})
        ASSERT_EQ(unlink(name), 0) << name;
    testing::write_scratch_file("greet3.3ds", std::string(64, 'x'));
    int gl_errors = 0;
    headless::set_swap_hook([&gl_errors] {
        gl_errors += glGetError() != GL_NO_ERROR;
        headless::advance_clock(5000);
    });
    EXPECT_EQ(demo_main(app_instance()), 0);
    EXPECT_EQ(gl_errors, 0);
    std::vector<std::string> loading;
    for (const std::string& text : box_texts())
        if (text.rfind("Some of the demo's files could not be loaded", 0) == 0)
            loading.push_back(text);
    ASSERT_EQ(loading.size(), 1u) << "one box for every failure";
    EXPECT_NE(loading[0].find("demo.rar: cannot open the file\n"), std::string::npos);
    EXPECT_NE(loading[0].find("sekskantmed.3ds: cannot be opened"), std::string::npos);
    EXPECT_NE(loading[0].find("greet3.3ds: not a 3DS file"), std::string::npos);
}

TEST_F(DriverTest, FromSkipsEarlierScenesAndStartsTheMusicThere) {
    if (testing::make_scratch_mp3("demo.mp3", 0.25).empty())
        GTEST_SKIP() << "lame is not installed; cannot make demo.mp3";
    constexpr size_t PAST_THE_END = SIZE_MAX;
    struct Case {
        PlayerOptions options;
        int swaps;              // loading's one included
        int32_t first_elapsed;  // of the first timed frame's scene
        size_t music_offset;    // the frame the second play starts from
        const char* second_play;
    } cases[] = {
        // In the field, 0.2 s in: its five frames, and the music 8820 frames in.
        {{false, 200}, 13, 200, 8820, "stream_play_from"},
        // In the tunnel, 7.5 s in: the field has no frame, the tunnel one (7.5 s, then 27.5),
        // the later scenes their own; the music is shorter than that, so nothing is left of it.
        {{true, 70000}, 7, 7500, PAST_THE_END, "stream_play_from"},
        {{true, 0}, 13, 0, 0, "stream_play"},
    };
    for (const Case& c : cases) {
        reset_demo();
        int32_t first_elapsed = -1;
        size_t offset = 0;
        size_t frames = 0;
        headless::set_swap_hook([&] {
            if (headless::swap_count() == 2) {
                first_elapsed = scene_elapsed_ms();
                offset = headless::audio_playing_offset();
                frames = headless::audio_playing_frames();
            }
            headless::advance_clock(20000);
        });
        const uint32_t from = c.options.from_ms;
        EXPECT_EQ(demo_main(app_instance(), c.options), 0);
        EXPECT_EQ(headless::swap_count(), c.swaps) << from;
        EXPECT_EQ(first_elapsed, c.first_elapsed) << from;
        EXPECT_EQ(offset, c.music_offset == PAST_THE_END ? frames : c.music_offset) << from;
        EXPECT_GT(frames, 8820u) << from;
        EXPECT_EQ(headless::last_window_mode(),
                  c.options.windowed ? WindowMode::windowed : WindowMode::cover_desktop);
        const std::vector<std::string> calls = audio_call_names();
        ASSERT_GE(calls.size(), 5u);
        EXPECT_EQ(calls[4], c.second_play) << from;
    }
}

TEST_F(DriverTest, ReportAudioErrorFormatsTheCodeAndFitsItsBuffer) {
    ASSERT_TRUE(testing::open_demo_display());
    audio_stream_play(99);  // not initialised
    report_audio_error("Can't play stream");
    report_audio_error(std::string(300, 'x').c_str());
    ASSERT_EQ(headless::message_boxes().size(), 2u);
    EXPECT_EQ(headless::message_boxes()[0].text, "Can't play stream\n(error code: 2)");
    EXPECT_EQ(headless::message_boxes()[1].text.size(), 199u) << "cut to the 200-byte buffer";
}

}  // namespace
}  // namespace vorlune

/*
 * Draws a chosen range of frames headless, with the clock driven by the presents themselves.
 * Opening sets up the display and runs the loading scene; each run then plans its script, runs
 * earlier scenes for their set-up and lets the remaining ones draw. While they draw, on_present()
 * is in control: it passes kept frames to the visitor, sets the time of the next frame and
 * requests the quit that ends the run. The hook takes no arguments, so all of this is shared
 * through `run`, and only one run can be under way.
 */
#include "demo/offline.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "capture/frame_format.h"
#include "demo/timeline.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "scenes/asset_table.h"
#include "scenes/feedback_tunnel_scene.h"
#include "scenes/scenes.h"
#include "shell/display.h"
#include "shell/scene_clock.h"

namespace vorlune {

namespace {

// One run's progress, read by the swap hook.
struct OfflineRun {
    Timeline timeline;
    RunScript script;
    // Borrowed from the caller of run_offline_frames(), and valid only until that call returns.
    const FrameVisitor* visit = nullptr;
    size_t presents = 0;   // of the first frame's scene and those after it
    int running = 0;       // the scene now running
    uint32_t shown = 0;    // kept frames so far
    std::string mismatch;  // the first frame presented by another scene than the timeline's
};

OfflineRun run;
// The end of the last run of this opening: the next may not begin before it.
uint32_t drawn_end = 0;

void set_presentation_clock(uint32_t ms) {
    platform::headless::set_clock(OFFLINE_CLOCK_BASE + ms);
}

// Each present sets the clock for the next draw, so start_clock times the first draw and the last
// warm-up entry times the first kept frame. With 3 warm-up entries and first = 100, presents 0 to
// 2 are dropped and present 3 is frame 100.
void on_present() {
    const RunScript& script = run.script;
    const size_t warm_up = script.warm_up_clock.size();
    const size_t p = run.presents++;
    if (p < warm_up) {
        // Lifted after the last warm-up present, so that the first kept frame covers the whole
        // picture.
        if (script.captures_only && p + 1 == warm_up) glDisable(GL_SCISSOR_TEST);
        set_presentation_clock(script.warm_up_clock[p]);
        return;
    }
    const auto frame = static_cast<uint32_t>(script.first + (p - warm_up));
    const SceneFrames& expected = run.timeline.scenes[run.running];
    if (run.mismatch.empty() &&
        (frame < expected.first || frame >= expected.first + expected.count)) {
        run.mismatch = "frame " + std::to_string(frame) + " was presented by the " +
                       TIMED_SCENES[run.running].name + " scene";
    }
    ++run.shown;
    // The visitor is called even for a mismatched frame; the mismatch then ends the run.
    const bool go_on = (*run.visit)(frame) && run.mismatch.empty();
    set_presentation_clock(
        static_cast<uint32_t>(capture::frame_time_ms(run.timeline.rate, frame + 1)));
    // The quit request ends both the running scene and the loop over scenes in
    // run_offline_frames().
    if (!go_on || frame + 1 >= script.end) request_quit();
}

}  // namespace

// On failure nothing stays open, so close_offline_presentation() is only for an opening that
// succeeded.
int open_offline_presentation(std::string* error) {
    if (!platform::init(platform::Backend::headless, platform::Backend::headless)) {
        *error = std::string("no offscreen GL: ") + platform::init_error();
        return 0;
    }
    set_presentation_clock(0);
    if (!open_display_window(platform::app_instance())) {
        *error = "the offscreen display could not be opened";
        platform::shutdown();
        return 0;
    }
    set_default_gl_state();
    run_loading_scene();
    drawn_end = 0;
    return 1;
}

void close_offline_presentation() {
    platform::headless::set_swap_hook(nullptr);
    close_display_window();
    platform::shutdown();
    // The next opening loads everything again.
    reset_asset_table();
}

int run_offline_frames(capture::FrameRate rate, uint32_t first, uint32_t end,
                       const FrameVisitor& visit, std::string* error) {
    run = OfflineRun{};
    run.timeline = make_timeline(rate);
    if (first >= end || end > run.timeline.loop_frames) {
        *error = "no such frames";
        return 0;
    }
    // A run may start exactly where the last ended: 0 to 100, then 100 to 200.
    if (first < drawn_end) {
        *error = "a run back to frame " + std::to_string(first) + " after frame " +
                 std::to_string(drawn_end - 1) + " needs the presentation opened again";
        return 0;
    }
    // Set before drawing, so a run that fails or is stopped early still uses up its whole range.
    drawn_end = end;
    run.script = plan_run(rate, first, end);
    run.visit = &visit;
    const RunScript& script = run.script;

    set_presentation_clock(script.start_clock);
    clear_quit_request();
    // Set up, with no frame: their elapsed time is at their length as they start.
    for (int s = 0; s < script.scene; ++s) {
        set_next_scene_start(OFFLINE_CLOCK_BASE + script.start_clock -
                             static_cast<uint32_t>(TIMED_SCENES[s].length_ms));
        TIMED_SCENES[s].run();
    }
    if (script.captures_only) {
        // Warm-up frames that only fill the ring need no more than the capture's corner.
        glScissor(0, 0, TUNNEL_CAPTURE_SIZE, TUNNEL_CAPTURE_SIZE);
        glEnable(GL_SCISSOR_TEST);
    }
    // Installed after the set-up loop, so that only presents from the first frame's scene onward
    // are counted.
    platform::headless::set_swap_hook(on_present);
    for (int s = script.scene; s < TIMED_SCENE_COUNT && !quit_requested(); ++s) {
        run.running = s;
        // The scheduled start, not the current time, puts the first scene at the right point: one
        // due at 62000 with the clock at 62500 begins 500 ms in.
        set_next_scene_start(OFFLINE_CLOCK_BASE + scene_start_in_presentation(s));
        TIMED_SCENES[s].run();
    }
    platform::headless::set_swap_hook(nullptr);
    glDisable(GL_SCISSOR_TEST);
    // Read before the request is cleared. Scenes that all ran out without a quit never reached the
    // last frame, which is an error; a run the visitor ended is a success.
    const bool stopped = quit_requested();
    clear_quit_request();

    if (!run.mismatch.empty()) {
        *error = "the scenes did not keep to the timeline: " + run.mismatch;
        return 0;
    }
    if (!stopped || run.shown == 0) {
        *error = "the scenes presented " + std::to_string(run.shown) + " of frames " +
                 std::to_string(first) + " to " + std::to_string(end - 1);
        return 0;
    }
    return 1;
}

void read_offline_frame(uint8_t* frame) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, capture::CAPTURE_WIDTH, capture::CAPTURE_HEIGHT, GL_BGRA, GL_UNSIGNED_BYTE,
                 frame);
}

}  // namespace vorlune

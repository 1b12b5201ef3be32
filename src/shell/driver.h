// The demo driver: the program's start, play and stop order, the music calls, and the two
// pieces of state every scene shares, the scene clock and the quit flag.
//
// demo_main() opens the display, starts the music, sets the default GL state, runs the loading
// scene and the four timed scenes in turn, then silences the music and closes the window. Each
// scene is a blocking loop: start_scene_clock(), then frames while scene_elapsed_ms is below its
// limit, refresh_scene_clock() and present_frame() once per frame, and an early return as soon
// as quit_requested is set (by any key press or by closing the window).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vorlune {

struct DriverState {
    uint32_t scene_start_ms;             // time_ms() when the current scene's clock started
    int32_t scene_elapsed_ms;            // time_ms() - scene_start_ms, modular; compared as signed
    uint8_t quit_requested;              // 1 from the first key press (or window close) on
    platform::AudioStream music_stream;  // 0 when "demo.mp3" could not be made a stream
};

extern DriverState driver;

// Back to the state before the program started (for tests).
void reset_driver_state();

void start_scene_clock();
void refresh_scene_clock();

// Shows the last audio error as "text\n(error code: N)" in a box owned by the main window.
void report_audio_error(const char* text);

// The whole program: 0 after the presentation (complete or cut short), 1 when the display
// cannot be opened.
int demo_main(platform::AppInstance* instance);

}  // namespace vorlune

// The demo driver: the program's start, play and stop order and the music calls.
//
// demo_main() opens the display, starts the music, sets the default GL state, runs the loading
// scene and the timed scenes in turn (scenes/scenes.h), then silences the music and closes the
// window. The scenes keep time with the scene clock and end early once a quit is requested
// (shell/scene_clock.h).
#pragma once

#include "platform/platform.h"

namespace vorlune {

struct DriverState {
    platform::AudioStream music_stream;  // 0 when "demo.mp3" could not be made a stream
};

// Shows the last audio error as "text\n(error code: N)" in a box owned by the main window.
void report_audio_error(const char* text);

// The whole program: 0 after the presentation (complete or cut short), 1 when the display
// cannot be opened.
int demo_main(platform::AppInstance* instance);

const DriverState& driver_state();
// Back to the state before the program started (for tests).
void reset_driver_state();

}  // namespace vorlune

// The demo driver: the program's start, play and stop order and the music calls.
//
// demo_main() opens the display, starts the music, sets the default GL state, runs the loading
// scene and the timed scenes in turn (scenes/scenes.h), then silences the music and closes the
// window. The scenes keep time with the scene clock and end early once a quit is requested
// (shell/scene_clock.h).
#pragma once

#include "platform/platform.h"

namespace vorlune {

// What the player's command line can change; the defaults play as the demo always has.
struct PlayerOptions {
    bool windowed = false;  // a resizable 640 x 480 window instead of covering the desktop
    // Where the presentation starts (below 138000): earlier scenes run with no frame, the scene
    // that shows it starts that far into its time, and the music plays from there.
    uint32_t from_ms = 0;
};

// Shows the last audio error as "text\n(error code: N)" in a box owned by the main window.
void report_audio_error(const char* text);

// The whole program: 0 after the presentation (complete or cut short), 1 when the display
// cannot be opened.
int demo_main(platform::AppInstance* instance, const PlayerOptions& options = {});

}  // namespace vorlune

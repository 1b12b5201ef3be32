// The scene clock and the quit flag, the two pieces of state every scene shares.
//
// A timed scene starts the clock at its set-up, refreshes it once per frame and runs while the
// elapsed time is below its length; the display's window procedure requests the quit on any key
// press or window close, and from then on every scene ends after its current frame. Elapsed time
// is a modular difference of the 32-bit millisecond clock read as signed, so a scene runs
// through the clock's wrap unharmed.
#pragma once

#include <cstdint>

namespace vorlune {

struct SceneClock {
    uint32_t scene_start_ms;   // platform::time_ms() when the current scene's clock started
    int32_t scene_elapsed_ms;  // time_ms() - scene_start_ms as of the last start or refresh
    uint8_t quit_requested;    // 1 from the first key press (or window close) on
};

// scene_start_ms = now, then elapsed from a second reading (0 or a few ms).
void start_scene_clock();
void refresh_scene_clock();
int32_t scene_elapsed_ms();

void request_quit();
// Called when the display opens: no quit requested yet.
void clear_quit_request();
bool quit_requested();

const SceneClock& scene_clock();
// Back to the state before the program started (for tests).
void reset_scene_clock();

}  // namespace vorlune

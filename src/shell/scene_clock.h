// The scene clock and the quit flag, the two pieces of state every scene shares.
//
// A timed scene starts the clock at its set-up, refreshes it once per frame and runs while the
// elapsed time is below its length; the display's window procedure requests the quit on any key
// press or window close, and from then on every scene ends after its current frame. Elapsed time
// is a modular difference of the 32-bit millisecond clock read as signed, so a scene runs
// through the clock's wrap unharmed.
//
// A run that does not begin at the presentation's start (an offline capture, the player's
// --from) anchors a scene instead: set_next_scene_start() gives the next start_scene_clock() the
// start it is to take, so its elapsed time reads as if the scene had begun then.
#pragma once

#include <cstdint>

namespace vorlune {

struct SceneClock {
    uint32_t scene_start_ms;   // platform::time_ms() when the current scene's clock started
    int32_t scene_elapsed_ms;  // time_ms() - scene_start_ms as of the last start or refresh
    uint8_t quit_requested;    // 1 from the first key press (or window close) on
    uint8_t next_start_given;  // the next start_scene_clock() takes next_start_ms
    uint32_t next_start_ms;
};

// scene_start_ms = now (or the start given by set_next_scene_start, used once), then elapsed
// from a reading of the clock.
void start_scene_clock();
void set_next_scene_start(uint32_t start_ms);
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

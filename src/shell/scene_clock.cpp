/*
 * Keeps the scene clock and the quit flag in one static record. Time is sampled only by a start or
 * a refresh, so code that asks for the elapsed time between two refreshes gets the same value.
 */
#include "shell/scene_clock.h"

#include "platform/platform.h"

namespace vorlune {

namespace {

SceneClock clock_state{};

}  // namespace

void start_scene_clock() {
    if (clock_state.next_start_given) {
        clock_state.scene_start_ms = clock_state.next_start_ms;
        clock_state.next_start_given = 0;
    } else {
        clock_state.scene_start_ms = platform::time_ms();
    }
    refresh_scene_clock();
}

void set_next_scene_start(uint32_t start_ms) {
    clock_state.next_start_given = 1;
    clock_state.next_start_ms = start_ms;
}

void refresh_scene_clock() {
    // With a start of 0xFFFFFFF0 and a reading of 0x10, the unsigned difference is 0x20: 32 ms.
    clock_state.scene_elapsed_ms =
        static_cast<int32_t>(platform::time_ms() - clock_state.scene_start_ms);
}

int32_t scene_elapsed_ms() {
    return clock_state.scene_elapsed_ms;
}

void request_quit() {
    clock_state.quit_requested = 1;
}

void clear_quit_request() {
    clock_state.quit_requested = 0;
}

bool quit_requested() {
    return clock_state.quit_requested != 0;
}

const SceneClock& scene_clock() {
    return clock_state;
}

void reset_scene_clock() {
    clock_state = SceneClock{};
}

}  // namespace vorlune

// The steps every timed scene's frame loop is made of. Each scene calls them in its own order
// (most refresh the clock before presenting, the feedback tunnel after), so there is no loop
// here, only the steps:
//
//   set up; start_scene_clock(); if (quit_requested()) return;
//   while (scene_frame_due(LENGTH_MS)) {
//       draw; refresh_scene_clock();
//       if (!present_and_continue()) return;
//   }
#pragma once

#include <cstdint>

#include "shell/display.h"
#include "shell/scene_clock.h"

namespace vorlune {

// Another frame is due while the elapsed time of the last refresh is below the scene's length.
inline bool scene_frame_due(int32_t length_ms) {
    return scene_elapsed_ms() < length_ms;
}

// Presents the frame; false when a quit has been requested and the scene must return.
inline bool present_and_continue() {
    present_frame();
    return !quit_requested();
}

}  // namespace vorlune

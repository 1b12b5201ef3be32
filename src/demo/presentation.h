// The offline commands: a movie of the presentation, a still of one moment, and the timedemo.
// They run on the headless backend whatever the machine has (no display, no sound device), and
// each returns the program's exit code: 0 done, 1 a failure said on stderr (an output that
// cannot be written leaves no file under its name), 130 or 143 when a capture was interrupted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "capture/frame_rate.h"

namespace vorlune {

struct CaptureCommand {
    capture::FrameRate rate = capture::DEFAULT_FRAME_RATE;
    uint32_t from_ms = 0;  // frames presented in [from_ms, to_ms)
    uint32_t to_ms = 138000;
    int jobs = 0;  // drawing processes; 0 for the machine's share
    std::string out;
};
int capture_presentation(const CaptureCommand& command);

struct StillCommand {
    capture::FrameRate rate = capture::DEFAULT_FRAME_RATE;
    uint32_t at_ms = 0;  // the frame on screen then
    std::string out;
};
int write_still(const StillCommand& command);

// The whole presentation at steps of the virtual clock (60 fps for the command), as fast as it
// draws, then a table on `out`: per scene the frames and the mean and 99th-percentile time from
// one present to the next, and the total.
int run_timedemo(std::FILE* out, capture::FrameRate rate = capture::DEFAULT_FRAME_RATE);

}  // namespace vorlune

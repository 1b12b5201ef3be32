// A capture's progress on stderr: on a terminal, a bar redrawn in place at most four times a
// second (scene, frame, percent, frames per second, time left); otherwise one plain line at each
// tenth of the way, so that a log stays short.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vorlune {

struct Progress {
    std::FILE* out;
    bool terminal;
    uint64_t total;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last_drawn;
    int tenths_told;  // plain lines written so far
    bool drawn;       // a bar is on the terminal's last line
};

Progress start_progress(std::FILE* out, bool terminal, uint64_t total);
// `done` frames of `total`; `scene` and `frame` name where the capture is.
void report_progress(Progress* progress, uint64_t done, const char* scene, uint32_t frame);
// Ends the bar's line, if one is drawn.
void end_progress(Progress* progress);

// "1:05", or "--:--" for a time not known yet.
std::string format_duration(double seconds);

}  // namespace vorlune

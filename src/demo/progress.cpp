/*
 * Turns a frame count and the time since the start into a speed, a time left and either a bar or a
 * plain line. start_progress makes the state that the other calls change, report_progress decides
 * whether enough time or enough frames have passed to write, and end_progress closes the bar's
 * line once the reports are over.
 */
#include "demo/progress.h"

#include <cmath>

namespace vorlune {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BAR_WIDTH = 24;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::string format_duration(double seconds) {
    // Callers pass -1 for an unknown time, which ends here.
    if (!std::isfinite(seconds) || seconds < 0) return "--:--";
    // Rounds to the nearest second: 64.6 becomes 65 and prints as "1:05".
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

Progress start_progress(std::FILE* out, bool terminal, uint64_t total) {
    const Clock::time_point now = Clock::now();
    // A last drawing one second ago lets the first report through the quarter-second limit at
    // once.
    return Progress{out, terminal, total, now, now - std::chrono::seconds(1), 0, false};
}

void report_progress(Progress* progress, uint64_t done, const char* scene, uint32_t frame) {
    const Clock::time_point now = Clock::now();
    const double elapsed = seconds_between(progress->start, now);
    const double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    const double left = fps > 0 ? static_cast<double>(progress->total - done) / fps : -1;
    const double fraction =
        progress->total > 0 ? static_cast<double>(done) / static_cast<double>(progress->total) : 1;
    if (progress->terminal) {
        // The final report skips the limit, so the bar ends full.
        if (done < progress->total && seconds_between(progress->last_drawn, now) < 0.25) return;
        progress->last_drawn = now;
        const int filled = static_cast<int>(fraction * BAR_WIDTH);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(BAR_WIDTH, '.');
        // The carriage return overwrites the old bar, and the closing escape clears what a longer
        // line left behind.
        std::fprintf(progress->out, "\r[%s] %3d%%  %-15s frame %u  %5.1f fps  %s left \x1b[K",
                     bar.c_str(), static_cast<int>(fraction * 100), scene, frame, fps,
                     format_duration(left).c_str());
        progress->drawn = true;
    } else {
        const int tenths = static_cast<int>(fraction * 10);
        // With 37 of 120 frames done the tenth is 3, told once as 30%.
        if (tenths <= progress->tenths_told) return;
        progress->tenths_told = tenths;
        std::fprintf(progress->out, "vorlune: %d%%, %s, frame %u, %.1f fps, %s left\n", tenths * 10,
                     scene, frame, fps, format_duration(left).c_str());
    }
    std::fflush(progress->out);
}

void end_progress(Progress* progress) {
    if (progress->drawn) std::fputc('\n', progress->out);
    progress->drawn = false;
    std::fflush(progress->out);
}

}  // namespace vorlune

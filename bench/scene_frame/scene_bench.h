// Shared parts of the scene frame benchmark: timing a drawing step on the headless backend and
// printing it beside the bare-GL floor of the same workload. Each scene's figures come from a
// file of its own in this folder.
#pragma once

#include <GL/gl.h>

#include <chrono>

namespace vorlune::bench {

// Milliseconds per call of draw(), each finished with glFinish, after one warm-up call.
template <typename Draw>
double ms_per_frame(int frames, Draw draw) {
    draw();
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        draw();
        glFinish();
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / frames;
}

// One line: what was drawn, its time, and (when known, above 0) its floor and their ratio.
void print_row(const char* what, double ms, double floor_ms = 0);

// Each prints a heading and its rows. The asset table is filled when the benchmark runs in a
// folder with the demo's data.
void bench_hexagon_field();
void bench_feedback_tunnel();
void bench_deformed_mesh();
void bench_greetings();

}  // namespace vorlune::bench

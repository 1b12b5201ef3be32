// Shared parts of the scene frame benchmark: timing a drawing step on the headless backend and
// printing it beside the bare-GL floor of the same workload. Each scene's figures come from a
// file of its own in this folder.
#pragma once

#include <GL/gl.h>

#include <chrono>
#include <cstdint>

namespace vorlune::bench {

// Calls of malloc, calloc and realloc in this process so far (operator new goes through malloc);
// always 0 where they cannot be counted (under the sanitizers, which own the allocator).
uint64_t allocation_count();
// Whether allocation_count() counts.
bool allocations_counted();

// What the last ms_per_frame() call's frames allocated, per frame.
double last_allocations_per_frame();
void set_last_allocations_per_frame(double allocations);

// Milliseconds per call of draw(), each finished with glFinish, after one warm-up call.
template <typename Draw>
double ms_per_frame(int frames, Draw draw) {
    draw();
    glFinish();
    const uint64_t allocations = allocation_count();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        draw();
        glFinish();
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    set_last_allocations_per_frame(static_cast<double>(allocation_count() - allocations) / frames);
    return elapsed.count() / frames;
}

// One line: what was drawn, its time, and (when known, above 0) its floor and their ratio; then,
// where they are counted, the allocations per frame of each in its leanest round: Mesa's own
// show in both, so the scene's code allocates per frame only what it has above the floor (a
// first draw's one-time work in the driver stays out of it).
void print_row(const char* what, double ms, double floor_ms = 0, double allocations = -1,
               double floor_allocations = -1);

// The fewest allocations per frame seen so far in a series of ms_per_frame() rounds.
inline void note_allocations(double* fewest) {
    if (last_allocations_per_frame() < *fewest) *fewest = last_allocations_per_frame();
}

// Each prints a heading and its rows. The asset table is filled when the benchmark runs in a
// folder with the demo's data.
void bench_hexagon_field();
void bench_feedback_tunnel();
void bench_deformed_mesh();
void bench_greetings();

}  // namespace vorlune::bench

// Frame times of the timed scenes on the headless backend (Mesa llvmpipe, 640 x 480): what a
// machine without a GPU can show. Each scene's frame is drawn at a few scene times and printed
// in milliseconds beside the bare-GL floor of its workload, the same primitives and state drawn
// by the simplest code. Run it in a folder with the demo's data (scripts/stage.sh DIR makes
// one), or name the folder: scene_frame_bench [DIR]. LP_NUM_THREADS sets llvmpipe's threads.
#include <GL/gl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "bench/headless_display.h"
#include "bench/scene_frame/scene_bench.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "scenes/asset_table.h"
#include "scenes/scenes.h"
#include "shell/display.h"

using namespace vorlune;

namespace {

std::atomic<uint64_t> allocations{0};
double last_per_frame = 0;

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Counted on their way to glibc's allocator, which stays the one allocator of the process.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* malloc(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
}
constexpr bool COUNTED = true;
#else
constexpr bool COUNTED = false;
#endif

namespace vorlune::bench {

uint64_t allocation_count() {
    return allocations.load(std::memory_order_relaxed);
}
bool allocations_counted() {
    return COUNTED;
}
double last_allocations_per_frame() {
    return last_per_frame;
}
void set_last_allocations_per_frame(double per_frame) {
    last_per_frame = per_frame;
}

void print_row(const char* what, double ms, double floor_ms, double allocations,
               double floor_allocations) {
    std::printf("  %-40s %9.2f", what, ms);
    if (floor_ms > 0) std::printf(" %9.2f %7.2fx", floor_ms, ms / floor_ms);
    if (COUNTED && allocations >= 0) {
        if (floor_ms <= 0) std::printf(" %9s %8s", "", "");
        std::printf(" %7.1f", allocations);
        if (floor_allocations >= 0) std::printf(" %7.1f", floor_allocations);
    }
    std::printf("\n");
}

}  // namespace vorlune::bench

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: scene_frame_bench [DATA_DIR]\n");
        return 2;
    }
    if (argc == 2 && chdir(argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    if (!bench::open_headless_display("scene_frame_bench")) return 1;
    run_loading_scene();
    std::printf("%-42s %9s %9s %8s", "frame", "ms", "floor ms", "ratio");
    if (bench::allocations_counted()) std::printf(" %7s %7s", "allocs", "floor");
    std::printf("\n");
    bench::bench_hexagon_field();
    bench::bench_feedback_tunnel();
    bench::bench_deformed_mesh();
    bench::bench_greetings();
    platform::shutdown();
    return 0;
}

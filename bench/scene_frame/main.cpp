// Frame times of the timed scenes on the headless backend (Mesa llvmpipe, 640 x 480): what a
// machine without a GPU can show. Each scene's frame is drawn at a few scene times and printed
// in milliseconds beside the bare-GL floor of its workload, the same primitives and state drawn
// by the simplest code. Run it in a folder with the demo's data (scripts/stage.sh DIR makes
// one), or name the folder: scene_frame_bench [DIR]. LP_NUM_THREADS sets llvmpipe's threads.
#include <GL/gl.h>
#include <unistd.h>

#include <cstdio>

#include "bench/headless_display.h"
#include "bench/scene_frame/scene_bench.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "scenes/asset_table.h"
#include "scenes/scenes.h"
#include "shell/display.h"

using namespace vorlune;

namespace vorlune::bench {

void print_row(const char* what, double ms, double floor_ms) {
    if (floor_ms > 0) {
        std::printf("  %-40s %9.2f %9.2f %7.2fx\n", what, ms, floor_ms, ms / floor_ms);
    } else {
        std::printf("  %-40s %9.2f\n", what, ms);
    }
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
    std::printf("%-42s %9s %9s %8s\n", "frame", "ms", "floor ms", "ratio");
    bench::bench_hexagon_field();
    bench::bench_feedback_tunnel();
    bench::bench_deformed_mesh();
    bench::bench_greetings();
    platform::shutdown();
    return 0;
}

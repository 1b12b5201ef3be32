#include <cstdio>

#include "bench/scene_frame/scene_bench.h"
#include "scenes/hexagon_field_scene.h"

namespace vorlune::bench {

void bench_hexagon_field() {
    std::printf("hexagon field\n");
    reset_hexagon_field_state();
    for (float t : {0.0f, 400.0f, 1000.0f, 1750.0f, 2100.0f, 2450.0f}) {
        char what[64];
        std::snprintf(what, sizeof what, "t = %.0f", t);
        print_row(what, ms_per_frame(40, [t] { draw_hexagon_field_frame(t, 0); }));
    }
}

}  // namespace vorlune::bench

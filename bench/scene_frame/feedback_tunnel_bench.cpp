#include <cstdio>

#include "bench/scene_frame/scene_bench.h"

namespace vorlune::bench {

void bench_feedback_tunnel() {
    std::printf("feedback tunnel (not built yet)\n");
}

}  // namespace vorlune::bench

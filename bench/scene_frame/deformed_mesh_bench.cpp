#include <cstdio>

#include "bench/scene_frame/scene_bench.h"

namespace vorlune::bench {

void bench_deformed_mesh() {
    std::printf("deformed mesh (not built yet)\n");
}

}  // namespace vorlune::bench

#include <cstdio>

#include "bench/scene_frame/scene_bench.h"

namespace vorlune::bench {

void bench_greetings() {
    std::printf("greetings (not built yet)\n");
}

}  // namespace vorlune::bench

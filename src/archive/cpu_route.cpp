#include "archive/cpu_route.h"

#include <algorithm>
#include <atomic>

namespace vorlune {
namespace {

CpuRoute processor_route() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (!__builtin_cpu_supports("bmi2")) return CpuRoute::PLAIN;
    return __builtin_cpu_supports("avx2") ? CpuRoute::AVX2 : CpuRoute::BMI2;
#else
    return CpuRoute::PLAIN;
#endif
}

std::atomic<CpuRoute> route_limit{CpuRoute::AVX2};

}  // namespace

CpuRoute cpu_route() {
    static const CpuRoute processor = processor_route();
    return std::min(processor, route_limit.load(std::memory_order_relaxed));
}

void limit_cpu_route(CpuRoute widest) {
    route_limit.store(widest, std::memory_order_relaxed);
}

}  // namespace vorlune

#include "archive/cpu_route.h"

#include <algorithm>
#include <atomic>

// The C library's header is C (its _Bool is a GCC extension in C++, which clang refuses).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif

namespace vorlune {
namespace {

CpuRoute processor_route() {
#if defined(__x86_64__) && defined(__GNUC__) && defined(CPU_FEATURE_ACTIVE)
    // What the C library found at start-up: libgcc's own probe (__builtin_cpu_supports) runs
    // a dozen CPUIDs in every process, each a trap to the host in a virtual machine, about
    // 20 us of a 1.4 ms `rar20 pack` of a small file.
    if (!CPU_FEATURE_ACTIVE(BMI2)) return CpuRoute::PLAIN;
    return CPU_FEATURE_ACTIVE(AVX2) ? CpuRoute::AVX2 : CpuRoute::BMI2;
#elif defined(__x86_64__) && defined(__GNUC__)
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

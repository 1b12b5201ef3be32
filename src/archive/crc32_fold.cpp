// CRC-32 folding with PCLMULQDQ; see crc32_fold.h.
//
// In the reflected form a 16-byte block loaded little-endian is a polynomial whose bit i is the
// coefficient of x^(127 - i): the first bit of the message is the highest. A block followed by
// F more bits weighs block * x^F, and block = hi * x^64 + lo (hi the low 64 bits), so moving it
// F bits on is hi * x^(F + 64) + lo * x^F, both taken mod P: two carry-less products with
// constants x^(F + 63) and x^(F - 1) mod P (the product of two reflected 64-bit operands comes
// out one place too high, hence the minus one). Any value congruent mod P leaves the same CRC,
// so the folds never reduce; the tables do that once at the end.
#include "archive/crc32_fold.h"

#include "archive/crc32.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#if !defined(__clang__) && __has_include(<sys/platform/x86.h>)  // C: see cpu_route.cpp
#include <sys/platform/x86.h>
#endif
#endif

namespace vorlune {
namespace {

constexpr uint32_t reverse32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        r |= ((v >> i) & 1) << (31 - i);
    return r;
}

// x^e mod P as a reflected 64-bit operand: the remainder's x^d in bit 63 - d.
constexpr uint64_t x_power_mod_p(uint32_t e) {
    // The polynomial below x^32 in its natural order, bit d for x^d.
    constexpr uint32_t poly = reverse32(CRC32_TABLE.entries[128]);
    uint32_t r = 1;
    for (uint32_t i = 0; i < e; ++i)
        r = (r & 0x80000000u) != 0 ? (r << 1) ^ poly : r << 1;
    return uint64_t(reverse32(r)) << 32;
}

struct FoldConstants {
    uint64_t hi;  // for the block's low 64 bits
    uint64_t lo;  // for its high 64 bits
};

constexpr FoldConstants fold_by(uint32_t bits) {
    return FoldConstants{x_power_mod_p(bits + 63), x_power_mod_p(bits - 1)};
}

// Four blocks in flight fold 512 bits on; they then merge one block (128 bits) at a time.
constexpr FoldConstants FOLD_512 = fold_by(512);
constexpr FoldConstants FOLD_128 = fold_by(128);

// x^32 mod P is the polynomial's own part below x^32.
static_assert(x_power_mod_p(32) == uint64_t(reverse32(0x04C11DB7u)) << 32);

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)

bool crc32_fold_available() {
#if defined(CPU_FEATURE_ACTIVE)
    // As the C library found it (see cpu_route.cpp).
    static const bool has = CPU_FEATURE_ACTIVE(PCLMULQDQ) && CPU_FEATURE_ACTIVE(SSE4_1);
#else
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif
    return has;
}

namespace {

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i block, __m128i k,
                                                             __m128i next) {
    const __m128i hi = _mm_clmulepi64_si128(block, k, 0x00);
    const __m128i lo = _mm_clmulepi64_si128(block, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

}  // namespace

__attribute__((target("pclmul,sse4.1"))) size_t crc32_fold(uint32_t crc, const uint8_t* bytes,
                                                           size_t count, uint8_t folded[16]) {
    auto load = [bytes](size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    };
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(FOLD_512.lo), static_cast<long long>(FOLD_512.hi));
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(FOLD_128.lo), static_cast<long long>(FOLD_128.hi));
    // The register's bits weigh as the first 32 bits of the message.
    __m128i a0 = _mm_xor_si128(load(0), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i a1 = load(16);
    __m128i a2 = load(32);
    __m128i a3 = load(48);
    size_t at = 64;
    for (; at + 64 <= count; at += 64) {
        a0 = fold(a0, k512, load(at));
        a1 = fold(a1, k512, load(at + 16));
        a2 = fold(a2, k512, load(at + 32));
        a3 = fold(a3, k512, load(at + 48));
    }
    a1 = fold(a0, k128, a1);
    a2 = fold(a1, k128, a2);
    a3 = fold(a2, k128, a3);
    for (; at + 16 <= count; at += 16)
        a3 = fold(a3, k128, load(at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), a3);
    return at;
}

#else

bool crc32_fold_available() {
    return false;
}

size_t crc32_fold(uint32_t, const uint8_t*, size_t, uint8_t*) {
    return 0;
}

#endif

}  // namespace vorlune

// CRC-32: the byte-at-a-time form over any table, and for member checks, which run over every
// byte the reader produces, a slicing-by-8 form over the constant table, or where the processor
// multiplies without carries, folding (crc32_fold.h) with the tables only for the last bytes.
#include "archive/crc32.h"

#include "archive/cpu_route.h"
#include "archive/crc32_fold.h"
#include "archive/little_endian.h"

namespace vorlune {
namespace {

// slice[k][i] is the CRC contribution of byte i followed by k zero bytes.
struct Crc32Slices {
    uint32_t slice[8][256];
};

constexpr Crc32Slices make_crc32_slices() {
    Crc32Slices s{};
    for (int i = 0; i < 256; ++i)
        s.slice[0][i] = CRC32_TABLE.entries[i];
    for (int k = 1; k < 8; ++k) {
        for (int i = 0; i < 256; ++i) {
            uint32_t c = s.slice[k - 1][i];
            s.slice[k][i] = (c >> 8) ^ CRC32_TABLE.entries[c & 0xFF];
        }
    }
    return s;
}

constexpr Crc32Slices CRC32_SLICES = make_crc32_slices();

}  // namespace

uint32_t crc32_compute(const Crc32Table& table, uint32_t crc, const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i)
        crc = (crc >> 8) ^ table.entries[(crc ^ p[i]) & 0xFF];
    return crc;
}

namespace {

uint32_t crc32_by_slices(uint32_t crc, const uint8_t* p, size_t count) {
    const auto& s = CRC32_SLICES.slice;
    while (count >= 8) {
        const uint32_t lo = crc ^ load_le32(p);
        const uint32_t hi = load_le32(p + 4);
        crc = s[7][lo & 0xFF] ^ s[6][(lo >> 8) & 0xFF] ^ s[5][(lo >> 16) & 0xFF] ^ s[4][lo >> 24] ^
              s[3][hi & 0xFF] ^ s[2][(hi >> 8) & 0xFF] ^ s[1][(hi >> 16) & 0xFF] ^ s[0][hi >> 24];
        p += 8;
        count -= 8;
    }
    return crc32_compute(CRC32_TABLE, crc, p, count);
}

}  // namespace

uint32_t crc32_compute(uint32_t crc, const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    // The plain route runs no processor-specific code, so tests reach the tables through it.
    if (count >= CRC32_FOLD_MIN && cpu_route() != CpuRoute::PLAIN && crc32_fold_available()) {
        uint8_t folded[16];
        const size_t done = crc32_fold(crc, p, count, folded);
        return crc32_by_slices(crc32_by_slices(0, folded, sizeof(folded)), p + done, count - done);
    }
    return crc32_by_slices(crc, p, count);
}

}  // namespace vorlune

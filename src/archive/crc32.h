// CRC-32 of IEEE 802.3 in its reflected form (polynomial 0xEDB88320), table-driven.
// Used by the archive reader for member checks, by the RAR 2.0 cipher's key schedule (which
// reads the 256 table entries themselves) and by the archive writer for its header and member
// checksums. The table is a constant built at compile time; nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlune {

struct Crc32Table {
    uint32_t entries[256];
};

// Entry i is i run eight times through the reflected shift-and-xor step.
constexpr Crc32Table make_crc32_table() {
    Crc32Table table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table.entries[i] = c;
    }
    return table;
}

inline constexpr Crc32Table CRC32_TABLE = make_crc32_table();

// Runs `crc` over `count` bytes with no inversion: start from 0xFFFFFFFF and complement the
// result for the standard CRC-32. Any table built by make_crc32_table gives the same result;
// the CRC32_TABLE overload is the fast one (eight bytes per step).
uint32_t crc32_compute(const Crc32Table& table, uint32_t crc, const void* bytes, size_t count);
uint32_t crc32_compute(uint32_t crc, const void* bytes, size_t count);

// The standard CRC-32 of a buffer (initial 0xFFFFFFFF, final complement).
inline uint32_t crc32_of(const void* bytes, size_t count) {
    return ~crc32_compute(0xFFFFFFFFu, bytes, count);
}

}  // namespace vorlune

// CRC-32 by carry-less multiplication: whole 16-byte blocks folded into one block that leaves
// the same remainder, on processors with PCLMULQDQ. crc32.cpp takes it for long buffers and
// finishes the folded block and the tail with its tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlune {

// The folding needs at least this many bytes (four blocks in flight).
inline constexpr size_t CRC32_FOLD_MIN = 64;

// True where the processor has the instruction (and the build targets x86-64).
bool crc32_fold_available();

// Folds the first count AND ~15 bytes (count >= CRC32_FOLD_MIN) with `crc` mixed into them:
// the CRC from 0 over `folded`'s 16 bytes, then over the bytes after those folded, equals
// `crc` run over all `count`. Gives the bytes folded.
size_t crc32_fold(uint32_t crc, const uint8_t* bytes, size_t count, uint8_t folded[16]);

}  // namespace vorlune

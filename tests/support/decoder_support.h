// Test support for the RAR 2.0 decoder: a decoder with its window for one test, and one call
// that decodes a member from packed bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/rar20_decoder.h"

namespace vorlune::testing {

// How a TestDecoder holds its input: as any caller would, or at the edge of readable memory.
enum class InputEdge {
    PLAIN,
    // The decoder record is placed so that its input buffer ends where an unreadable page
    // begins, and run() copies the packed bytes to the end of a mapping of their own: a read
    // past either faults at once instead of taking stray bytes.
    GUARDED,
};

// Made by new_rar20_decoder (GUARDED: set up the same way in its own mapping) and released with
// the TestDecoder. Its window starts full of 0xEE, so output that came from bytes the decoder
// never wrote would show; and the part of its input buffer that holds no data is kept full of
// 0xFF, so bits loaded from past the buffered data would show too.
struct TestDecoder {
    Rar20Decoder* const d;

    explicit TestDecoder(InputEdge edge = InputEdge::PLAIN);
    ~TestDecoder();
    TestDecoder(const TestDecoder&) = delete;
    TestDecoder& operator=(const TestDecoder&) = delete;

    // Decodes the next member (`solid`: it continues the one before) into `result`, which ends
    // up holding the output_count bytes that reached the output. The output has guard bytes
    // behind its unp_size: `wrote_past_output` tells whether the decoder touched them.
    UnpackStatus run(const std::vector<uint8_t>& packed, uint32_t unp_size, bool solid,
                     std::vector<uint8_t>& result);
    bool wrote_past_output = false;

  private:
    const InputEdge edge_;
};

// A copy of some bytes that ends exactly where an unreadable page begins.
class GuardedBytes {
  public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    void* mapping_;
    size_t mapping_size_;
    const uint8_t* data_;
    size_t size_;
};

}  // namespace vorlune::testing

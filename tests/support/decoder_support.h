// Test support for the RAR 2.0 decoder: a decoder with its window for one test, and one call
// that decodes a member from packed bytes in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/rar20_decoder.h"

namespace vorlune::testing {

// Made by new_rar20_decoder and released with the TestDecoder. Its window starts full of 0xEE,
// so output that came from bytes the decoder never wrote would show.
struct TestDecoder {
    Rar20Decoder* const d;

    TestDecoder();
    ~TestDecoder();
    TestDecoder(const TestDecoder&) = delete;
    TestDecoder& operator=(const TestDecoder&) = delete;

    // Decodes the next member (`solid`: it continues the one before) into `result`, which ends
    // up holding the output_count bytes that reached the output.
    UnpackStatus run(const std::vector<uint8_t>& packed, uint32_t unp_size, bool solid,
                     std::vector<uint8_t>& result);
};

}  // namespace vorlune::testing

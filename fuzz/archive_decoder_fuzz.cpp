// Fuzz target: the RAR 2.0 decoder on any packed bytes. The first four bytes choose the
// unpacked sizes of two members decoded in a row (the second a solid continuation or not).
// Sizes beyond OUTPUT_CAPACITY drop their bytes (a member in front of the wanted one), which
// still runs the window through its wraps and flushes without a large buffer per input; the
// input is capped, since the work grows with it.
#include <cstdint>

#include "archive/rar20_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorlune;
    constexpr size_t MAX_INPUT = 16384;
    constexpr uint32_t OUTPUT_CAPACITY = 1u << 18;
    if (size < 4 || size > MAX_INPUT) return 0;
    // One decoder and output for the whole run; the decoder as new for every input.
    static Rar20Decoder* const decoder = new_rar20_decoder();
    static uint8_t* const output = new uint8_t[OUTPUT_CAPACITY];
    if (decoder == nullptr) return 0;
    reset_rar20_decoder(*decoder);
    const uint32_t first = (uint32_t(data[0]) << 8 | data[1]) * 37;
    const uint32_t second = (uint32_t(data[2] & 0x7F) << 8 | data[3]) * 41;
    const bool solid = (data[2] & 0x80) != 0;
    const size_t half = (size - 4) / 2;
    auto to = [](uint32_t unp_size) { return unp_size <= OUTPUT_CAPACITY ? output : nullptr; };
    unpack_rar20_memory(*decoder, UnpackMember{first, false, to(first)}, data + 4, half);
    unpack_rar20_memory(*decoder, UnpackMember{second, solid, to(second)}, data + 4 + half,
                        size - 4 - half);
    return 0;
}

// Fuzz target: the RAR 2.0 decoder on any packed bytes. The first four bytes choose the
// unpacked sizes of two members decoded in a row (the second a solid continuation or not).
#include <cstdint>
#include <vector>

#include "archive/rar20_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorlune;
    if (size < 4) return 0;
    // One decoder for the whole run, as new for every input.
    static Rar20Decoder* const decoder = new_rar20_decoder();
    if (decoder == nullptr) return 0;
    reset_rar20_decoder(*decoder);
    const uint32_t first = (uint32_t(data[0]) << 8 | data[1]) * 37;
    const uint32_t second = (uint32_t(data[2] & 0x7F) << 8 | data[3]) * 41;
    const bool solid = (data[2] & 0x80) != 0;
    const size_t half = (size - 4) / 2;
    std::vector<uint8_t> out(first > second ? first : second);
    unpack_rar20_memory(*decoder, UnpackMember{first, false, out.data()}, data + 4, half);
    unpack_rar20_memory(*decoder, UnpackMember{second, solid, out.data()}, data + 4 + half,
                        size - 4 - half);
    return 0;
}

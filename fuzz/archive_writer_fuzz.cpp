// Fuzz target: the RAR 2.0 writer on any bytes, at every method, solid or not, in every audio
// mode. The writer decodes every compressed member once more before it writes it, so a stream
// its own reader cannot decode back is VERIFY_FAILED, which ends the run here as a crash, and
// the sanitizers watch every read of the match finders and parsers. The first four bytes choose
// the options, where the rest is cut into three members, and which member gets up to 136 KiB of
// noise after its bytes: members longer than the fastest level's chains reach, and members that
// do not get smaller (stored, and in a solid archive undone from the stream).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/writer/archive_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorlune;
    constexpr size_t LARGEST_INPUT = 8192;
    if (size < 4 || size > LARGEST_INPUT) return 0;
    PackOptions options;
    options.method = (data[0] & 7) % 6;
    options.solid = (data[0] & 8) != 0;
    options.audio = static_cast<AudioMode>(((data[0] >> 4) & 3) % 3);
    const size_t rest = size - 4;
    const size_t cut1 = rest * data[1] / 255;
    const size_t cut2 = cut1 + (rest - cut1) * data[2] / 255;
    const size_t cuts[4] = {0, cut1, cut2, rest};
    // Noise mostly short, as the work grows with it (a long member is by far the slowest
    // input under the sanitizers); past 64 KiB in one in eight.
    const uint32_t noisy = (data[3] >> 5) & 3;  // 3: none
    const uint32_t amount = data[3] & 0x1F;
    const size_t noise = amount < 16   ? amount * 256
                         : amount < 28 ? 8192 + (amount - 16) * 1024
                                       : 8192 + (amount - 27) * 32768;

    std::vector<uint8_t> bytes[3];
    uint32_t x = 0x9E3779B9u ^ (uint32_t(data[1]) << 8 | data[2]);
    for (uint32_t m = 0; m < 3; ++m) {
        bytes[m].assign(data + 4 + cuts[m], data + 4 + cuts[m + 1]);
        if (m != noisy) continue;
        for (size_t i = 0; i < noise; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            bytes[m].push_back(static_cast<uint8_t>(x >> 24));
        }
    }
    PackBuffer members[3];
    for (uint32_t m = 0; m < 3; ++m) {
        members[m].name = std::string("m") + char('0' + m);
        members[m].data = bytes[m].data();
        members[m].size = bytes[m].size();
    }
    std::vector<uint8_t> archive;
    PackSummary summary;
    if (pack_to_memory(members, 3, options, &archive, &summary) != PackError::NONE ||
        summary.members != 3)
        std::abort();
    return 0;
}

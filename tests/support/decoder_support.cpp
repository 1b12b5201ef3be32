// The decoder set-up for tests; see decoder_support.h.
#include "support/decoder_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorlune::testing {
namespace {

Rar20Decoder* new_filled_decoder() {
    Rar20Decoder* d = new_rar20_decoder();
    if (d == nullptr) {
        std::fprintf(stderr, "TestDecoder: out of memory\n");
        std::abort();
    }
    std::memset(d->window, 0xEE, WINDOW_SIZE);
    return d;
}

}  // namespace

TestDecoder::TestDecoder() : d(new_filled_decoder()) {}

TestDecoder::~TestDecoder() {
    free_rar20_decoder(d);
}

UnpackStatus TestDecoder::run(const std::vector<uint8_t>& packed, uint32_t unp_size, bool solid,
                              std::vector<uint8_t>& result) {
    // Bytes the decoder does not reach stay 0xCD, and are cut off below.
    result.assign(unp_size, 0xCD);
    const UnpackStatus status = unpack_rar20_memory(
        *d, UnpackMember{unp_size, solid, result.data()}, packed.data(), packed.size());
    result.resize(d->output_count);
    return status;
}

}  // namespace vorlune::testing

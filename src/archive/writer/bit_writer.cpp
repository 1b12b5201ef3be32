// The bit output's move of whole words and a run's new room; see bit_writer.h.
#include "archive/writer/bit_writer.h"

namespace vorlune {

void spill_bits(BitWriter& w) {
    w.pending_bits -= 32;
    const uint32_t word = static_cast<uint32_t>(w.pending >> w.pending_bits);
    const uint8_t four[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                             static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    w.bytes.insert(w.bytes.end(), four, four + 4);
    w.pending &= (uint64_t(1) << w.pending_bits) - 1;
}

BitRun regrow_bit_run(BitRun r, uint64_t max_bits) {
    close_bit_run(r);
    return open_bit_run(*r.owner, max_bits);
}

}  // namespace vorlune

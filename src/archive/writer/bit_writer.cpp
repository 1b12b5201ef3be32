// The bit output's move of whole words; see bit_writer.h.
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

}  // namespace vorlune

// The audio path of the RAR 2.0 encoder: in audio mode every byte is sent as the difference
// between the byte the decoder's predictor expects and the byte itself, over 1 to 4
// interleaved channels. The encoder runs the very predictor the decoder runs, inverted
// (audio_symbols_run in audio_predictor.h), so that its state moves on exactly as decoding
// will.
// The stream encoder asks audio_channel_candidates whether a segment looks like sampled sound
// at all (its bytes are much more predictable from the byte 1-4 places back than on their
// own), tries the predictor with the promising channel counts and keeps the cheaper of that
// and LZ. Nothing here keeps state beyond the AudioPredictor it is handed.
#pragma once

#include <cstdint>

#include "archive/audio_predictor.h"
#include "archive/writer/table_coder.h"

namespace vorlune {

// Bit c - 1 set: c channels are worth trying on these bytes. 0: audio mode will not pay.
// With `only_best`, just the most promising channel count.
uint32_t audio_channel_candidates(const uint8_t* data, uint32_t count, bool only_best = false);

// Runs the predictor over `count` bytes, channel `first_channel` first, writing the deltas to
// `deltas` and counting them (per channel) into `histogram`, whose channel count is set.
void audio_deltas(AudioPredictor& state, uint32_t channels, uint32_t first_channel,
                  const uint8_t* data, uint32_t count, uint8_t* deltas, AudioHistogram& histogram);

}  // namespace vorlune

// The audio-block predictor of RAR 2.0: in audio mode each coded symbol is the difference
// between a predicted byte and the actual one, over up to four interleaved channels. Each
// channel predicts from its own recent deltas and from the last delta of any channel, and
// adapts its five weights every 32 of its bytes towards whichever of eleven candidate
// corrections would have erred least.
// predict_audio_byte is the predictor step as the format defines it; predict_audio_run (and
// the decoder's audio loop, through audio_run.h) gives the same bytes and state faster.
// The archive writer calls expected_audio_byte to invert it (delta = expected - actual, mod
// 256) and then predict_audio_byte with that delta to move the state on exactly as the
// decoder will.
// State: one AudioPredictor per decoding stream, cleared at every member that does not
// continue a solid stream.
#pragma once

#include <cstdint>

namespace vorlune {

struct AudioChannel {
    int32_t k1, k2, k3, k4, k5;  // weights, kept between -17 and 16
    int32_t d1, d2, d3, d4;      // recent deltas, d1 the newest
    int32_t last_delta;          // delta of the channel's previous byte (-128 to 127)
    int32_t dif[11];             // error sums of the eleven candidate corrections
    int32_t byte_count;          // bytes decoded on this channel (wraps; only its low bits count)
    int32_t last_char;           // previous result before reduction to a byte (-255 to 255)
};

struct AudioPredictor {
    AudioChannel channels[4];
    int32_t channel_delta;  // delta of the byte decoded last, whichever channel it was on
};

inline constexpr int32_t AUDIO_ADAPT_INTERVAL = 32;
inline constexpr int32_t AUDIO_WEIGHT_MIN = -17;
inline constexpr int32_t AUDIO_WEIGHT_MAX = 16;

void reset_audio_predictor(AudioPredictor& state);

// The byte `channel` (0-3) predicts next; changes nothing.
uint8_t expected_audio_byte(const AudioPredictor& state, int channel);

// Decodes one byte of `channel` from `delta` (a symbol 0-255) and updates the state.
uint8_t predict_audio_byte(AudioPredictor& state, int channel, uint32_t delta);

// predict_audio_byte over `count` symbols, the channels taking turns from `channel` (below
// `channels`, 1 to 4) on: the bytes go to `out`. Gives the channel of the byte after them.
// The decoder's audio loop: the same results as byte by byte, with fewer instructions.
int predict_audio_run(AudioPredictor& state, int channel, int channels, const uint8_t* symbols,
                      uint32_t count, uint8_t* out);

// The inverse, for the writer: the symbols that make `bytes`, the channels taking turns as
// above, the state moved on as decoding those symbols moves it. Gives the next channel.
int audio_symbols_run(AudioPredictor& state, int channel, int channels, const uint8_t* bytes,
                      uint32_t count, uint8_t* symbols);

}  // namespace vorlune

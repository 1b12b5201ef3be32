// The audio-block predictor; see audio_predictor.h.
#include "archive/audio_predictor.h"

#include <cstdlib>
#include <cstring>

namespace vorlune {
namespace {

// The prediction from a channel's history as it is after the shift that a new byte makes.
int32_t prediction(const AudioChannel& v, int32_t d1, int32_t d2, int32_t d3, int32_t d4,
                   int32_t channel_delta) {
    int32_t p =
        8 * v.last_char + v.k1 * d1 + v.k2 * d2 + v.k3 * d3 + v.k4 * d4 + v.k5 * channel_delta;
    return (p >> 3) & 0xFF;
}

// Four lanes of signed 32-bit values, added and compared lane by lane.
typedef int32_t Lanes __attribute__((vector_size(16)));

// Every lane is well within range here (at most a few thousand), so no lane overflows.
inline Lanes absolute(Lanes x) {
    const Lanes sign = x >> 31;
    return (x ^ sign) - sign;
}

}  // namespace

void reset_audio_predictor(AudioPredictor& state) {
    std::memset(&state, 0, sizeof(state));
}

uint8_t expected_audio_byte(const AudioPredictor& state, int channel) {
    const AudioChannel& v = state.channels[channel & 3];
    return static_cast<uint8_t>(
        prediction(v, v.last_delta, v.last_delta - v.d1, v.d2, v.d3, state.channel_delta));
}

uint8_t predict_audio_byte(AudioPredictor& state, int channel, uint32_t delta) {
    AudioChannel& v = state.channels[channel & 3];
    // Unsigned so that a channel running past 2^31 bytes wraps instead of overflowing; only
    // the count modulo 32 is ever used.
    v.byte_count = static_cast<int32_t>(static_cast<uint32_t>(v.byte_count) + 1);

    v.d4 = v.d3;
    v.d3 = v.d2;
    v.d2 = v.last_delta - v.d1;
    v.d1 = v.last_delta;

    const int32_t predicted = prediction(v, v.d1, v.d2, v.d3, v.d4, state.channel_delta);
    const int32_t ch = predicted - static_cast<int32_t>(delta & 0xFF);
    const int32_t d = static_cast<int32_t>(static_cast<int8_t>(delta & 0xFF)) * 8;

    // The candidates are 0, then +/- each of d1-d4 in turn, then +/- channel_delta: the eight
    // middle sums, dif[1] to dif[8], are taken four lanes at a time.
    const int32_t cd = state.channel_delta;
    const Lanes history = {v.d1, v.d2, v.d3, v.d4};
    const Lanes dd = {d, d, d, d};
    const Lanes minus = absolute(dd - history);
    const Lanes plus = absolute(dd + history);
    Lanes low, high;
    std::memcpy(&low, v.dif + 1, sizeof(low));
    std::memcpy(&high, v.dif + 5, sizeof(high));
    low += __builtin_shufflevector(minus, plus, 0, 4, 1, 5);
    high += __builtin_shufflevector(minus, plus, 2, 6, 3, 7);
    std::memcpy(v.dif + 1, &low, sizeof(low));
    std::memcpy(v.dif + 5, &high, sizeof(high));
    v.dif[0] += std::abs(d);
    v.dif[9] += std::abs(d - cd);
    v.dif[10] += std::abs(d + cd);

    const int32_t new_delta = static_cast<int8_t>(static_cast<uint8_t>(ch - v.last_char));
    v.last_delta = new_delta;
    state.channel_delta = new_delta;
    v.last_char = ch;

    if ((static_cast<uint32_t>(v.byte_count) & (AUDIO_ADAPT_INTERVAL - 1)) == 0) {
        int best = 0;
        int32_t smallest = v.dif[0];
        for (int i = 1; i < 11; ++i) {
            if (v.dif[i] < smallest) {
                smallest = v.dif[i];
                best = i;
            }
        }
        std::memset(v.dif, 0, sizeof(v.dif));
        // Odd indices lower a weight, even ones raise it: 1/2 k1, 3/4 k2, ... 9/10 k5.
        if (best != 0) {
            int32_t* weights[5] = {&v.k1, &v.k2, &v.k3, &v.k4, &v.k5};
            int32_t& k = *weights[(best - 1) / 2];
            if ((best & 1) != 0) {
                if (k >= AUDIO_WEIGHT_MIN + 1) --k;
            } else {
                if (k < AUDIO_WEIGHT_MAX) ++k;
            }
        }
    }
    return static_cast<uint8_t>(ch & 0xFF);
}

}  // namespace vorlune

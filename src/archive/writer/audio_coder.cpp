// The audio path; see audio_coder.h.
#include "archive/writer/audio_coder.h"

#include <cmath>
#include <cstring>

namespace vorlune {
namespace {

double entropy_bits(const uint32_t* counts, uint32_t total) {
    if (total == 0) return 0.0;
    double bits = 0.0;
    for (uint32_t i = 0; i < 256; ++i) {
        if (counts[i] == 0) continue;
        const double p = double(counts[i]) / total;
        bits -= p * std::log2(p);
    }
    return bits;
}

// Audio mode has to beat plain bytes clearly before a trial is worth its time, and channel
// counts well behind the best are not tried.
constexpr double MIN_GAIN_BITS = 0.25;
constexpr double CANDIDATE_SPREAD_BITS = 0.5;

}  // namespace

uint32_t audio_channel_candidates(const uint8_t* data, uint32_t count) {
    if (count < 64) return 0;
    uint32_t plain[256] = {};
    uint32_t diff[MAX_AUDIO_CHANNELS][256] = {};
    for (uint32_t i = 0; i < count; ++i)
        ++plain[data[i]];
    for (uint32_t c = 1; c <= MAX_AUDIO_CHANNELS; ++c)
        for (uint32_t i = c; i < count; ++i)
            ++diff[c - 1][static_cast<uint8_t>(data[i] - data[i - c])];
    const double base = entropy_bits(plain, count);
    double h[MAX_AUDIO_CHANNELS];
    double best = 1e9;
    for (uint32_t c = 1; c <= MAX_AUDIO_CHANNELS; ++c) {
        h[c - 1] = entropy_bits(diff[c - 1], count - c);
        if (h[c - 1] < best) best = h[c - 1];
    }
    if (best > base - MIN_GAIN_BITS) return 0;
    uint32_t mask = 0;
    for (uint32_t c = 1; c <= MAX_AUDIO_CHANNELS; ++c)
        if (h[c - 1] <= best + CANDIDATE_SPREAD_BITS) mask |= 1u << (c - 1);
    return mask;
}

bool audio_deltas(AudioPredictor& state, uint32_t channels, uint32_t first_channel,
                  const uint8_t* data, uint32_t count, uint8_t* deltas, AudioHistogram& h) {
    h.channels = channels;
    std::memset(h.counts, 0, sizeof(h.counts));
    uint32_t channel = first_channel;
    bool exact = true;
    for (uint32_t i = 0; i < count; ++i) {
        const int c = static_cast<int>(channel);
        const uint8_t delta = static_cast<uint8_t>(expected_audio_byte(state, c) - data[i]);
        exact &= predict_audio_byte(state, c, delta) == data[i];
        deltas[i] = delta;
        ++h.counts[channel][delta];
        if (++channel == channels) channel = 0;
    }
    return exact;
}

}  // namespace vorlune

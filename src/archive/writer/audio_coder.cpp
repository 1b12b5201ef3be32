// The audio path; see audio_coder.h.
#include "archive/writer/audio_coder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vorlune {
namespace {

// n * log2(n) for the counts one sampled slice can give (SAMPLE_BYTES), made on first use: the
// entropy of a histogram is then log2(total) - sum(n log2 n) / total, with no logarithm per
// count. Larger counts (members of many slices) take the logarithm; a bigger table would cost
// a one-member process more logarithms than it saves.
constexpr uint32_t N_LOG_N_SIZE = 1025;

const double* n_log_n_table() {
    static const std::array<double, N_LOG_N_SIZE> table = [] {
        std::array<double, N_LOG_N_SIZE> t{};
        for (uint32_t n = 1; n < N_LOG_N_SIZE; ++n)
            t[n] = n * std::log2(double(n));
        return t;
    }();
    return table.data();
}

double entropy_bits(const uint32_t* counts, uint32_t total) {
    if (total == 0) return 0.0;
    const double* n_log_n = n_log_n_table();
    double sum = 0.0;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t n = counts[i];
        sum += n < N_LOG_N_SIZE ? n_log_n[n] : n * std::log2(double(n));
    }
    return std::log2(double(total)) - sum / total;
}

// Audio mode has to beat plain bytes clearly before a trial is worth its time, and channel
// counts well behind the best are not tried.
constexpr double MIN_GAIN_BITS = 0.25;
constexpr double CANDIDATE_SPREAD_BITS = 0.5;
// The bytes looked at: the first SAMPLE_BYTES of every SAMPLE_STRIDE.
constexpr uint32_t SAMPLE_BYTES = 1024;
constexpr uint32_t SAMPLE_STRIDE = 12 * 1024;

// Whether every byte is printable ASCII or the white space of text. Sampled sound never is
// over a stretch: 16-bit samples spread their low bytes over all 256 values, and 8-bit sound
// centres on 0x80 (unsigned) or 0x00 (signed), both outside.
bool plainly_text(const uint8_t* data, uint32_t count) {
    static constexpr std::array<uint8_t, 256> OUTSIDE = [] {
        std::array<uint8_t, 256> t{};
        for (uint32_t b = 0; b < 256; ++b)
            t[b] = (b < 0x20 || b > 0x7E) && b != '\n' && b != '\r' && b != '\t' && b != '\f';
        return t;
    }();
    constexpr uint32_t STRETCH = 64;
    uint32_t i = 0;
    for (; i + STRETCH <= count; i += STRETCH) {
        uint32_t any = 0;
        for (uint32_t j = 0; j < STRETCH; ++j)
            any |= OUTSIDE[data[i + j]];
        if (any != 0) return false;
    }
    uint32_t any = 0;
    for (; i < count; ++i)
        any |= OUTSIDE[data[i]];
    return any == 0;
}

}  // namespace

uint32_t audio_channel_candidates(const uint8_t* data, uint32_t count, bool only_best) {
    if (count < 64) return 0;
    // Text needs no histograms to tell.
    bool text = true;
    for (uint32_t at = 0; at < count && text; at += SAMPLE_STRIDE)
        text = plainly_text(data + at, std::min(count - at, SAMPLE_BYTES));
    if (text) return 0;
    // A slice of every stretch is enough to tell sound from other bytes.
    uint32_t plain[256] = {};
    uint32_t diff[MAX_AUDIO_CHANNELS][256] = {};
    uint32_t sampled = 0;
    for (uint32_t at = 0; at < count; at += SAMPLE_STRIDE) {
        const uint32_t from = std::max<uint32_t>(at, MAX_AUDIO_CHANNELS);
        const uint32_t to = std::min(count, at + SAMPLE_BYTES);
        static_assert(MAX_AUDIO_CHANNELS == 4, "one difference per channel count below");
        for (uint32_t i = from; i < to; ++i) {
            const uint8_t b = data[i];
            ++plain[b];
            ++diff[0][static_cast<uint8_t>(b - data[i - 1])];
            ++diff[1][static_cast<uint8_t>(b - data[i - 2])];
            ++diff[2][static_cast<uint8_t>(b - data[i - 3])];
            ++diff[3][static_cast<uint8_t>(b - data[i - 4])];
        }
        if (to > from) sampled += to - from;
    }
    if (sampled < 64) return 0;
    count = sampled;
    const double base = entropy_bits(plain, count);
    double h[MAX_AUDIO_CHANNELS];
    double best = 1e9;
    uint32_t best_channels = 0;
    for (uint32_t c = 1; c <= MAX_AUDIO_CHANNELS; ++c) {
        h[c - 1] = entropy_bits(diff[c - 1], count);
        if (h[c - 1] < best) best = h[c - 1], best_channels = c;
    }
    if (best > base - MIN_GAIN_BITS) return 0;
    if (only_best) return 1u << (best_channels - 1);
    uint32_t mask = 0;
    for (uint32_t c = 1; c <= MAX_AUDIO_CHANNELS; ++c)
        if (h[c - 1] <= best + CANDIDATE_SPREAD_BITS) mask |= 1u << (c - 1);
    return mask;
}

void audio_deltas(AudioPredictor& state, uint32_t channels, uint32_t first_channel,
                  const uint8_t* data, uint32_t count, uint8_t* deltas, AudioHistogram& h) {
    h.channels = channels;
    std::memset(h.counts, 0, sizeof(h.counts));
    audio_symbols_run(state, static_cast<int>(first_channel), static_cast<int>(channels), data,
                      count, deltas);
    // A channel at a time: no channel counter on the chain of increments.
    for (uint32_t k = 0; k < channels && k < count; ++k) {
        uint32_t* counts = h.counts[(first_channel + k) % channels];
        for (uint32_t i = k; i < count; i += channels)
            ++counts[deltas[i]];
    }
}

}  // namespace vorlune

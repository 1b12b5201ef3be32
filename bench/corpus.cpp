/*
 * Supplies input bytes for measurements: whole files read from disk, lists of paths that can be
 * passed to that reader, and a synthesised stereo signal. The path lists are not checked against
 * the disk, so an absent file shows up only as an empty vector from the reader. The signal uses no
 * clock or random device, so repeated calls give the same bytes.
 */
#include "corpus.h"

#include <cmath>
#include <fstream>
#include <iterator>

namespace vorlune::bench {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> licence_paths() {
    std::vector<std::string> paths;
    for (const char* name :
         {"GPL-3", "GPL-2", "LGPL-2.1", "Apache-2.0", "Artistic", "MPL-2.0", "GFDL-1.3", "BSD"}) {
        paths.push_back(std::string("/usr/share/common-licenses/") + name);
    }
    return paths;
}

std::vector<std::string> binary_paths() {
    return {"/usr/bin/bash", "/usr/lib/x86_64-linux-gnu/libc.so.6"};
}

std::vector<uint8_t> make_pcm(bool sixteen_bit) {
    const int rate = 22050;
    const int frames = rate * 5;
    const double notes[] = {220.0, 261.6, 329.6, 392.0, 440.0, 392.0, 329.6, 293.7};
    std::vector<uint8_t> out;
    uint32_t noise = 12345;
    for (int i = 0; i < frames; ++i) {
        double ch[2];
        for (int c = 0; c < 2; ++c) {
            // The second channel lags by 300 frames, about 14 ms. Until then the clamp holds t at
            // 0, where the tone is silent and only noise remains.
            const int t = std::max(0, i - c * 300);
            const int note = (t / (rate / 2)) % 8;
            const double f = notes[(note + c * 2) % 8];
            const double phase = double(t % (rate / 2)) / rate;
            const double env = std::exp(-3.0 * phase);
            const double w =
                2.0 * M_PI * f * t / rate + 0.3 * std::sin(2.0 * M_PI * 5.0 * t / rate);
            noise = noise * 1664525u + 1013904223u;
            const double n = (double(noise >> 16) / 65536.0 - 0.5) * 0.01;
            ch[c] = (0.6 * std::sin(w) + 0.25 * std::sin(2 * w) + 0.1 * std::sin(3 * w)) * env *
                        (c == 0 ? 0.9 : 0.6) +
                    n;
        }
        for (int c = 0; c < 2; ++c) {
            if (sixteen_bit) {
                // The loudest sample is about 0.95 * 0.9 + 0.005 = 0.86, so 30000 gives at most
                // about 25,800 and the 8-bit scale stays within roughly 25 to 231.
                const int16_t v = static_cast<int16_t>(std::lround(ch[c] * 30000.0));
                out.push_back(static_cast<uint8_t>(v));
                out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
            } else {
                out.push_back(static_cast<uint8_t>(std::lround(ch[c] * 120.0) + 128));
            }
        }
    }
    return out;
}

}  // namespace vorlune::bench

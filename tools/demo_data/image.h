// The picture type of the data tool and the small operators its pictures are made of.
//
// An Image holds floats, nominally 0..1, channel by channel per pixel, row by row from row 0.
// Row 0 becomes texture row t = 0: the TGA files are written bottom row first (origin bit
// clear), so an image viewer shows them the way the demo maps them, y growing upwards.
// Everything here is a pure function of its inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlune::demo_data {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 (a mask or grey), 3 (RGB) or 4 (RGBA)
    std::vector<float> data;
};

struct Rgb {
    float r, g, b;
};

Image make_image(int width, int height, int channels, float value = 0);

inline float& at(Image& image, int x, int y, int channel = 0) {
    return image.data[(static_cast<size_t>(y) * image.width + x) * image.channels + channel];
}
inline float at(const Image& image, int x, int y, int channel = 0) {
    return image.data[(static_cast<size_t>(y) * image.width + x) * image.channels + channel];
}

// A separable Gaussian blur of every channel; `wrap` makes it tile, otherwise edges clamp.
Image blur(const Image& image, float sigma, bool wrap);

// One channel's values mapped through a colour ramp of stops at rising positions 0..1.
struct RampStop {
    float position;
    Rgb colour;
};
Image colour_ramp(const Image& mask, const RampStop* stops, int count);

// Adds `mask` (one channel) times `colour` onto an RGB image.
void add_tinted(Image& target, const Image& mask, Rgb colour);

// Every value clamped to 0..1.
void clamp01(Image& image);

// The image as an uncompressed true-colour TGA (type 2, bottom row first) of 32 bits with 8
// alpha bits, opaque unless the image has an alpha channel. Mesa takes RGBA textures without
// repacking them, so they upload about twice as fast as 24-bit ones, and the demo makes 46.
std::vector<uint8_t> encode_tga(const Image& image);

}  // namespace vorlune::demo_data

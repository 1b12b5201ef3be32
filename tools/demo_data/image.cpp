/*
 * Pictures are built in floats and turned into bytes at the very end. make_image allocates the
 * buffer that at() indexes without bounds checks, so images used together must agree in size. blur
 * and colour_ramp return new images, while add_tinted and clamp01 change theirs in place. Sums may
 * leave 0..1 while layers are added; clamp01 and encode_tga bring them back.
 */
#include "image.h"

#include <algorithm>
#include <cmath>

namespace vorlune::demo_data {

Image make_image(int width, int height, int channels, float value) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.data.assign(static_cast<size_t>(width) * height * channels, value);
    return image;
}

namespace {

std::vector<float> gaussian_kernel(float sigma) {
    // Three sigmas reach far enough for the tails to be negligible: sigma 2 gives radius 6 and 13
    // weights. At least one neighbour is kept on each side.
    const int radius = std::max(1, static_cast<int>(std::ceil(sigma * 3)));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[i + radius] = std::exp(-0.5f * static_cast<float>(i * i) / (sigma * sigma));
        sum += kernel[i + radius];
    }
    // Cutting off the tails loses some weight; scaling the sum back to 1 keeps a flat area at its
    // brightness.
    for (float& k : kernel)
        k /= sum;
    return kernel;
}

int edge(int i, int size, bool wrap) {
    // The second modulo handles C++'s negative remainders: i = -1 with size 256 gives -1, then
    // 255. It also copes with a kernel wider than the image.
    if (wrap) return ((i % size) + size) % size;
    return std::clamp(i, 0, size - 1);
}

}  // namespace

Image blur(const Image& image, float sigma, bool wrap) {
    if (sigma <= 0) return image;
    const std::vector<float> kernel = gaussian_kernel(sigma);
    const int radius = static_cast<int>(kernel.size() / 2);
    const int c = image.channels;
    // Two passes cost 2(2r + 1) samples per pixel instead of (2r + 1) squared: 50 rather than 625
    // at radius 12. Both targets start at zero because the passes accumulate into them.
    Image across = make_image(image.width, image.height, c);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int k = -radius; k <= radius; ++k) {
                const int sx = edge(x + k, image.width, wrap);
                for (int ch = 0; ch < c; ++ch)
                    at(across, x, y, ch) += kernel[k + radius] * at(image, sx, y, ch);
            }
    Image out = make_image(image.width, image.height, c);
    for (int y = 0; y < image.height; ++y)
        for (int k = -radius; k <= radius; ++k) {
            const int sy = edge(y + k, image.height, wrap);
            for (int x = 0; x < image.width; ++x)
                for (int ch = 0; ch < c; ++ch)
                    at(out, x, y, ch) += kernel[k + radius] * at(across, x, sy, ch);
        }
    return out;
}

Image colour_ramp(const Image& mask, const RampStop* stops, int count) {
    Image out = make_image(mask.width, mask.height, 3);
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x) {
            const float v = at(mask, x, y);
            int i = 0;
            // Finds the stop at or below v. With stops at 0, 0.5 and 1, v = 0.75 stops at i = 1
            // and t becomes 0.5. Past the last stop a and b are the same, so the zero span yields
            // the last colour; count must be at least 1.
            while (i + 1 < count && stops[i + 1].position < v)
                ++i;
            const RampStop& a = stops[i];
            const RampStop& b = stops[std::min(i + 1, count - 1)];
            const float span = b.position - a.position;
            const float t = span > 0 ? std::clamp((v - a.position) / span, 0.0f, 1.0f) : 0.0f;
            at(out, x, y, 0) = a.colour.r + (b.colour.r - a.colour.r) * t;
            at(out, x, y, 1) = a.colour.g + (b.colour.g - a.colour.g) * t;
            at(out, x, y, 2) = a.colour.b + (b.colour.b - a.colour.b) * t;
        }
    return out;
}

void add_tinted(Image& target, const Image& mask, Rgb colour) {
    for (int y = 0; y < target.height; ++y)
        for (int x = 0; x < target.width; ++x) {
            const float m = at(mask, x, y);
            at(target, x, y, 0) += m * colour.r;
            at(target, x, y, 1) += m * colour.g;
            at(target, x, y, 2) += m * colour.b;
        }
}

void clamp01(Image& image) {
    for (float& v : image.data)
        v = std::clamp(v, 0.0f, 1.0f);
}

std::vector<uint8_t> encode_tga(const Image& image) {
    constexpr int bytes = 4;
    std::vector<uint8_t> tga(18 + static_cast<size_t>(image.width) * image.height * bytes, 0);
    tga[2] = 2;  // uncompressed true-colour
    // TGA sizes are little-endian 16-bit: a width of 1024 is stored as 0, 4.
    tga[12] = static_cast<uint8_t>(image.width);
    tga[13] = static_cast<uint8_t>(image.width >> 8);
    tga[14] = static_cast<uint8_t>(image.height);
    tga[15] = static_cast<uint8_t>(image.height >> 8);
    tga[16] = static_cast<uint8_t>(bytes * 8);
    tga[17] = 8;  // alpha bits; origin bottom left
    // Clamping comes before rounding so that an overbright value cannot wrap around in the byte;
    // 0.5 becomes 128.
    auto level = [](float v) {
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    uint8_t* out = tga.data() + 18;
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    for (size_t i = 0; i < pixels; ++i) {
        const float* p = &image.data[i * image.channels];
        if (image.channels == 1) {
            out[0] = out[1] = out[2] = level(p[0]);
            out[3] = 255;
        } else {
            // TGA keeps its pixels in blue, green, red, alpha order.
            out[0] = level(p[2]);
            out[1] = level(p[1]);
            out[2] = level(p[0]);
            out[3] = image.channels == 4 ? level(p[3]) : 255;
        }
        out += bytes;
    }
    return tga;
}

}  // namespace vorlune::demo_data

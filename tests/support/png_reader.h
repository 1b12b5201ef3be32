// A small PNG reader of its own (zlib and the row filters, no libpng), for comparing textures
// with the PNG copies of the TGA fixtures and for reading back the stills libpng writes: 8-bit
// RGB or RGBA, not interlaced. Anything else is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlune::testing {

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;        // 3 or 4
    std::vector<uint8_t> pixels;  // top row first, as PNG stores them
};

// True with `image` filled, or false with `error` saying why.
bool read_png(const std::string& path, PngImage* image, std::string* error);

}  // namespace vorlune::testing

// Fuzz target for the TGA reader: any buffer is either refused or yields pixels that lie inside
// it, and their conversion reads exactly those and matches the depth it was given.
#include <GL/gl.h>

#include <cstdint>
#include <cstdlib>

#include "assets/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Larger inputs only repeat what small ones reach, at a higher cost per input.
    if (size > 65536) return 0;
    vorlune::TgaImage image;
    if (!vorlune::read_tga_image(data, size, &image)) return 0;
    const size_t pixel_count = static_cast<size_t>(image.width) * image.height;
    const size_t bytes = pixel_count * (image.bits_per_pixel / 8);
    const size_t offset = static_cast<size_t>(image.pixels - data);
    if (offset > size || bytes > size - offset) __builtin_trap();
    const vorlune::GlPixels converted =
        vorlune::convert_tga_pixels(image.pixels, pixel_count, image.bits_per_pixel);
    if (converted.pixels == nullptr) __builtin_trap();
    const uint32_t expected = image.bits_per_pixel == 32 ? GL_RGBA : GL_RGB;
    if (converted.format != expected) __builtin_trap();
    std::free(converted.pixels);
    return 0;
}

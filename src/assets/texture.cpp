// TGA images to GL textures: header checks, the BGR(A) to RGB(A) copy, and the upload.
#include "assets/texture.h"

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>

namespace vorlune {

namespace {

constexpr size_t TGA_HEADER_SIZE = 18;
constexpr uint8_t TGA_TRUE_COLOUR = 2;  // uncompressed true-colour, the one type taken
constexpr uint8_t TGA_HAS_COLOUR_MAP = 1;

uint32_t read_le16(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

// The swaps share this: copy, then exchange bytes 0 and 2 of every pixel.
uint8_t* swapped_copy(const uint8_t* pixels, size_t pixel_count, size_t bytes_per_pixel) {
    if (pixel_count > SIZE_MAX / bytes_per_pixel) return nullptr;
    const size_t bytes = pixel_count * bytes_per_pixel;
    // At least one byte, so that an empty image still gets a buffer and a format.
    auto* copy = static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
    if (copy == nullptr) return nullptr;
    if (bytes > 0) std::memcpy(copy, pixels, bytes);
    for (size_t at = 0; at < bytes; at += bytes_per_pixel) {
        const uint8_t blue = copy[at];
        copy[at] = copy[at + 2];
        copy[at + 2] = blue;
    }
    return copy;
}

}  // namespace

int read_tga_image(const void* tga, size_t size, TgaImage* image) {
    *image = TgaImage{};
    if (tga == nullptr || size < TGA_HEADER_SIZE) return 0;
    const auto* header = static_cast<const uint8_t*>(tga);
    const uint32_t id_length = header[0];
    const uint8_t colour_map_type = header[1];
    const uint8_t image_type = header[2];
    const uint32_t width = read_le16(header + 12);
    const uint32_t height = read_le16(header + 14);
    const uint32_t bits_per_pixel = header[16];
    if (image_type != TGA_TRUE_COLOUR) return 0;
    if (bits_per_pixel != 24 && bits_per_pixel != 32) return 0;
    const uint64_t pixel_count = static_cast<uint64_t>(width) * height;
    if (pixel_count > TGA_MAX_PIXELS) return 0;

    // A true-colour image may still carry a colour map for other programs; its entries sit
    // between the ID field and the pixels.
    uint64_t colour_map_bytes = 0;
    if (colour_map_type == TGA_HAS_COLOUR_MAP) {
        const uint32_t entries = read_le16(header + 5);
        const uint32_t entry_bits = header[7];
        colour_map_bytes = static_cast<uint64_t>(entries) * ((entry_bits + 7) / 8);
    }
    const uint64_t pixel_offset = TGA_HEADER_SIZE + id_length + colour_map_bytes;
    const uint64_t pixel_bytes = pixel_count * (bits_per_pixel / 8);
    if (pixel_offset > size || pixel_bytes > size - pixel_offset) return 0;

    image->width = width;
    image->height = height;
    image->bits_per_pixel = bits_per_pixel;
    image->pixels = header + pixel_offset;
    return 1;
}

uint8_t* swap_bgra_to_rgba(const uint8_t* pixels, size_t pixel_count) {
    return swapped_copy(pixels, pixel_count, 4);
}

uint8_t* swap_bgr_to_rgb(const uint8_t* pixels, size_t pixel_count) {
    return swapped_copy(pixels, pixel_count, 3);
}

GlPixels convert_tga_pixels(const uint8_t* pixels, size_t pixel_count, uint32_t bits_per_pixel) {
    if (bits_per_pixel == 32) return {swap_bgra_to_rgba(pixels, pixel_count), GL_RGBA};
    if (bits_per_pixel == 24) return {swap_bgr_to_rgb(pixels, pixel_count), GL_RGB};
    return {nullptr, 0};
}

int upload_tga_image(uint32_t name, const void* tga, size_t size) {
    TgaImage image;
    if (!read_tga_image(tga, size, &image)) return 0;
    // Converted before any GL call. Should the copy fail, the texture gets storage without
    // contents rather than nothing, as a GL refusal would leave it too.
    const GlPixels converted = convert_tga_pixels(
        image.pixels, static_cast<size_t>(image.width) * image.height, image.bits_per_pixel);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
    // The internal format is the symbolic format itself, not a component count.
    const GLenum format = converted.format;
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), static_cast<GLsizei>(image.width),
                 static_cast<GLsizei>(image.height), 0, format, GL_UNSIGNED_BYTE, converted.pixels);
    std::free(converted.pixels);
    return 1;
}

Texture* texture_from_tga(const void* tga, size_t size) {
    // Checked first, so that a refused image costs no texture name.
    TgaImage image;
    if (!read_tga_image(tga, size, &image)) return nullptr;
    auto* texture = static_cast<Texture*>(std::malloc(sizeof(Texture)));
    if (texture == nullptr) return nullptr;
    GLuint name = 0;
    glGenTextures(1, &name);
    texture->name = name;
    upload_tga_image(texture->name, tga, size);
    return texture;
}

void bind_texture(const Texture* texture) {
    glBindTexture(GL_TEXTURE_2D, texture != nullptr ? texture->name : 0);
}

}  // namespace vorlune

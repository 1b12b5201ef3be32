// TGA images to GL textures.
//
// Every texture of the demo is made here: the loading scene hands texture_from_tga() a whole
// TGA file image (as the archive call returns it, with its length) and gets back a record naming
// a new GL texture object holding the picture; the scenes bind it by name or with
// bind_texture(). Only uncompressed true-colour images (TGA type 2) of 24 or 32 bits per pixel
// are taken; anything else, and any image the buffer does not hold whole, is refused with a
// null result before a single GL call. Rows go to GL in stored order, so the first stored row
// is texture row t = 0 whatever the image's origin bit says. Textures are never deleted.
// Keeps no state; needs a current GL context.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlune {

// A GL texture object made from a TGA image; lives until the process ends.
struct Texture {
    uint32_t name;
};

// The largest picture taken, in pixels, so that no header can ask for an absurd texture.
constexpr uint64_t TGA_MAX_PIXELS = 16384ull * 16384ull;

// Where a TGA file image keeps its picture, after its header has been checked against the
// buffer's length.
struct TgaImage {
    uint32_t width;
    uint32_t height;
    uint32_t bits_per_pixel;  // 24 or 32
    const uint8_t* pixels;    // width * height pixels of blue, green, red (, alpha)
};

// 1 and `image` filled when `tga` holds `size` bytes of an uncompressed true-colour image of 24
// or 32 bits whose pixels all lie inside the buffer; 0 (and `image` zeroed) otherwise. The
// pixels follow the header, the ID field and any colour map.
int read_tga_image(const void* tga, size_t size, TgaImage* image);

// A new texture holding the image, left bound to GL_TEXTURE_2D on the active unit; null when the
// image is refused (no texture name is made then) or the record cannot be allocated. The buffer
// is only read: the caller still owns it and may make several textures from it.
Texture* texture_from_tga(const void* tga, size_t size);

// Gives texture object `name` the image and its parameters (repeat wrap, linear filters, no
// mipmaps) and sets the active unit's environment to GL_MODULATE. 1, or 0 with no GL call when
// the image is refused.
int upload_tga_image(uint32_t name, const void* tga, size_t size);

// Pixels ready for GL: a malloc'ed copy that the caller frees, and its GL format.
struct GlPixels {
    uint8_t* pixels;  // null when the copy cannot be made or the depth is not 24 or 32
    uint32_t format;  // GL_RGB or GL_RGBA as the depth says; 0 for another depth
};

// The pixels reordered to red, green, blue (, alpha).
GlPixels convert_tga_pixels(const uint8_t* pixels, size_t pixel_count, uint32_t bits_per_pixel);
// Malloc'ed copies with blue and red exchanged; null when the copy cannot be made.
uint8_t* swap_bgra_to_rgba(const uint8_t* pixels, size_t pixel_count);
uint8_t* swap_bgr_to_rgb(const uint8_t* pixels, size_t pixel_count);

// Binds the texture's name to GL_TEXTURE_2D, or name 0 for null.
void bind_texture(const Texture* texture);

}  // namespace vorlune

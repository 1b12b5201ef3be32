// TGA images to GL textures.
#pragma once

#include <cstdint>

namespace vorlune {

// A GL texture object made from a TGA image; lives until the process ends.
struct Texture {
    uint32_t name;
};

}  // namespace vorlune

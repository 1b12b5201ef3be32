// The fixed GL object names the drawing code shares. The demo names these objects itself
// instead of generating them, so every user must agree on the number.
#pragma once

#include <GL/gl.h>

namespace vorlune {

// The hexagon field's prism, rebuilt every frame.
inline constexpr GLuint PRISM_LIST = 1;
// The feedback tunnel's unit quad, drawn once per layer.
inline constexpr GLuint UNIT_QUAD_LIST = 3;
// The texture that draw mode 4 sphere-maps on its second unit: the first name the program
// generates, which is the credits picture's.
inline constexpr GLuint SPHERE_MAP_TEXTURE_NAME = 1;

}  // namespace vorlune

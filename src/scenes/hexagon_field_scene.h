// The hexagon field: 31 rows by 63 columns of small lit hexagonal prisms packed like a
// honeycomb, each scaled by a pixel of a built-in grey image so that its dark glyphs show as
// gaps. Over 62.5 s the prisms start to tumble, tumble fully, settle flat, then fly towards the
// viewer while the camera backs away; the credits fade in over the last five seconds.
#pragma once

#include <array>
#include <cstdint>

#include "shell/camera.h"

namespace vorlune {

constexpr int FIELD_IMAGE_WIDTH = 64;
constexpr int FIELD_IMAGE_HEIGHT = 32;
// Grey values row by row from the top: dark glyphs on white, white outer rows and columns.
extern const std::array<uint8_t, FIELD_IMAGE_WIDTH * FIELD_IMAGE_HEIGHT> field_image;

struct HexagonShape {
    float apothem;  // sqrt(0.75) whatever the radius: half the column spacing
    float corners[6][3];
    float half_thickness;
};

struct HexagonFieldState {
    Camera camera;
    float held_time;  // the field's time as last given with a non-negative amount
};

extern HexagonFieldState hexagon_field;

// Back to the state before the scene first ran (for tests).
void reset_hexagon_field_state();

// A new shape from the heap; the caller frees it with delete.
HexagonShape* make_hexagon_shape(float radius, float half_thickness);
// Compiles display list 1: the prism of the shape, moved by the offset.
void build_hexagon_list(const HexagonShape* shape, float offset_x, float offset_y, float offset_z);
// x - 3.1415 when x > 3.1415, else x: one subtraction, no modulo.
float wrap_angle(float x);
// Sets up the light, rebuilds the prism list and draws the whole field with the current camera.
void draw_hexagon_field(float time, float amount);
// One frame of the scene at scene time t (units of 25 ms), without presenting it.
void draw_hexagon_field_frame(float t);

}  // namespace vorlune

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

const HexagonFieldState& hexagon_field_state();
// Back to the state before the scene first ran, its camera as the scene sets it up (for tests).
void reset_hexagon_field_state();

// A new shape from malloc that the caller frees; null when it cannot be allocated.
HexagonShape* make_hexagon_shape(float radius, float half_thickness);
// Compiles display list 1: the prism of the shape, moved by the offset.
void build_hexagon_list(const HexagonShape* shape, float offset_x, float offset_y, float offset_z);
// x - 3.1415 when x > 3.1415, else x: one subtraction, no modulo.
float wrap_angle(float x);
// Sets up the light, rebuilds the prism list and draws the whole field with the current camera.
void draw_hexagon_field(float time, float amount);

// The field's amount at scene time t: rise (0 to 1), full, settle (1 to 0), then the burst's
// negative amounts (0 to -0.5 at the scene's end).
float hexagon_phase_amount(float t);

// What every prism of one field drawing shares: the time its tints and turning run on (the
// held time during the burst), the amount and the two moving centres.
struct FieldPass {
    float time;
    float amount;
    float c1x, c1y, c2x, c2y;
    float apothem;
};
// The pass of one draw_hexagon_field call; a non-negative amount also becomes the held time.
FieldPass begin_field_pass(float time, float amount, float apothem);
// Prism (r, n) of the pass: its tint as the current colour, then a pushed model-view matrix
// with its placement. The caller draws the prism and pops.
void tint_and_place_prism(const FieldPass& pass, int r, int n);
// One frame of the scene at scene time t (units of 25 ms), without presenting it; the credits
// overlay, when due, shows the texture of that name (none for name 0, a picture not loaded).
void draw_hexagon_field_frame(float t, uint32_t credits_texture_name);

}  // namespace vorlune

// The demo's meshes, in the demo's own space (y up; the greetings camera starts on +z looking
// at the origin, with +x to its right).
//
// - The hexagonal body of the deformed mesh scene: a rounded hexagonal prism around the y
//   axis, one closed sheet of shared vertices so that computed normals come out smooth, its
//   triangles counter-clockwise seen from outside.
// - The sky box: six square faces of one cube around the origin, named as the GL axes point:
//   "out" +z (towards the greetings camera at the start), "right" +x, "in" -z (the face that
//   camera looks at first), "left" -x, "down" -y, "up" +y. Each face is a grid seen
//   counter-clockwise from inside, its coordinates half a texel inside 0..1 so that the clamped
//   t never reaches the texture's border.
// - The greeting panels: the four sides of a smaller box around the y axis in the same order
//   (out +z, right +x, in -z, left -x), each reading left to right from outside.
#pragma once

#include "writer_3ds.h"

namespace vorlune::demo_data {

struct Vec3 {
    float x, y, z;
};

// One side of a box: its centre's direction, and its right and up directions as seen by the
// viewer the side faces (inside for the sky box, outside for the panels).
struct BoxSide {
    const char* name;
    Vec3 centre, right, up;
};

inline constexpr int SKY_FACE_COUNT = 6;
extern const BoxSide SKY_FACES[SKY_FACE_COUNT];  // out, right, in, left, down, up
inline constexpr int GREET_PANEL_COUNT = 4;
extern const BoxSide GREET_SIDES[GREET_PANEL_COUNT];  // out, right, in, left

// The point of a sky face at grid fraction (fx, fy), both 0..1 from its left and bottom edge,
// on the cube of half-size 1.
Vec3 sky_face_point(const BoxSide& side, float fx, float fy);

struct HexagonBodyShape {
    float apothem = 860;      // centre to the middle of a side
    float half_height = 560;  // centre to a cap
    float roundness = 7;      // higher: flatter sides and sharper edges
    int sectors = 96;         // vertices around; a multiple of 6 keeps the sides alike
    int rings = 48;           // rows from pole to pole
};

ShapeMesh make_hexagon_body(const HexagonBodyShape& shape);

inline constexpr float SKY_HALF_SIZE = 1000;   // far beyond the camera's 100 from the origin
inline constexpr int SKY_FACE_CELLS = 16;      // a power of two: shared edges come out exact
inline constexpr float GREET_HALF_WIDTH = 30;  // the panels' centres stay in the narrowest view
inline constexpr float GREET_HALF_HEIGHT = 15;
inline constexpr int GREET_PANEL_CELLS = 8;

// Sky face `face` for a texture of `texture_size` texels a side.
ShapeMesh make_sky_face(int face, float half_size, int cells, int texture_size);

// Greeting panel `panel`, its picture covering it whole.
ShapeMesh make_greet_panel(int panel, float half_width, float half_height, int cells);

}  // namespace vorlune::demo_data

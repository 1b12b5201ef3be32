// The feedback tunnel: every frame a swirled, two-textured grid is drawn into a 256 x 256 corner
// of the back buffer and copied into the next of 32 ring textures; then 32 large quads, each
// showing one capture and each on its own wobbling path, are added on top of each other under a
// swaying camera. The credits fade out over the first 2.4 s.
//
// The scene owns its camera, the 20 x 20 grid, the ring position and its time; t runs one frame
// behind the clock that the grid's swirl uses. It turns lighting off for the rest of the program.
// Without GL_ARB_multitexture the grid shows its first texture alone (said once on stderr);
// whatever picture did not load is left out of the frame.
#pragma once

#include <cstdint>

#include "gl/gl_extensions.h"
#include "scenes/asset_table.h"
#include "shell/camera.h"

namespace vorlune {

struct GridVertex {
    float x, y, z;
    float s0, t0;  // texture unit 0
    float s1, t1;  // texture unit 1
};

constexpr int TUNNEL_GRID_COLUMNS = 20;
constexpr int TUNNEL_GRID_ROWS = 20;
constexpr int TUNNEL_RING_SIZE = 32;
constexpr int TUNNEL_CAPTURE_SIZE = 256;

struct FeedbackTunnelState {
    Camera camera;
    // Row by row: vertex (r, c) is element r * TUNNEL_GRID_COLUMNS + c.
    GridVertex grid[TUNNEL_GRID_COLUMNS * TUNNEL_GRID_ROWS];
    int32_t ring_index;  // 0..31: the ring texture that receives this frame's capture
    float t;             // scene time in units of 600 ms, as of the frame before
    MultitextureEntryPoints multitexture;  // the scene's own lookup; nulls without the extension
    bool told_no_multitexture;             // the one line on stderr has been written
};

const FeedbackTunnelState& feedback_tunnel_state();
// Back to the state before the scene first ran (for tests).
void reset_feedback_tunnel_state();

// The GL texture names a frame draws with; 0 where the picture did not load. A missing first
// grid texture leaves the grid out (the captures stay black), a missing second one leaves the
// grid with its first texture alone; a ring texture or the credits that did not load are not
// drawn (nor captured into).
struct TunnelTextures {
    uint32_t recurse;                 // the grid, unit 0
    uint32_t env;                     // the grid, unit 1
    uint32_t ring[TUNNEL_RING_SIZE];  // capture targets and layers
    uint32_t credits;
};
TunnelTextures tunnel_textures(const AssetTable& assets);

// The scene's set-up before its clock starts: camera, its own multitexture lookup, lighting off,
// the grid, and display list UNIT_QUAD_LIST (the unit quad, both units' coordinates 0..1).
void set_up_feedback_tunnel();

// Fills columns x rows vertices of `grid`, row by row: positions from (-width / 2, -height / 2)
// in steps of width / columns and height / rows (so the far edge stops one step short), all at
// z; unit 0's coordinates from 0 in steps of s_extent / columns and t_extent / rows. Unit 1's
// are left alone. Nothing is written for a count of 0 or less.
void build_grid(GridVertex* grid, float width, float height, int columns, int rows, float z,
                float s_extent, float t_extent);
// The grid as two triangles per cell, counter-clockwise seen from +z, between glBegin and
// glEnd; both units' coordinates with the scene's entry points, or unit 0's alone without them.
void draw_grid(int columns, int rows, const GridVertex* grid);
// Swirls the scene's grid for that elapsed time, then draws it with recurse_name on unit 0
// (nearest filtering) and env_name on unit 1. Leaves unit 0 active with texturing on and unit 1
// with texturing off.
void render_warped_grid(int32_t elapsed_ms, uint32_t recurse_name, uint32_t env_name);

// Layer i's path at scene time t, as steps on the model-view matrix: three wobbles, the deepest
// 5 (i + 1) down the view, then a scale of 50 for the unit quad.
void place_tunnel_layer(int i, float t);

// One frame without presenting it: the grid pass swirled for elapsed_ms, its capture into ring
// texture ring_index (0..31), the 32 layers (layer i shows ring texture (ring_index + i) mod 32)
// seen from where scene time t puts the camera, and the credits while t < 4.
void draw_feedback_tunnel_frame(int32_t elapsed_ms, float t, int32_t ring_index,
                                const TunnelTextures& textures);

}  // namespace vorlune

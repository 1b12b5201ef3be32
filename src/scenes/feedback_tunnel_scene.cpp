/*
 * Feeds a swirling picture back into a ring of textures and draws the ring as a tunnel of glowing
 * layers. Each frame warps the texture coordinates of a flat grid, draws it in a corner of the
 * frame buffer and copies it into one ring slot, then clears the buffer and adds up the ring's
 * textures as shifted, scaled quads. The shared state holds the grid, camera and multitexture
 * entry points between calls. Set-up has to run before the first frame, because it makes the
 * grid's positions and the display list that the layers are drawn with.
 */
#include "scenes/feedback_tunnel_scene.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>

#include "gl/gl_names.h"
#include "scenes/scenes.h"
#include "shell/display.h"
#include "shell/scene_clock.h"

namespace vorlune {

namespace {

// Units of 600 ms, for the swirl and for the scene time alike.
constexpr float TIME_SCALE = 0.0016666667f;

// Looking down -z; the eye is set before every use.
constexpr Camera SET_UP_CAMERA = {0, 0, 0, 0, 0, -100, 0, 1, 0, 1.3333334f, 65, 0.5f, 3512};

// Outlives a run of the scene, so the notice about missing multitexture is printed once until a
// reset clears its flag.
FeedbackTunnelState tunnel{SET_UP_CAMERA, {}, 0, 0, {}, false};

// A missing texture becomes name 0, which the drawing code takes as a sign to leave that picture
// out.
uint32_t name_of(const Texture* texture) {
    return texture != nullptr ? texture->name : 0;
}

void grid_vertex(const GridVertex& v, const MultitextureEntryPoints& multitexture,
                 bool multitextured) {
    if (multitextured) {
        multitexture.glMultiTexCoord2fARB(GL_TEXTURE0_ARB, v.s0, v.t0);
        multitexture.glMultiTexCoord2fARB(GL_TEXTURE1_ARB, v.s1, v.t1);
    } else {
        glTexCoord2f(v.s0, v.t0);
    }
    // Comes last because glVertex3f emits the vertex with whatever texture coordinates are
    // current.
    glVertex3f(v.x, v.y, v.z);
}

// Records a quad from -1 to 1 in x and y, each corner given as s, t, x, y. The choice between one
// and two units is fixed in the list when it is compiled, so the list must be made again if the
// entry points change.
void compile_unit_quad(const MultitextureEntryPoints& multitexture) {
    const float corners[4][4] = {{0, 0, -1, -1}, {1, 0, 1, -1}, {1, 1, 1, 1}, {0, 1, -1, 1}};
    glNewList(UNIT_QUAD_LIST, GL_COMPILE);
    glBegin(GL_QUADS);
    for (const auto& corner : corners) {
        if (has_multitexture(multitexture)) {
            multitexture.glMultiTexCoord2fARB(GL_TEXTURE0_ARB, corner[0], corner[1]);
            multitexture.glMultiTexCoord2fARB(GL_TEXTURE1_ARB, corner[0], corner[1]);
        } else {
            glTexCoord2f(corner[0], corner[1]);
        }
        glVertex3f(corner[2], corner[3], 0);
    }
    glEnd();
    glEndList();
}

// Unit 0's coordinates turn about the grid's centre by an angle that ripples outwards, and zoom
// in and out in rings; unit 1's stay fixed, with s along the rows and t along the columns.
void warp_grid(int32_t elapsed_ms) {
    const float tau = elapsed_ms * TIME_SCALE;
    const float a = 2 * tau;
    const float b = 3 * tau;
    for (int r = 0; r < TUNNEL_GRID_ROWS; ++r) {
        for (int c = 0; c < TUNNEL_GRID_COLUMNS; ++c) {
            GridVertex& v = tunnel.grid[r * TUNNEL_GRID_COLUMNS + c];
            const int x = c - 10;
            const int y = r - 10;
            // Distance from the vertex at column 10, row 10, which is the fixed point of the warp:
            // there x and y are 0, so s0 and t0 stay at 0.5.
            const float rho = std::sqrt(static_cast<float>(x * x + y * y)) * 0.31831926f;
            // The angle is itself a sine, so the picture sways within one radian either way and
            // never turns right round.
            const float spin = std::sin(rho + a);
            // Stays between 0.5 and 2.5, so the picture never shrinks to a point or flips. With no
            // spin, x = 10 gives s0 = 1 at k = 1 and 1.75 at k = 2.5, past the texture's edge.
            const float k = std::sin(2 * rho + b) + 1.5f;
            const float cos_spin = std::cos(spin);
            const float sin_spin = std::sin(spin);
            float s0 = k * 0.05f * x * cos_spin;
            s0 = s0 + k * 0.05f * y * sin_spin;
            v.s0 = s0 + 0.5f;
            // The y term is subtracted, so t0 falls as y grows when there is no spin.
            float t0 = k * 0.05f * x * sin_spin;
            t0 = t0 - k * 0.05f * y * cos_spin;
            v.t0 = t0 + 0.5f;
            v.s1 = r * 0.05f;
            v.t1 = c * 0.05f;
        }
    }
}

}  // namespace

const FeedbackTunnelState& feedback_tunnel_state() {
    return tunnel;
}

void reset_feedback_tunnel_state() {
    tunnel = FeedbackTunnelState{SET_UP_CAMERA, {}, 0, 0, {}, false};
}

// The names are copied once per run, so a table entry replaced later is not noticed by a running
// scene.
TunnelTextures tunnel_textures(const AssetTable& assets) {
    TunnelTextures textures{};
    textures.recurse = assets.recurse_texture_name;
    textures.env = assets.env_texture_name;
    for (int i = 0; i < TUNNEL_RING_SIZE; ++i)
        textures.ring[i] = name_of(assets.ring_textures[i]);
    textures.credits = name_of(assets.credits_texture);
    return textures;
}

// Multiplies onto the current matrix, so the caller has to push and pop around it. The depth is -5
// * (i + 1) with a wobble of up to 10: layer 0 hovers around -5 and layer 31 around -160.
void place_tunnel_layer(int i, float t) {
    const float fi = static_cast<float>(i);
    glTranslatef(10 * std::sin(t + 0.25f * fi), 10 * std::cos(t + 0.25f * fi), -5 * (fi + 1));
    glTranslatef(10 * std::sin(0.33333334f * fi + t), 10 * std::cos(0.2f * fi + t),
                 5 * std::sin(0.16666667f * fi + 0.1f * t));
    glTranslatef(20 * std::sin(0.18867923f * fi + 5 * std::sin(0.25f * t)),
                 20 * std::cos(0.32258067f * fi + 4 * std::sin(0.2f * t)),
                 5 * std::sin(0.1f * (t + fi)));
    // Given last, so it acts on the quad first: the quad becomes 100 units wide while the offsets
    // above keep their size.
    glScalef(50, 50, 50);
}

// The grid needs room for columns * rows vertices. Steps divide by the number of columns, not of
// gaps, so the last column stops one step short of the far edge: 4 columns over a width of 8 lie
// at -4, -2, 0 and 2. The second unit's coordinates are not touched.
void build_grid(GridVertex* grid, float width, float height, int columns, int rows, float z,
                float s_extent, float t_extent) {
    if (columns <= 0 || rows <= 0) return;
    const float column_step = width / columns;
    const float row_step = height / rows;
    const float half_width = width * 0.5f;
    const float half_height = height * 0.5f;
    const float s_step = s_extent / columns;
    const float t_step = t_extent / rows;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            GridVertex& v = grid[r * columns + c];
            v.x = c * column_step - half_width;
            v.y = r * row_step - half_height;
            v.z = z;
            v.s0 = c * s_step;
            v.t0 = r * t_step;
        }
    }
}

// Joins neighbouring vertices into two triangles per cell, both wound the same way so that face
// culling treats them alike. A 3 by 3 grid gives 4 cells and 24 vertices; fewer than two rows or
// columns give none.
void draw_grid(int columns, int rows, const GridVertex* grid) {
    const MultitextureEntryPoints& multitexture = tunnel.multitexture;
    const bool multitextured = has_multitexture(multitexture);
    glBegin(GL_TRIANGLES);
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < columns; ++c) {
            const GridVertex* here = &grid[r * columns + c];
            const GridVertex* above = here + columns;
            grid_vertex(here[0], multitexture, multitextured);
            grid_vertex(here[1], multitexture, multitextured);
            grid_vertex(above[0], multitexture, multitextured);
            grid_vertex(here[1], multitexture, multitextured);
            grid_vertex(above[1], multitexture, multitextured);
            grid_vertex(above[0], multitexture, multitextured);
        }
    }
    glEnd();
}

void render_warped_grid(int32_t elapsed_ms, uint32_t recurse_name, uint32_t env_name) {
    warp_grid(elapsed_ms);
    const MultitextureEntryPoints& multitexture = tunnel.multitexture;
    const bool multitextured = has_multitexture(multitexture);
    if (multitextured) multitexture.glActiveTextureARB(GL_TEXTURE0_ARB);
    // Enabled before the early return below, since the layers drawn later bind their textures
    // without enabling texturing themselves.
    glEnable(GL_TEXTURE_2D);
    // Without its swirled picture the grid would be a flat white sheet: the capture stays black.
    if (recurse_name == 0) return;
    // Without the clouds the swirl still shows, only untinted.
    const bool two_units = multitextured && env_name != 0;

    glBindTexture(GL_TEXTURE_2D, recurse_name);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, 9728.0f);  // GL_NEAREST
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, 9728.0f);
    if (two_units) {
        multitexture.glActiveTextureARB(GL_TEXTURE1_ARB);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, env_name);
    }
    draw_grid(TUNNEL_GRID_COLUMNS, TUNNEL_GRID_ROWS, tunnel.grid);
    if (two_units) {
        // Unit 1 is cleared while it is still active, then unit 0 is selected again; otherwise the
        // caller's bind and copy would go to unit 1.
        glBindTexture(GL_TEXTURE_2D, 0);
        multitexture.glActiveTextureARB(GL_TEXTURE1_ARB);
        glDisable(GL_TEXTURE_2D);
        multitexture.glActiveTextureARB(GL_TEXTURE0_ARB);
    }
}

void set_up_feedback_tunnel() {
    tunnel.camera = SET_UP_CAMERA;
    tunnel.multitexture = look_up_multitexture();
    if (!has_multitexture(tunnel.multitexture) && !tunnel.told_no_multitexture) {
        tunnel.told_no_multitexture = true;
        std::fprintf(stderr,
                     "vorlune: the GL driver has no GL_ARB_multitexture; the tunnel draws its "
                     "grid with one texture.\n");
        std::fflush(stderr);
    }
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
    // Only the positions last: the first unit's coordinates written here are replaced by the warp
    // in every frame.
    build_grid(tunnel.grid, 75.0f, 75.0f, TUNNEL_GRID_COLUMNS, TUNNEL_GRID_ROWS, -10.0f, 2.0f,
               2.0f);
    // Has to follow the look-up above, whose result decides which texture coordinate calls go into
    // the list.
    compile_unit_quad(tunnel.multitexture);
}

// Expects ring_index to lie within the ring, as it is used unchecked to pick the slot to
// overwrite.
void draw_feedback_tunnel_frame(int32_t elapsed_ms, float t, int32_t ring_index,
                                const TunnelTextures& textures) {
    Camera& camera = tunnel.camera;

    // The grid pass keeps the 4:3 aspect in its square corner, so the captures come out tall.
    glViewport(0, 0, TUNNEL_CAPTURE_SIZE, TUNNEL_CAPTURE_SIZE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Set afresh because the layer pass of the previous frame left the eye elsewhere.
    camera.eye_x = 0;
    camera.eye_y = 0;
    camera.eye_z = 80;
    set_camera(&camera);
    render_warped_grid(elapsed_ms, textures.recurse, textures.env);
    const uint32_t target = textures.ring[ring_index];
    if (target != 0) {
        glBindTexture(GL_TEXTURE_2D, target);
        // Reads the lower left corner of the frame buffer, so it must come before the clear below,
        // which wipes the grid from the visible picture.
        glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 0, 0, TUNNEL_CAPTURE_SIZE, TUNNEL_CAPTURE_SIZE,
                         0);
    }

    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, 640, 480);
    camera.eye_x = 10 * std::sin(0.9f * t);
    camera.eye_y = 10 * std::sin(t);
    camera.eye_z = 10 * std::sin(0.7f * t) + 20;
    camera.center_x = 0;
    camera.center_y = 0;
    camera.center_z = -100;
    set_camera(&camera);
    glEnable(GL_BLEND);
    // Colours are summed, so black parts of a capture add nothing and the order of the layers does
    // not matter. The depth test is off because a nearer layer would otherwise hide those behind
    // it.
    glBlendFunc(GL_ONE, GL_ONE);
    glDisable(GL_DEPTH_TEST);
    // Layer 0 shows this frame's capture, layer 1 the oldest, layer 31 the last frame's.
    for (int i = 0; i < TUNNEL_RING_SIZE; ++i) {
        // With ring_index 5 and 32 slots, layer 0 takes slot 5, layer 1 slot 6 and layer 31 wraps
        // round to slot 4. Slots not yet captured still show the picture they were loaded with.
        const uint32_t name = textures.ring[(ring_index + i) % TUNNEL_RING_SIZE];
        if (name == 0) continue;
        glBindTexture(GL_TEXTURE_2D, name);
        glPushMatrix();
        place_tunnel_layer(i, t);
        glCallList(UNIT_QUAD_LIST);
        glPopMatrix();
    }

    // The credits grow and fade over the first 2.4 s: at t = 2 the second argument is 0.98 and the
    // fade factor 0.5.
    if (t < 4 && textures.credits != 0) {
        draw_textured_overlay(&camera, 0.125f * t + 0.73f, 1, 1, 1, (4 - t) * 0.25f,
                              textures.credits);
    }
}

void run_feedback_tunnel_scene() {
    set_up_feedback_tunnel();
    // Started after the set-up, so the time that takes is not counted against the scene.
    start_scene_clock();
    tunnel.ring_index = 0;
    tunnel.t = 0;
    if (quit_requested()) return;
    const TunnelTextures textures = tunnel_textures(asset_table());
    // The clock is compared as a float.
    constexpr float LENGTH_MS = FEEDBACK_TUNNEL_LENGTH_MS;
    while (static_cast<float>(scene_elapsed_ms()) < LENGTH_MS) {
        // The warp uses the current clock while the layers use the older t: with readings of 0, 16
        // and 32 ms, the third frame warps at 32 ms but places its layers at 16 ms, t = 0.027.
        draw_feedback_tunnel_frame(scene_elapsed_ms(), tunnel.t, tunnel.ring_index, textures);
        present_frame();
        // Advances only after the frame is drawn, so the next capture replaces the oldest one.
        tunnel.ring_index = tunnel.ring_index >= 31 ? 0 : tunnel.ring_index + 1;
        // The value this frame's loop test used, taken before the refresh: t lags a frame.
        tunnel.t = scene_elapsed_ms() * TIME_SCALE;
        refresh_scene_clock();
        if (quit_requested()) return;
    }
}

}  // namespace vorlune

#include "scenes/greetings_scene.h"

#include <GL/gl.h>

#include <cmath>

#include "assets/mesh_draw.h"
#include "scenes/asset_table.h"
#include "scenes/scenes.h"
#include "shell/scene_loop.h"

namespace vorlune {

namespace {

// Looking at the origin from 100 along +z; the field of view is set before every use (both
// passes start at 80).
constexpr Camera SET_UP_CAMERA = {
    0,          0,    100,  // eye
    0,          0,    0,    // centre
    0,          1,    0,    // up
    1.3333334f, 80,         // aspect, fovy
    1.0f,       2512,       // near, far
};

GreetingsState greetings{SET_UP_CAMERA};

// The fade writes the current colour and nothing else: between the fade-in and the fade-out the
// last fade-in value stays. The fade-out is not clamped; GL clamps it, so from 27.5 s the meshes
// come out black. Returns whether this frame fades in (its colour is set again for the greet
// pass), with that colour in *fade_in.
bool set_fade_colour(int32_t elapsed_ms, float* fade_in) {
    // Not rounded to float: 2500 ms is still below 100 only at full precision.
    const double u = elapsed_ms * double{0.04f};
    if (u < 100) {
        *fade_in = elapsed_ms * 0.0004f;
        glColor4f(*fade_in, *fade_in, *fade_in, *fade_in);
        return true;
    }
    if (u > 700) {
        const auto c = static_cast<float>(1 - (u - 700) * double{0.0025f});
        glColor4f(c, c, c, c);
    }
    return false;
}

// A textured mesh without its texture would be a flat sheet in the fade colour, so it is left
// out like a mesh that did not load.
void draw_turned(Mesh* mesh, float rotation_x, float rotation_y, float rotation_z) {
    if (mesh == nullptr || mesh->texture == nullptr) return;
    mesh->translation_x = 0;
    mesh->translation_y = 0;
    mesh->translation_z = 0;
    mesh->rotation_x = rotation_x;
    mesh->rotation_y = rotation_y;
    mesh->rotation_z = rotation_z;
    draw_mesh(mesh);
}

}  // namespace

const GreetingsState& greetings_state() {
    return greetings;
}

void reset_greetings_state() {
    greetings = GreetingsState{SET_UP_CAMERA};
}

void draw_greetings_frame(int32_t elapsed_ms) {
    const AssetTable& assets = asset_table();
    Camera& camera = greetings.camera;
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const float a = elapsed_ms * 0.2f;
    camera.fovy = std::sin(elapsed_ms * 0.2f * 0.002f) * 45 + 80;
    float fade_in = 0;
    const bool fading_in = set_fade_colour(elapsed_ms, &fade_in);
    set_camera(&camera);

    // Depth-tested, and blended as the frame before left it: off in the scene's first frame,
    // (GL_ONE, GL_ONE) after.
    for (Mesh* mesh : assets.cube_meshes)
        draw_turned(mesh, 0.1f * a, 0.1f * a, 0.1f * a);

    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDisable(GL_DEPTH_TEST);
    camera.fovy = std::sin(a * 0.0025f) * 45 + 80;
    if (fading_in) glColor4f(fade_in, fade_in, fade_in, fade_in);
    set_camera(&camera);
    for (Mesh* mesh : assets.greet_meshes)
        draw_turned(mesh, 0.1f * a, 0.4f * a, 0.1f * a);
    glEnable(GL_DEPTH_TEST);
}

void run_greetings_scene() {
    greetings.camera = SET_UP_CAMERA;
    // Before the clock starts: the reading takes none of the scene's time.
    reload_greetings_meshes();
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, 640, 480);
    glEnable(GL_DEPTH_TEST);
    start_scene_clock();
    if (quit_requested()) return;
    while (scene_frame_due(GREETINGS_LENGTH_MS)) {
        draw_greetings_frame(scene_elapsed_ms());
        refresh_scene_clock();
        if (!present_and_continue()) return;
    }
}

}  // namespace vorlune

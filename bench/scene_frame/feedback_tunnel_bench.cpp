// The feedback tunnel beside its floor: the same grid pass from a list compiled once, the same
// 256 x 256 copy, and the same 32 additive quads under matrices computed once.
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>

#include "bench/scene_frame/scene_bench.h"
#include "gl/gl_extensions.h"
#include "gl/gl_names.h"
#include "scenes/asset_table.h"
#include "scenes/feedback_tunnel_scene.h"
#include "shell/camera.h"

namespace vorlune::bench {

namespace {

struct Floor {
    Camera grid_camera;
    Camera layer_camera;
    GLuint grid_list;
    float layers[TUNNEL_RING_SIZE][16];  // each layer's whole model-view matrix
};

// What the scene's frame at (elapsed_ms, t) draws, worked out once.
void prepare_floor(Floor* floor, int32_t elapsed_ms, float t, const TunnelTextures& textures) {
    TunnelTextures without_credits = textures;
    without_credits.credits = 0;
    draw_feedback_tunnel_frame(elapsed_ms, t, 0, without_credits);
    floor->layer_camera = feedback_tunnel_state().camera;  // as the layers were seen
    floor->grid_camera = floor->layer_camera;
    floor->grid_camera.eye_x = 0;
    floor->grid_camera.eye_y = 0;
    floor->grid_camera.eye_z = 80;
    glNewList(floor->grid_list, GL_COMPILE);
    draw_grid(TUNNEL_GRID_COLUMNS, TUNNEL_GRID_ROWS, feedback_tunnel_state().grid);
    glEndList();
    set_camera(&floor->layer_camera);
    for (int i = 0; i < TUNNEL_RING_SIZE; ++i) {
        glPushMatrix();
        place_tunnel_layer(i, t);
        glGetFloatv(GL_MODELVIEW_MATRIX, floor->layers[i]);
        glPopMatrix();
    }
}

void draw_floor(const Floor& floor, float t, int ring_index, const TunnelTextures& textures,
                const MultitextureEntryPoints& gl) {
    glViewport(0, 0, TUNNEL_CAPTURE_SIZE, TUNNEL_CAPTURE_SIZE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    set_camera(&floor.grid_camera);
    glBindTexture(GL_TEXTURE_2D, textures.recurse);
    gl.glActiveTextureARB(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, textures.env);
    glCallList(floor.grid_list);
    glDisable(GL_TEXTURE_2D);
    gl.glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, textures.ring[ring_index]);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 0, 0, TUNNEL_CAPTURE_SIZE, TUNNEL_CAPTURE_SIZE, 0);

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, 640, 480);
    set_camera(&floor.layer_camera);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDisable(GL_DEPTH_TEST);
    for (int i = 0; i < TUNNEL_RING_SIZE; ++i) {
        glBindTexture(GL_TEXTURE_2D, textures.ring[(ring_index + i) % TUNNEL_RING_SIZE]);
        glLoadMatrixf(floor.layers[i]);
        glCallList(UNIT_QUAD_LIST);
    }
    if (t < 4) {
        Camera overlay = floor.layer_camera;
        draw_textured_overlay(&overlay, 0.125f * t + 0.73f, 1, 1, 1, (4 - t) * 0.25f,
                              textures.credits);
    }
}

bool complete(const TunnelTextures& textures) {
    if (textures.recurse == 0 || textures.env == 0 || textures.credits == 0) return false;
    for (uint32_t ring : textures.ring)
        if (ring == 0) return false;
    return true;
}

}  // namespace

void bench_feedback_tunnel() {
    const TunnelTextures textures = tunnel_textures(asset_table());
    const MultitextureEntryPoints gl = look_up_multitexture();
    if (!complete(textures) || !has_multitexture(gl)) {
        std::printf("feedback tunnel (skipped: needs the demo's data and GL_ARB_multitexture)\n");
        return;
    }
    std::printf("feedback tunnel (floor: the grid from a list, the layers under fixed matrices)\n");
    reset_feedback_tunnel_state();
    set_up_feedback_tunnel();
    Floor floor{};
    floor.grid_list = glGenLists(1);
    // The ring turns in both, so that every layer shows a capture of its own age.
    int ring_index = 0;
    auto next_ring = [&ring_index] {
        const int now = ring_index;
        ring_index = (ring_index + 1) % TUNNEL_RING_SIZE;
        return now;
    };
    for (int32_t elapsed_ms : {0, 1200, 6000, 15000, 24960}) {
        // t lags a frame; at about 40 frames a second that is 25 ms.
        const float t = (elapsed_ms > 25 ? elapsed_ms - 25 : 0) * 0.0016666667f;
        prepare_floor(&floor, elapsed_ms, t, textures);
        // Rounds of each in turn, the best of each kept: the machine is shared.
        double scene = 1e9, bare = 1e9, scene_allocations = 1e9, floor_allocations = 1e9;
        for (int round = 0; round < 10; ++round) {
            scene = std::min(scene, ms_per_frame(10, [&] {
                                 draw_feedback_tunnel_frame(elapsed_ms, t, next_ring(), textures);
                             }));
            note_allocations(&scene_allocations);
            bare = std::min(
                bare, ms_per_frame(10, [&] { draw_floor(floor, t, next_ring(), textures, gl); }));
            note_allocations(&floor_allocations);
        }
        char what[64];
        std::snprintf(what, sizeof what, "%5d ms (t = %.2f%s)", elapsed_ms, t,
                      t < 4 ? ", credits" : "");
        print_row(what, scene, bare, scene_allocations, floor_allocations);
    }
    glDeleteLists(floor.grid_list, 1);
    // The one piece of work the floor does not have: the swirl of the grid's coordinates.
    int32_t elapsed_ms = 0;
    print_row("the swirl alone, per frame", ms_per_frame(1000, [&elapsed_ms] {
                  render_warped_grid(elapsed_ms, 0, 0);
                  elapsed_ms += 25;
              }));
}

}  // namespace vorlune::bench

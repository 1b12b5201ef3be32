// The hexagon field beside its floor: the same 1953 lit prisms, each one call of a list built
// once, under a matrix computed once.
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/scene_frame/scene_bench.h"
#include "gl/gl_names.h"
#include "scenes/asset_table.h"
#include "scenes/hexagon_field_scene.h"
#include "shell/camera.h"

namespace vorlune::bench {

namespace {

struct Placement {
    float colour[4];
    float matrix[16];
};

// What the scene's state leaves for the frame at t: camera, light and the prism list.
void set_up_floor(float t) {
    Camera camera = hexagon_field_state().camera;
    camera.eye_z = -1 - t * 0.04f;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    set_camera(&camera);
    glDisable(GL_TEXTURE_2D);
}

std::vector<Placement> placements(float t) {
    std::vector<Placement> out;
    const float amount = hexagon_phase_amount(t);
    const FieldPass pass = begin_field_pass(t * 0.02f, amount, 0.8660254f);
    for (int r = 0; r < 31; ++r) {
        for (int n = 0; n < 63; ++n) {
            // The placement the scene gives, read back once from GL.
            glMatrixMode(GL_MODELVIEW);
            glPushMatrix();
            glLoadIdentity();
            tint_and_place_prism(pass, r, n);
            Placement p{};
            glGetFloatv(GL_CURRENT_COLOR, p.colour);
            glGetFloatv(GL_MODELVIEW_MATRIX, p.matrix);
            glPopMatrix();
            glPopMatrix();
            out.push_back(p);
        }
    }
    return out;
}

void draw_floor(const std::vector<Placement>& field) {
    for (const Placement& p : field) {
        glColor4fv(p.colour);
        glPushMatrix();
        glMultMatrixf(p.matrix);
        glCallList(PRISM_LIST);
        glPopMatrix();
    }
}

}  // namespace

void bench_hexagon_field() {
    std::printf("hexagon field (floor: the same prisms from a list built once)\n");
    for (float t : {0.0f, 400.0f, 1000.0f, 1750.0f, 2100.0f, 2450.0f}) {
        reset_hexagon_field_state();
        char what[64];
        std::snprintf(what, sizeof what, "t = %.0f", t);
        const Texture* credits_texture = asset_table().credits_texture;
        const uint32_t credits = credits_texture != nullptr ? credits_texture->name : 0;
        const std::vector<Placement> field = placements(t);
        auto draw_the_floor = [t, &field, credits] {
            set_up_floor(t);
            draw_floor(field);
            if (t > 2300 && credits != 0) {
                Camera overlay = hexagon_field_state().camera;
                draw_textured_overlay(&overlay, 0.73f, 1, 1, 1, (t - 2300) * 0.01f, credits);
            }
        };
        // Rounds of each in turn, the best of each kept: the machine is shared.
        double scene = 1e9, floor = 1e9, scene_allocations = 1e9, floor_allocations = 1e9;
        for (int round = 0; round < 8; ++round) {
            scene = std::min(
                scene, ms_per_frame(10, [t, credits] { draw_hexagon_field_frame(t, credits); }));
            note_allocations(&scene_allocations);
            set_up_floor(t);
            draw_hexagon_field(0,
                               0);  // the light and the prism list, as the scene's frame has them
            floor = std::min(floor, ms_per_frame(10, draw_the_floor));
            note_allocations(&floor_allocations);
        }
        print_row(what, scene, floor, scene_allocations, floor_allocations);
    }
}

}  // namespace vorlune::bench

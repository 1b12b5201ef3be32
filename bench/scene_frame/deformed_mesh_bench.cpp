// The deformed mesh's frame beside its floor: the same vertices drawn sphere-mapped, with the
// same clear, pose and fades, from positions and normals that stand still. The difference is
// the deformation and the normals.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "assets/mesh.h"
#include "assets/mesh_draw.h"
#include "bench/scene_frame/scene_bench.h"
#include "scenes/asset_table.h"
#include "scenes/deformed_mesh_scene.h"

namespace vorlune::bench {

namespace {

// Without the demo's data: a sphere of radius 1000 of rings x sectors vertices (about 10,000),
// triangles counter-clockwise from outside, as a stand-in for the body.
Mesh* make_stand_in_body(uint32_t rings, uint32_t sectors) {
    Mesh* mesh = mesh_alloc(rings * sectors, (rings - 1) * sectors * 2);
    if (mesh == nullptr) return nullptr;
    for (uint32_t r = 0; r < rings; ++r) {
        const double polar = M_PI * (r + 0.5) / rings;
        for (uint32_t s = 0; s < sectors; ++s) {
            const double around = 2 * M_PI * s / sectors;
            float* p = &mesh->positions[(r * sectors + s) * 3];
            p[0] = static_cast<float>(1000 * std::sin(polar) * std::cos(around));
            p[1] = static_cast<float>(1000 * std::cos(polar));
            p[2] = static_cast<float>(1000 * std::sin(polar) * std::sin(around));
        }
    }
    uint32_t* f = mesh->faces;
    for (uint32_t r = 0; r + 1 < rings; ++r) {
        for (uint32_t s = 0; s < sectors; ++s) {
            const uint32_t a = r * sectors + s, b = r * sectors + (s + 1) % sectors;
            const uint32_t c = a + sectors, d = b + sectors;
            f[0] = a, f[1] = b, f[2] = d;
            f[3] = a, f[4] = d, f[5] = c;
            f += 6;
        }
    }
    return mesh;
}

// The floor's drawing: the frozen mesh as draw_mode 3 sends it, in the plainest GL.
void draw_frozen(const Mesh& mesh, GLuint texture) {
    glClearColor(0.8f, 0.8f, 0.8f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Camera camera = deformed_mesh_state().camera;
    camera.eye_x = camera.eye_y = camera.eye_z = 0;
    camera.center_x = camera.center_y = 0;
    camera.center_z = 80;
    set_camera(&camera);
    glColor4f(1, 1, 1, 1);
    glPushMatrix();
    glTranslatef(mesh.translation_x, mesh.translation_y, mesh.translation_z);
    glRotatef(mesh.rotation_z, 0, 0, 1);
    glRotatef(mesh.rotation_y, 0, 1, 0);
    glRotatef(mesh.rotation_x, 1, 0, 0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glEnable(GL_TEXTURE_GEN_S);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glEnable(GL_TEXTURE_GEN_T);
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i < static_cast<size_t>(mesh.face_count) * 3; ++i) {
        const float* n = &mesh.normals[mesh.faces[i] * 3];
        const float* p = &mesh.positions[mesh.faces[i] * 3];
        glNormal3f(n[0], n[1], n[2]);
        glVertex3f(p[0], p[1], p[2]);
    }
    glEnd();
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glPopMatrix();
}

void frozen_fades(float t) {
    Camera camera = deformed_mesh_state().camera;
    if (t < 100) draw_flat_overlay(&camera, 0.73f, 1, 1, 1, (100 - t) * 0.01f);
    if (t > 600) draw_flat_overlay(&camera, 0.73f, 0, 0, 0, (t - 600) * 0.01f);
}

}  // namespace

void bench_deformed_mesh() {
    const AssetTable& table = asset_table();
    Mesh* rest = table.deform_meshes[0];
    Mesh* copy = table.deform_meshes[2];
    Mesh* stand_in_rest = nullptr;
    Mesh* stand_in_copy = nullptr;
    Texture stand_in_texture{0};
    const bool real = rest != nullptr && copy != nullptr && copy->texture != nullptr &&
                      rest->vertex_count == copy->vertex_count;
    if (!real) {
        stand_in_rest = make_stand_in_body(100, 100);
        stand_in_copy = make_stand_in_body(100, 100);
        if (stand_in_rest == nullptr || stand_in_copy == nullptr) return;
        const uint8_t texels[4 * 4 * 3] = {200, 90, 40, 30, 120, 220};
        glGenTextures(1, &stand_in_texture.name);
        glBindTexture(GL_TEXTURE_2D, stand_in_texture.name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
        stand_in_copy->texture = &stand_in_texture;
        stand_in_copy->draw_mode = DRAW_SPHERE_MAP;
        rest = stand_in_rest;
        copy = stand_in_copy;
    }
    std::printf("deformed mesh (%s, %u vertices, %u triangles)\n",
                real ? "sekskantmed.3ds" : "stand-in sphere", copy->vertex_count, copy->face_count);
    reset_deformed_mesh_state();
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glViewport(0, 0, 640, 480);
    // The machine may be shared: frame and floor take turns a frame at a time, so that both
    // meet the same load, and the median of each is kept.
    auto median = [](std::vector<double>& ms) {
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    };
    prepare_rest_waves(rest);
    for (float t : {10.0f, 200.0f, 400.0f, 650.0f}) {
        const GLuint texture = copy->texture->name;
        std::vector<double> frame_ms, floor_ms;
        double scene_allocations = 1e9, floor_allocations = 1e9;
        for (int turn = 0; turn < 61; ++turn) {
            frame_ms.push_back(ms_per_frame(1, [&] { draw_deformed_mesh_frame(t, rest, copy); }));
            note_allocations(&scene_allocations);
            // The copy holds t's shape and pose, which the floor draws as it stands.
            floor_ms.push_back(ms_per_frame(1, [&] {
                draw_frozen(*copy, texture);
                frozen_fades(t);
            }));
            note_allocations(&floor_allocations);
        }
        char what[64];
        std::snprintf(what, sizeof what, "t = %.0f", t);
        print_row(what, median(frame_ms), median(floor_ms), scene_allocations, floor_allocations);
    }
    auto best_of = [](auto work) {
        double best = 1e9;
        for (int round = 0; round < 10; ++round)
            best = std::min(best, ms_per_frame(6, work));
        return best;
    };
    // The frame's own work beside the floor's, without GL.
    float t = 300;
    print_row("deformation, rest terms tabled", best_of([&] { deform_mesh(rest, copy, t += 1); }));
    print_row("normals", best_of([&] { compute_vertex_normals(copy); }));
    release_rest_waves();
    print_row("deformation, nine sines a vertex",
              best_of([&] { deform_mesh(rest, copy, t += 1); }));
    mesh_free(stand_in_rest);
    mesh_free(stand_in_copy);
}

}  // namespace vorlune::bench

// The greetings beside their floor: the same ten meshes in the same two passes with the same
// blend and depth state, each pass under one matrix computed once, each mesh one run of
// glTexCoord2fv / glVertex3fv over corners laid out in drawing order.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/scene_frame/scene_bench.h"
#include "scenes/asset_table.h"
#include "scenes/greetings_scene.h"
#include "shell/camera.h"

namespace vorlune::bench {

namespace {

struct FloorMesh {
    GLuint texture_name;
    std::vector<float> corners;  // u, v, x, y, z per corner
};

struct FloorPass {
    float projection[16];
    float model_view[16];
    std::vector<FloorMesh> meshes;
};

struct Floor {
    FloorPass cube;
    FloorPass greet;
    bool coloured;  // the fade sets the colour at this time
    float colour;
};

// What the greetings' set-up leaves, whatever the benchmarks before left.
void set_up_scene_state() {
    glDisable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, 640, 480);
    glEnable(GL_DEPTH_TEST);
}

// The meshes the scene draws (loaded, with their texture), their corners as drawn.
std::vector<FloorMesh> floor_meshes(Mesh* const* meshes, int count) {
    std::vector<FloorMesh> out;
    for (int i = 0; i < count; ++i) {
        const Mesh* mesh = meshes[i];
        if (mesh == nullptr || mesh->texture == nullptr) continue;
        FloorMesh floor{mesh->texture->name, {}};
        for (uint32_t k = 0; k < mesh->face_count * 3; ++k) {
            const uint32_t v = mesh->faces[k];
            floor.corners.insert(
                floor.corners.end(),
                {mesh->tex_coords[v * 2], mesh->tex_coords[v * 2 + 1], mesh->positions[v * 3],
                 mesh->positions[v * 3 + 1], mesh->positions[v * 3 + 2]});
        }
        out.push_back(std::move(floor));
    }
    return out;
}

// The matrices of a pass, read back once from GL after the scene's camera and turning.
void read_pass_matrices(float fovy, float rx, float ry, float rz, FloorPass* pass) {
    Camera camera = greetings_state().camera;
    camera.fovy = fovy;
    set_camera(&camera);
    glRotatef(rz, 0, 0, 1);
    glRotatef(ry, 0, 1, 0);
    glRotatef(rx, 1, 0, 0);
    glGetFloatv(GL_PROJECTION_MATRIX, pass->projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, pass->model_view);
}

Floor make_floor(int32_t ms) {
    const AssetTable& assets = asset_table();
    Floor floor{};
    const float a = ms * 0.2f;
    read_pass_matrices(std::sin(a * 0.002f) * 45 + 80, 0.1f * a, 0.1f * a, 0.1f * a, &floor.cube);
    read_pass_matrices(std::sin(a * 0.0025f) * 45 + 80, 0.1f * a, 0.4f * a, 0.1f * a, &floor.greet);
    floor.cube.meshes = floor_meshes(assets.cube_meshes, 6);
    floor.greet.meshes = floor_meshes(assets.greet_meshes, 4);
    const double u = ms * double{0.04f};
    floor.coloured = u < 100 || u > 700;
    floor.colour = u < 100 ? ms * 0.0004f : static_cast<float>(1 - (u - 700) * double{0.0025f});
    return floor;
}

void draw_pass(const FloorPass& pass) {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(pass.projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(pass.model_view);
    for (const FloorMesh& mesh : pass.meshes) {
        glBindTexture(GL_TEXTURE_2D, mesh.texture_name);
        glBegin(GL_TRIANGLES);
        for (size_t i = 0; i < mesh.corners.size(); i += 5) {
            glTexCoord2fv(&mesh.corners[i]);
            glVertex3fv(&mesh.corners[i + 2]);
        }
        glEnd();
    }
}

void draw_floor(const Floor& floor) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (floor.coloured) glColor4f(floor.colour, floor.colour, floor.colour, floor.colour);
    // As the scene's frames after its first: the cube pass blends too.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    draw_pass(floor.cube);
    glDisable(GL_DEPTH_TEST);
    draw_pass(floor.greet);
    glEnable(GL_DEPTH_TEST);
}

size_t triangles(const std::vector<FloorMesh>& meshes) {
    size_t count = 0;
    for (const FloorMesh& mesh : meshes)
        count += mesh.corners.size() / 15;
    return count;
}

}  // namespace

void bench_greetings() {
    reset_greetings_state();
    set_up_scene_state();
    const Floor sample = make_floor(0);
    std::printf("greetings (%zu + %zu triangles; floor: the same passes from prepared corners)\n",
                triangles(sample.cube.meshes), triangles(sample.greet.meshes));
    if (sample.cube.meshes.empty() && sample.greet.meshes.empty())
        std::printf("  no meshes loaded: run it in a folder with the demo's data\n");
    struct Moment {
        int32_t ms;
        const char* what;
    } moments[] = {
        {1000, "1000 ms, fading in"},
        {10000, "10000 ms"},
        {20000, "20000 ms, fading out"},
        {35000, "35000 ms, black"},
    };
    for (const Moment& m : moments) {
        set_up_scene_state();
        const Floor floor = make_floor(m.ms);
        // Taken in turns, the best of each: other work on the machine shows as noise.
        double scene = 1e9, floor_ms = 1e9, scene_allocations = 1e9, floor_allocations = 1e9;
        for (int round = 0; round < 9; ++round) {
            scene = std::min(scene, ms_per_frame(20, [&m] { draw_greetings_frame(m.ms); }));
            note_allocations(&scene_allocations);
            floor_ms = std::min(floor_ms, ms_per_frame(20, [&floor] { draw_floor(floor); }));
            note_allocations(&floor_allocations);
        }
        print_row(m.what, scene, floor_ms, scene_allocations, floor_allocations);
    }
}

}  // namespace vorlune::bench

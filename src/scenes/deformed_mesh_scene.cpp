#include "scenes/deformed_mesh_scene.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "assets/mesh_draw.h"
#include "scenes/asset_table.h"
#include "scenes/scenes.h"
#include "shell/scene_loop.h"

namespace vorlune {

namespace {

// Eye, centre, up, aspect, fovy, near, far: from the origin along +z, towards the body circling
// around (0, 0, 3470).
constexpr Camera SET_UP_CAMERA = {0, 0, 0, 0, 0, 80, 0, 1, 0, 1.3333334f, 65, 0.5f, 5512};

DeformedMeshState deformed_mesh{SET_UP_CAMERA, {}};

bool drawable(const Mesh* rest, const Mesh* copy) {
    return rest != nullptr && copy != nullptr && rest->vertex_count == copy->vertex_count &&
           copy->texture != nullptr && copy->texture->name != 0;
}

}  // namespace

const DeformedMeshState& deformed_mesh_state() {
    return deformed_mesh;
}

void reset_deformed_mesh_state() {
    release_rest_waves();
    deformed_mesh = DeformedMeshState{SET_UP_CAMERA, {}};
}

namespace {

// The nine waves of a vertex, in the order they are summed: three of p, three of q, three of s.
// Each is sin(rest_frequency * coordinate + time_frequency * t).
enum Coordinate { X, Y, Z };
struct Wave {
    Coordinate coordinate;
    double rest_frequency;
    double time_frequency;
};
constexpr Wave WAVES[WAVE_COUNT] = {
    {X, 0.03, 0.3},    {Z, 0.03, 0.5},    {Y, 0.03, 0.4},   // p
    {X, 0.01, 0.04},   {Z, 0.01, 0.03},   {Y, 0.01, 0.05},  // q
    {Z, 0.0031, 0.03}, {Y, 0.0031, 0.04}, {X, 0.0081, 0.05},
};

// Two vertices side by side: the tabled deformation works on pairs, in the SSE2 registers that
// every x86-64 has.
typedef double Doubles __attribute__((vector_size(16)));
typedef float Floats __attribute__((vector_size(8)));
constexpr size_t LANES = 2;

double rounded_to_float(double x) {
    return static_cast<float>(x);
}
Doubles rounded_to_float(Doubles x) {
    return __builtin_convertvector(__builtin_convertvector(x, Floats), Doubles);
}

// A vertex's factors from its nine sines, every step rounded as the deformation rounds it: p and
// q are kept as floats, s is not. The sums before their rounding are kept too.
template <typename Real>
struct Factors {
    Real p_sum, p;
    Real q_sum, q;
    Real s;
};
template <typename Real>
Factors<Real> factors_of(const Real sine[WAVE_COUNT]) {
    Factors<Real> f;
    f.p_sum = 1.2 + 0.01 * (sine[0] + sine[1] + sine[2]);
    f.p = rounded_to_float(f.p_sum);
    f.q_sum = f.p + 0.2 * (sine[3] + sine[4] + sine[5]);
    f.q = rounded_to_float(f.q_sum);
    f.s = f.q + 0.1 * (sine[6] + sine[7]) + 0.3 * sine[8];
    return f;
}

void deform_vertex_directly(const float* rest, float* out, double t) {
    double sine[WAVE_COUNT];
    for (int k = 0; k < WAVE_COUNT; ++k) {
        const Wave& w = WAVES[k];
        sine[k] = std::sin(w.rest_frequency * rest[w.coordinate] + w.time_frequency * t);
    }
    const double s = factors_of(sine).s;
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<float>(s * rest[c]);
}

// Lanes whose every value within `error` of x rounds to the same float as x.
auto rounds_alike(Doubles x, double error) {
    return __builtin_convertvector(x - error, Floats) == __builtin_convertvector(x + error, Floats);
}

// A pair of vertices' row of the table: per wave its sines then its cosines, then the rest
// position's x, y and z.
constexpr size_t ROW = WAVE_COUNT * 2 + 3;
const Doubles* pair_row(const RestWaves& waves, size_t pair) {
    return reinterpret_cast<const Doubles*>(waves.table) + pair * ROW;
}

}  // namespace

int prepare_rest_waves(const Mesh* rest) {
    release_rest_waves();
    if (rest == nullptr || rest->vertex_count == 0) return 0;
    const size_t count = rest->vertex_count;
    const size_t pairs = (count + LANES - 1) / LANES;
    // malloc's alignment (16 on x86-64) is the vectors' own.
    auto* table = static_cast<Doubles*>(std::malloc(pairs * ROW * sizeof(Doubles)));
    if (table == nullptr) return 0;
    double reach = 0;
    for (size_t pair = 0; pair < pairs; ++pair) {
        Doubles* row = table + pair * ROW;
        for (int k = 0; k < WAVE_COUNT; ++k) {
            Doubles sine = {0, 0}, cosine = {1, 1};  // a missing last vertex: harmless values
            for (size_t lane = 0; lane < LANES && pair * LANES + lane < count; ++lane) {
                const float* position = &rest->positions[(pair * LANES + lane) * 3];
                const double angle = WAVES[k].rest_frequency * position[WAVES[k].coordinate];
                sine[lane] = std::sin(angle);
                cosine[lane] = std::cos(angle);
                reach = std::max(reach, std::fabs(angle));
            }
            row[k * 2] = sine;
            row[k * 2 + 1] = cosine;
        }
        for (int c = 0; c < 3; ++c) {
            Doubles coordinate = {0, 0};
            for (size_t lane = 0; lane < LANES && pair * LANES + lane < count; ++lane)
                coordinate[lane] = rest->positions[(pair * LANES + lane) * 3 + c];
            row[WAVE_COUNT * 2 + c] = coordinate;
        }
    }
    deformed_mesh.waves =
        RestWaves{rest, rest->vertex_count, reinterpret_cast<double*>(table), reach};
    return 1;
}

void release_rest_waves() {
    std::free(deformed_mesh.waves.table);
    deformed_mesh.waves = RestWaves{};
}

void deform_mesh(const Mesh* rest, Mesh* copy, float t) {
    if (rest == nullptr || copy == nullptr) return;
    const size_t count = std::min(rest->vertex_count, copy->vertex_count);
    const double time = t;
    const RestWaves& waves = deformed_mesh.waves;
    // Without tables of this rest shape: nine sines a vertex.
    if (waves.rest != rest || waves.count != rest->vertex_count) {
        for (size_t i = 0; i < count; ++i)
            deform_vertex_directly(&rest->positions[i * 3], &copy->positions[i * 3], time);
        return;
    }

    // sin(a + b) = sin a cos b + cos a sin b: the rest halves were tabled once, the time halves
    // are made once per frame, and a vertex costs no sine. This differs from the direct sine of
    // the rounded sum a + b by at most `error`: the sum's rounding (half an ulp of its size),
    // an ulp of each of the five sines and cosines (std::sin and std::cos are within one), and
    // the products' and sum's roundings, with room to spare. Where an error that size could
    // change a rounding to float (of p, q or a coordinate), the vertex is made directly
    // instead, so the floats are the direct ones exactly.
    Doubles time_sine[WAVE_COUNT], time_cosine[WAVE_COUNT];
    for (int k = 0; k < WAVE_COUNT; ++k) {
        const double angle = WAVES[k].time_frequency * time;
        time_sine[k] = Doubles{} + std::sin(angle);
        time_cosine[k] = Doubles{} + std::cos(angle);
    }
    const double error = (waves.reach + 0.5 * std::fabs(time)) * 1.2e-16 + 2e-15;
    // Carried through each step's sums and products, each rounding up to an ulp apart.
    const double p_error = 0.03 * error + 6e-16;
    const double q_error = 0.6 * error + 1.3e-15;
    const double s_error = 0.5 * error + 3e-15;

    const float* in = rest->positions;
    float* out = copy->positions;
    for (size_t first = 0; first < count; first += LANES) {
        const size_t lanes = std::min(LANES, count - first);
        const Doubles* row = pair_row(waves, first / LANES);
        Doubles sine[WAVE_COUNT];
#pragma GCC unroll 9
        for (int k = 0; k < WAVE_COUNT; ++k)
            sine[k] = row[k * 2] * time_cosine[k] + row[k * 2 + 1] * time_sine[k];
        const Factors<Doubles> f = factors_of(sine);
        const Doubles* position = &row[WAVE_COUNT * 2];
        auto alike = rounds_alike(f.p_sum, p_error) & rounds_alike(f.q_sum, q_error);
        const Doubles s_low = f.s - s_error, s_high = f.s + s_error;
        Floats moved[3];
        for (int c = 0; c < 3; ++c) {
            alike &= __builtin_convertvector(s_low * position[c], Floats) ==
                     __builtin_convertvector(s_high * position[c], Floats);
            moved[c] = __builtin_convertvector(f.s * position[c], Floats);
        }
        for (size_t lane = 0; lane < lanes; ++lane) {
            const size_t i = first + lane;
            if (alike[lane]) {
                for (int c = 0; c < 3; ++c)
                    out[i * 3 + c] = moved[c][lane];
            } else {
                deform_vertex_directly(&in[i * 3], &out[i * 3], time);
            }
        }
    }
}

void pose_deformed_mesh(Mesh* copy, float t) {
    if (copy == nullptr) return;
    compute_vertex_normals(copy);
    copy->rotation_x = static_cast<float>(0.3 * t);
    copy->rotation_y = static_cast<float>(0.4 * t);
    copy->rotation_z = static_cast<float>(0.5 * t);
    copy->translation_x = static_cast<float>(9 * std::sin(0.035 * t + 3.14));
    copy->translation_y = 0;
    copy->translation_z = static_cast<float>(9 * std::cos(0.035 * t + 3.14) + 3470);
}

void draw_deformed_mesh_frame(float t, const Mesh* rest, Mesh* copy) {
    Camera& camera = deformed_mesh.camera;
    glClearColor(0.8f, 0.8f, 0.8f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The fades move the eye and centre, so the view is set again every frame (the rest of the
    // camera never changes).
    camera = SET_UP_CAMERA;
    set_camera(&camera);
    glColor4f(1, 1, 1, 1);
    // Sphere-mapped without its picture the body would be a flat white shape; it is left out
    // and the fades play over the bare background.
    if (drawable(rest, copy)) {
        deform_mesh(rest, copy, t);
        pose_deformed_mesh(copy, t);
        draw_mesh(copy);
    }
    if (t < 100) draw_flat_overlay(&camera, 0.73f, 1, 1, 1, (100 - t) * 0.01f);
    if (t > 600) draw_flat_overlay(&camera, 0.73f, 0, 0, 0, (t - 600) * 0.01f);
}

namespace {

void play_frames(const Mesh* rest, Mesh* copy) {
    while (scene_frame_due(DEFORMED_MESH_LENGTH_MS)) {
        const float t = scene_elapsed_ms() * 0.06666667f;
        draw_deformed_mesh_frame(t, rest, copy);
        refresh_scene_clock();
        if (!present_and_continue()) return;
    }
}

}  // namespace

void run_deformed_mesh_scene() {
    deformed_mesh.camera = SET_UP_CAMERA;
    const Mesh* rest = asset_table().deform_meshes[0];
    Mesh* copy = asset_table().deform_meshes[2];
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    // Before the clock starts, so that the first frame is still at t = 0.
    if (drawable(rest, copy)) prepare_rest_waves(rest);
    start_scene_clock();
    glViewport(0, 0, 640, 480);
    if (!quit_requested()) play_frames(rest, copy);
    // Of no use once the scene is over.
    release_rest_waves();
}

}  // namespace vorlune

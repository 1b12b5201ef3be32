// The deformed mesh: on a light grey background, one sphere-mapped copy of the hexagonal body
// far ahead of the camera, tumbling on three axes and circling slowly, its surface breathing in
// and out under sine waves over its rest shape and time. The scene opens from white and closes
// to black over its 10.5 s.
//
// The rest shape (deform_meshes 0) is only read; the copy (deform_meshes 2) is rewritten from
// it in place every frame, so no error piles up from frame to frame.
#pragma once

#include <cstdint>

#include "assets/mesh.h"
#include "shell/camera.h"

namespace vorlune {

inline constexpr int WAVE_COUNT = 9;  // sine waves per vertex

// What the waves of the rest shape's vertices owe to their rest positions alone: the sine and
// cosine of each wave's rest term, WAVE_COUNT pairs per vertex, and the positions themselves,
// laid out for two vertices at a time. Made once per scene run.
struct RestWaves {
    const Mesh* rest;  // the mesh they were made from; null when there are none
    uint32_t count;    // its vertex count then
    double* table;     // from malloc
    double reach;      // the largest rest term in size
};

struct DeformedMeshState {
    Camera camera;
    RestWaves waves;
};

const DeformedMeshState& deformed_mesh_state();
// Back to the state before the scene first ran, its camera as the scene sets it up (for tests).
void reset_deformed_mesh_state();

// Tables the rest shape's waves for deform_mesh(): 1, or 0 when there is no rest shape or no
// memory for them (deform_mesh then works without). Any earlier tables are released first.
int prepare_rest_waves(const Mesh* rest);
void release_rest_waves();

// The copy's positions from the rest shape's at scene time t (units of 15 ms): each vertex
// pushed along the line from the origin by a factor of sine waves over its rest position and
// t. Vertices past either mesh's count are left alone. The result is the same with or without
// the rest shape's tables; with them it is many times quicker.
void deform_mesh(const Mesh* rest, Mesh* copy, float t);
// The copy's normals from its new positions, and its rotation and circling translation at t.
void pose_deformed_mesh(Mesh* copy, float t);
// One frame of the scene at t, without presenting it. The body is drawn when both meshes are
// there with the same vertex count and the copy has its texture; the background and the fades
// are drawn in any case.
void draw_deformed_mesh_frame(float t, const Mesh* rest, Mesh* copy);

}  // namespace vorlune

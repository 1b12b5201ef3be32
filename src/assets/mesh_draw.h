// Drawing a mesh in its draw mode, and its vertex normals.
//
// The scenes call draw_mesh() once per mesh and frame; it sends the mesh vertex by vertex in
// immediate mode under its own translation and rotation (turned about x, then y, then z, then
// moved), and leaves the model-view matrix as it found it. compute_vertex_normals() runs after
// loading and, for a mesh whose positions change, before each draw in a mode that uses normals.
//
// State left behind, by mode: DRAW_TEXTURED the mesh's texture bound, its t wrap clamped (for
// good); DRAW_WIREFRAME texture name 0 bound; DRAW_SPHERE_MAP the mesh's texture bound, texture
// generation off; DRAW_TEXTURED_SPHERE_MAP unit 0 active with the mesh's texture and
// GL_MODULATE, unit 1 with texture name 1, GL_COMBINE_ARB, texturing and generation off. Without
// GL_ARB_multitexture (no start-up entry points, gl/gl_extensions.h) the last mode draws as
// DRAW_TEXTURED does. Needs a current GL context; one thread.
#pragma once

#include "assets/mesh.h"

namespace vorlune {

// 0 for a null mesh (no GL call), otherwise 1 whatever the mode.
int draw_mesh(const Mesh* mesh);

// Each vertex's normal: the unit vector along the sum of its triangles' (P[b] - P[a]) x
// (P[c] - P[a]), so larger triangles weigh more and the normal faces the counter-clockwise side.
// A vertex whose sum is zero (unused, or only in degenerate triangles) gets (0, 0, 0). 0 for a
// null mesh, otherwise 1. No GL call, no allocation.
int compute_vertex_normals(Mesh* mesh);

}  // namespace vorlune

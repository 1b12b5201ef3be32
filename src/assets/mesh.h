// The mesh record, and reading a mesh from a 3DS file.
//
// A Mesh keeps a triangle mesh with its placement, its texture and the way draw_mesh() (in
// assets/mesh_draw.h) draws it. The loading scene and the greetings scene read theirs with
// load_3ds_mesh() and then set texture and draw_mode; the deformed mesh scene rewrites
// positions, translation and rotation between frames. Meshes are never released by the demo;
// mesh_free() is there for tests and tools that make many.
//
// The 3DS walk itself lives in assets/reader_3ds.h.
#pragma once

#include <cstdint>

#include "assets/texture.h"

namespace vorlune {

enum MeshDrawMode : int32_t {
    DRAW_TEXTURED = 1,             // triangles with the texture and the mesh's coordinates
    DRAW_WIREFRAME = 2,            // every triangle edge as a line, untextured; a new mesh's mode
    DRAW_SPHERE_MAP = 3,           // triangles with normals, the texture by sphere mapping
    DRAW_TEXTURED_SPHERE_MAP = 4,  // the texture on unit 0, texture name 1 sphere-mapped on unit 1
};

struct Mesh {
    uint32_t vertex_count;
    float* tex_coords;  // u, v per vertex
    float* normals;     // x, y, z per vertex; zero until compute_vertex_normals fills them
    float* positions;   // x, y, z per vertex
    uint32_t face_count;
    uint32_t* faces;  // three vertex indices per triangle, each below vertex_count
    float translation_x, translation_y, translation_z;
    float rotation_x, rotation_y, rotation_z;  // degrees
    Texture* texture;                          // not owned; may be null
    int32_t draw_mode;                         // a MeshDrawMode; other values draw nothing
};

// A new mesh with zeroed arrays for those counts, no texture, no translation or rotation and
// draw mode DRAW_WIREFRAME; null when anything cannot be allocated.
Mesh* mesh_alloc(uint32_t vertex_count, uint32_t face_count);

// Releases the mesh and its arrays (not its texture). Null is allowed.
void mesh_free(Mesh* mesh);

// Reads the file at `path` and makes a mesh of its first object with a triangle mesh, or, when
// object_name is not null, of the first object of that name (letter case aside, names cut to 64
// characters). Positions come out as (x, -z, y) of the file's and coordinates as (-u, v). Null
// when the file cannot be read, is not a sound 3DS file, or has no such object.
Mesh* load_3ds_mesh(const char* path, const char* object_name);

}  // namespace vorlune

// A 3DS writer for the demo's meshes: one named object with one triangle mesh, in the chunks
// the demo's reader walks (main 0x4D4D with its version 0x0002, editor 0x3D3D with its mesh
// version 0x3D3E, object 0x4000, triangle mesh 0x4100, vertices 0x4110, faces 0x4120, mapping
// coordinates 0x4140).
//
// Meshes are given in the demo's own space; the writer applies the reader's mapping in
// reverse, storing a position (X, Y, Z) as the file's (X, Z, -Y) and a coordinate (U, V) as
// (-U, V), so that load_3ds_mesh hands back exactly what was given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlune::demo_data {

struct ShapeMesh {
    std::vector<float> positions;   // x, y, z per vertex, in the demo's space
    std::vector<float> tex_coords;  // u, v per vertex
    std::vector<uint32_t> faces;    // three vertex indices per triangle
};

// The 3DS file of `mesh` as object `object_name`. Empty with a reason when the mesh does not
// fit a 3DS file (more than 65535 vertices or triangles, arrays of the wrong length, an index
// out of range, a name over 10 characters, as 3DS names go).
std::vector<uint8_t> encode_3ds(const ShapeMesh& mesh, const char* object_name, std::string* error);

}  // namespace vorlune::demo_data

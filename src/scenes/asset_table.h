// Every texture and mesh the timed scenes use, filled once by the loading scene. Textures and
// meshes live until the process ends.
#pragma once

#include <cstdint>

#include "assets/mesh.h"
#include "assets/texture.h"

namespace vorlune {

struct AssetTable {
    Texture* credits_texture;       // "kredit.tga"
    uint32_t env_texture_name;      // first of two textures from "cldsmap2.tga"
    Texture* env_texture;           // the second one
    uint32_t recurse_texture_name;  // from "recurse.tga", not one of the ring
    Texture* ring_textures[32];     // 32 more from "recurse.tga"
    Mesh* deform_meshes[3];         // "sekskantmed.3ds", three reads
    Texture* cube_textures[6];      // "cubemap/out.tga" ... "cubemap/up.tga"
    Texture* greet_textures[4];     // "cubemap/greetout.tga" ... "cubemap/greetleft.tga"
    Mesh* greet_meshes[4];          // "greet0.3ds" ... "greet3.3ds"
    Mesh* cube_meshes[6];           // "cube0.3ds" ... "cube5.3ds"
};

// Filled by run_loading_scene(); a slot stays null (or name 0) when its file could not be
// loaded, which the loading scene reports.
const AssetTable& asset_table();

// The greetings scene's fresh reads of its ten meshes into their slots, each textured, with
// normals and draw mode 1 as at loading; the meshes replaced are released. A file that cannot be
// read again is reported and keeps its first mesh.
void reload_greetings_meshes();
// Back to an empty table, releasing the records it held (for tests).
void reset_asset_table();

}  // namespace vorlune

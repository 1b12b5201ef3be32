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

// The files the loading scene reads: members of "demo.rar", and meshes lying beside it.
inline constexpr const char* ARCHIVE_PATH = "demo.rar";
inline constexpr const char* CREDITS_MEMBER = "kredit.tga";
inline constexpr const char* CLOUDS_MEMBER = "cldsmap2.tga";
inline constexpr const char* RECURSE_MEMBER = "recurse.tga";
inline constexpr const char* CUBE_MAP_MEMBERS[6] = {
    "cubemap/out.tga",  "cubemap/right.tga", "cubemap/in.tga",
    "cubemap/left.tga", "cubemap/down.tga",  "cubemap/up.tga",
};
inline constexpr const char* GREET_MAP_MEMBERS[4] = {
    "cubemap/greetout.tga",
    "cubemap/greetright.tga",
    "cubemap/greetin.tga",
    "cubemap/greetleft.tga",
};
inline constexpr const char* BODY_MESH_FILE = "sekskantmed.3ds";
inline constexpr const char* GREET_MESH_FILES[4] = {"greet0.3ds", "greet1.3ds", "greet2.3ds",
                                                    "greet3.3ds"};
inline constexpr const char* CUBE_MESH_FILES[6] = {"cube0.3ds", "cube1.3ds", "cube2.3ds",
                                                   "cube3.3ds", "cube4.3ds", "cube5.3ds"};

// All of them in loading order (the body is read three times, but it is one file).
inline constexpr const char* ARCHIVE_MEMBERS[13] = {
    CREDITS_MEMBER,       CLOUDS_MEMBER,        RECURSE_MEMBER,       CUBE_MAP_MEMBERS[0],
    CUBE_MAP_MEMBERS[1],  CUBE_MAP_MEMBERS[2],  CUBE_MAP_MEMBERS[3],  CUBE_MAP_MEMBERS[4],
    CUBE_MAP_MEMBERS[5],  GREET_MAP_MEMBERS[0], GREET_MAP_MEMBERS[1], GREET_MAP_MEMBERS[2],
    GREET_MAP_MEMBERS[3],
};
inline constexpr const char* MESH_FILES[11] = {
    BODY_MESH_FILE,      GREET_MESH_FILES[0], GREET_MESH_FILES[1], GREET_MESH_FILES[2],
    GREET_MESH_FILES[3], CUBE_MESH_FILES[0],  CUBE_MESH_FILES[1],  CUBE_MESH_FILES[2],
    CUBE_MESH_FILES[3],  CUBE_MESH_FILES[4],  CUBE_MESH_FILES[5],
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

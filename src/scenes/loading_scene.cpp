// The loading scene: one plain frame, then every texture out of "demo.rar" and every mesh out of
// its own file, into the asset table. A member or file that cannot be loaded leaves its slots
// empty; every failure is listed in one message box at the end, and the scenes skip what is
// missing.
#include <GL/gl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive_reader.h"
#include "assets/mesh_draw.h"
#include "scenes/asset_table.h"
#include "scenes/scenes.h"
#include "shell/display.h"

namespace vorlune {

namespace {

AssetTable assets{};
// The archive reader the loading extracts with; each extraction is complete in itself.
ArchiveReader reader{};
// The records of the two textures the table keeps by name only; held so they stay reachable.
const Texture* first_clouds = nullptr;
const Texture* first_recurse = nullptr;

// What could not be loaded, a line each, for the one report at the end.
struct LoadFailures {
    std::string lines;
    bool archive_reported = false;  // the archive itself failed: said once, not per member
};

void add_failure(LoadFailures& failures, const std::string& line) {
    failures.lines += line;
    failures.lines += '\n';
}

// The member's bytes, or null with the reason added to the failures.
uint8_t* extract(const char* member, int32_t* size, LoadFailures& failures) {
    uint8_t* buffer = nullptr;
    const ArchiveError error = extract_member(reader, &buffer, size, member, ARCHIVE_PATH, nullptr);
    if (error == ArchiveError::NONE) return buffer;
    const bool whole_archive =
        error == ArchiveError::CANNOT_OPEN || error == ArchiveError::NOT_AN_ARCHIVE;
    if (!whole_archive) {
        add_failure(failures,
                    std::string(ARCHIVE_PATH) + ": " + member + ": " + archive_error_text(error));
    } else if (!failures.archive_reported) {
        failures.archive_reported = true;
        add_failure(failures, std::string(ARCHIVE_PATH) + ": " + archive_error_text(error));
    }
    return nullptr;
}

// A texture made from an extracted member; a refused image is reported once per member.
Texture* make_texture(const char* member, const uint8_t* tga, int32_t size, LoadFailures& failures,
                      bool report) {
    if (tga == nullptr) return nullptr;
    Texture* texture = texture_from_tga(tga, static_cast<size_t>(size));
    if (texture == nullptr && report) {
        add_failure(failures, std::string(ARCHIVE_PATH) + ": " + member +
                                  ": not an uncompressed 24- or 32-bit TGA image");
    }
    return texture;
}

// A member made into one texture.
Texture* load_texture(const char* member, LoadFailures& failures) {
    int32_t size = 0;
    uint8_t* tga = extract(member, &size, failures);
    Texture* texture = make_texture(member, tga, size, failures, true);
    std::free(tga);
    return texture;
}

uint32_t name_of(const Texture* texture) {
    return texture != nullptr ? texture->name : 0;
}

Mesh* read_mesh(const char* path, LoadFailures& failures) {
    Mesh* mesh = load_3ds_mesh(path, nullptr);
    if (mesh != nullptr) return mesh;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        add_failure(failures, std::string(path) + ": cannot be opened: " + std::strerror(errno));
    } else {
        std::fclose(file);
        add_failure(failures, std::string(path) + ": not a 3DS file with a triangle mesh");
    }
    return nullptr;
}

// A mesh of the greetings scene: textured, with its normals, drawn in mode 1.
Mesh* load_textured_mesh(const char* path, Texture* texture, LoadFailures& failures) {
    Mesh* mesh = read_mesh(path, failures);
    if (mesh == nullptr) return nullptr;
    mesh->texture = texture;
    compute_vertex_normals(mesh);
    mesh->draw_mode = DRAW_TEXTURED;
    return mesh;
}

void report(const LoadFailures& failures, const char* heading) {
    if (failures.lines.empty()) return;
    const std::string text = std::string(heading) + "\n" + failures.lines;
    platform::message_box(display_window(), text.c_str(), "Error", platform::MESSAGE_BOX_OK);
}

}  // namespace

const AssetTable& asset_table() {
    return assets;
}

void reset_asset_table() {
    // The records only: their GL names go with the context.
    std::free(assets.credits_texture);
    std::free(assets.env_texture);
    for (Texture* ring : assets.ring_textures)
        std::free(ring);
    for (Texture* cube : assets.cube_textures)
        std::free(cube);
    for (Texture* greet : assets.greet_textures)
        std::free(greet);
    std::free(const_cast<Texture*>(first_clouds));
    std::free(const_cast<Texture*>(first_recurse));
    for (Mesh* mesh : assets.deform_meshes)
        mesh_free(mesh);
    for (Mesh* mesh : assets.greet_meshes)
        mesh_free(mesh);
    for (Mesh* mesh : assets.cube_meshes)
        mesh_free(mesh);
    assets = AssetTable{};
    first_clouds = nullptr;
    first_recurse = nullptr;
}

void run_loading_scene() {
    glClearColor(0.65f, 0, 1, 0.85f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    present_frame();

    LoadFailures failures;
    assets.credits_texture = load_texture(CREDITS_MEMBER, failures);

    int32_t size = 0;
    uint8_t* clouds = extract(CLOUDS_MEMBER, &size, failures);
    first_clouds = make_texture(CLOUDS_MEMBER, clouds, size, failures, true);
    assets.env_texture = make_texture(CLOUDS_MEMBER, clouds, size, failures, false);
    assets.env_texture_name = name_of(first_clouds);
    std::free(clouds);

    uint8_t* recurse = extract(RECURSE_MEMBER, &size, failures);
    first_recurse = make_texture(RECURSE_MEMBER, recurse, size, failures, true);
    for (Texture*& ring : assets.ring_textures)
        ring = make_texture(RECURSE_MEMBER, recurse, size, failures, false);
    assets.recurse_texture_name = name_of(first_recurse);
    std::free(recurse);

    assets.deform_meshes[0] = read_mesh(BODY_MESH_FILE, failures);
    for (int i = 1; i <= 2; ++i) {
        // One report for the file, not three.
        LoadFailures again;
        assets.deform_meshes[i] = read_mesh(BODY_MESH_FILE, again);
        if (assets.deform_meshes[i] == nullptr) continue;
        assets.deform_meshes[i]->texture = assets.env_texture;
        assets.deform_meshes[i]->draw_mode = DRAW_SPHERE_MAP;
    }

    for (int i = 0; i < 6; ++i)
        assets.cube_textures[i] = load_texture(CUBE_MAP_MEMBERS[i], failures);
    for (int i = 0; i < 4; ++i)
        assets.greet_textures[i] = load_texture(GREET_MAP_MEMBERS[i], failures);
    for (int i = 0; i < 4; ++i)
        assets.greet_meshes[i] =
            load_textured_mesh(GREET_MESH_FILES[i], assets.greet_textures[i], failures);
    for (int i = 0; i < 6; ++i)
        assets.cube_meshes[i] =
            load_textured_mesh(CUBE_MESH_FILES[i], assets.cube_textures[i], failures);

    report(failures, "Some of the demo's files could not be loaded; it plays without them:");
}

void reload_greetings_meshes() {
    LoadFailures failures;
    auto reload = [&failures](Mesh*& slot, const char* path, Texture* texture) {
        Mesh* fresh = load_textured_mesh(path, texture, failures);
        // A file that cannot be read again keeps the mesh loaded at the start.
        if (fresh == nullptr) return;
        mesh_free(slot);
        slot = fresh;
    };
    for (int i = 0; i < 4; ++i)
        reload(assets.greet_meshes[i], GREET_MESH_FILES[i], assets.greet_textures[i]);
    for (int i = 0; i < 6; ++i)
        reload(assets.cube_meshes[i], CUBE_MESH_FILES[i], assets.cube_textures[i]);
    report(failures, "Some of the greetings' meshes could not be read again:");
}

}  // namespace vorlune

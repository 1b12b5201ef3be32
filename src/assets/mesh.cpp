// The mesh record and load_3ds_mesh(): the file read whole into memory, walked by parse_3ds().
#include "assets/mesh.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/reader_3ds.h"

namespace vorlune {

namespace {

// Zeroed, and never null for a count of 0, so that a null array always means a failed
// allocation.
template <typename T>
T* alloc_zeroed(size_t count) {
    return static_cast<T*>(std::calloc(count > 0 ? count : 1, sizeof(T)));
}

}  // namespace

Mesh* mesh_alloc(uint32_t vertex_count, uint32_t face_count) {
    auto* mesh = static_cast<Mesh*>(std::calloc(1, sizeof(Mesh)));
    if (mesh == nullptr) return nullptr;
    mesh->draw_mode = DRAW_WIREFRAME;
    mesh->vertex_count = vertex_count;
    mesh->tex_coords = alloc_zeroed<float>(static_cast<size_t>(vertex_count) * 2);
    mesh->normals = alloc_zeroed<float>(static_cast<size_t>(vertex_count) * 3);
    mesh->positions = alloc_zeroed<float>(static_cast<size_t>(vertex_count) * 3);
    mesh->face_count = face_count;
    mesh->faces = alloc_zeroed<uint32_t>(static_cast<size_t>(face_count) * 3);
    if (mesh->tex_coords == nullptr || mesh->normals == nullptr || mesh->positions == nullptr ||
        mesh->faces == nullptr) {
        mesh_free(mesh);
        return nullptr;
    }
    return mesh;
}

void mesh_free(Mesh* mesh) {
    if (mesh == nullptr) return;
    std::free(mesh->tex_coords);
    std::free(mesh->normals);
    std::free(mesh->positions);
    std::free(mesh->faces);
    std::free(mesh);
}

namespace {

// The file's bytes up to the end of its main chunk: never more than the file holds, nor more
// than its main chunk claims. Null when it cannot be read at all.
uint8_t* read_3ds_file(const char* path, size_t* size) {
    *size = 0;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return nullptr;
    // The main chunk's header first: this also turns away what is not a plain file (a folder
    // opens, but reads nothing and reports a nonsense size).
    uint8_t header[6];
    long file_size = -1;
    if (std::fread(header, 1, sizeof header, file) == sizeof header &&
        std::fseek(file, 0, SEEK_END) == 0) {
        file_size = std::ftell(file);
    }
    if (file_size < static_cast<long>(sizeof header) || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }
    const uint32_t main_length = header[2] | static_cast<uint32_t>(header[3]) << 8 |
                                 static_cast<uint32_t>(header[4]) << 16 |
                                 static_cast<uint32_t>(header[5]) << 24;
    const size_t wanted = std::max<size_t>(
        sizeof header, std::min<uint64_t>(static_cast<uint64_t>(file_size), main_length));
    auto* image = static_cast<uint8_t*>(std::malloc(wanted));
    if (image == nullptr) {
        std::fclose(file);
        return nullptr;
    }
    // A file that shrinks under us is parsed as far as it was read.
    *size = std::fread(image, 1, wanted, file);
    std::fclose(file);
    return image;
}

}  // namespace

Mesh* load_3ds_mesh(const char* path, const char* object_name) {
    size_t size = 0;
    uint8_t* image = read_3ds_file(path, &size);
    if (image == nullptr) return nullptr;
    RawVertex* vertices = nullptr;
    uint32_t* faces = nullptr;
    uint32_t vertex_count = 0;
    uint32_t face_count = 0;
    const int parsed =
        parse_3ds(image, size, object_name, &vertices, &faces, &vertex_count, &face_count);
    std::free(image);
    if (!parsed) return nullptr;

    Mesh* mesh = mesh_alloc(vertex_count, face_count);
    if (mesh != nullptr) {
        for (uint32_t i = 0; i < vertex_count; ++i) {
            mesh->positions[i * 3 + 0] = vertices[i].x;
            mesh->positions[i * 3 + 1] = vertices[i].y;
            mesh->positions[i * 3 + 2] = vertices[i].z;
            mesh->tex_coords[i * 2 + 0] = vertices[i].u;
            mesh->tex_coords[i * 2 + 1] = vertices[i].v;
        }
        if (face_count > 0) {
            std::memcpy(mesh->faces, faces, static_cast<size_t>(face_count) * 3 * sizeof(uint32_t));
        }
    }
    std::free(vertices);
    std::free(faces);
    return mesh;
}

}  // namespace vorlune

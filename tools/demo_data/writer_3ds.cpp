/*
 * Serialises one mesh into a byte vector of nested chunks, each a 16-bit id, a 32-bit length and
 * its contents, all with the low byte first. The mesh and the name are checked in full before the
 * first byte is written, so a refusal returns an empty vector and the later casts to 16 bits lose
 * nothing. A length is unknown while its contents are still being appended, so opening a chunk
 * leaves four zero bytes and closing it patches them; a parent must therefore be closed after its
 * children.
 */
#include "writer_3ds.h"

#include <cstring>

#include "assets/reader_3ds.h"

namespace vorlune::demo_data {

namespace {

// Written as tools write them; the reader skips them.
constexpr uint16_t CHUNK_VERSION = 0x0002;
constexpr uint16_t CHUNK_MESH_VERSION = 0x3D3E;
constexpr uint16_t FACE_EDGES_VISIBLE = 0x0007;

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// Copies the bit pattern with memcpy, as reading a float through an integer pointer would be
// undefined.
void put_float(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(out, bits);
}

// Opens a chunk and returns where its length goes; close_chunk fills it in.
size_t open_chunk(std::vector<uint8_t>& out, uint16_t id) {
    put16(out, id);
    const size_t at = out.size();
    put32(out, 0);
    return at;
}

// The length covers the chunk's own header, and the id sits two bytes before length_at. A version
// chunk has 2 + 4 header bytes and a 4-byte value, so 10 is stored.
void close_chunk(std::vector<uint8_t>& out, size_t length_at) {
    const auto length = static_cast<uint32_t>(out.size() - (length_at - 2));
    for (int i = 0; i < 4; ++i)
        out[length_at + i] = static_cast<uint8_t>(length >> (8 * i));
}

}  // namespace

std::vector<uint8_t> encode_3ds(const ShapeMesh& mesh, const char* object_name,
                                std::string* error) {
    const size_t vertices = mesh.positions.size() / 3;
    const size_t triangles = mesh.faces.size() / 3;
    if (mesh.positions.size() % 3 != 0 || mesh.faces.size() % 3 != 0 ||
        mesh.tex_coords.size() != vertices * 2) {
        *error = "positions, coordinates and faces do not match";
        return {};
    }
    // Counts and indices are stored in 16 bits; with 65535 vertices the highest index is 65534.
    if (vertices > 0xFFFF || triangles > 0xFFFF) {
        *error = "a 3DS mesh holds at most 65535 vertices and 65535 triangles";
        return {};
    }
    for (uint32_t index : mesh.faces) {
        if (index >= vertices) {
            *error = "a face names a vertex that does not exist";
            return {};
        }
    }
    if (std::strlen(object_name) > 10) {
        *error = "a 3DS object name has at most 10 characters";
        return {};
    }

    std::vector<uint8_t> out;
    const size_t main = open_chunk(out, CHUNK_MAIN);
    const size_t version = open_chunk(out, CHUNK_VERSION);
    put32(out, 3);
    close_chunk(out, version);
    const size_t editor = open_chunk(out, CHUNK_EDITOR);
    const size_t mesh_version = open_chunk(out, CHUNK_MESH_VERSION);
    put32(out, 3);
    close_chunk(out, mesh_version);
    const size_t object = open_chunk(out, CHUNK_OBJECT);
    // The + 1 copies the terminating zero, which marks where the name ends and the nested mesh
    // chunk begins.
    out.insert(out.end(), object_name, object_name + std::strlen(object_name) + 1);
    const size_t trimesh = open_chunk(out, CHUNK_TRIANGLE_MESH);

    const size_t vertex_list = open_chunk(out, CHUNK_VERTEX_LIST);
    put16(out, static_cast<uint16_t>(vertices));
    for (size_t i = 0; i < vertices; ++i) {
        // A position (1, 2, 3) is stored as 1, 3, -2.
        const float* p = &mesh.positions[i * 3];
        put_float(out, p[0]);
        put_float(out, p[2]);
        put_float(out, -p[1]);
    }
    close_chunk(out, vertex_list);

    const size_t mapping = open_chunk(out, CHUNK_MAPPING);
    put16(out, static_cast<uint16_t>(vertices));
    for (size_t i = 0; i < vertices; ++i) {
        put_float(out, -mesh.tex_coords[i * 2]);
        put_float(out, mesh.tex_coords[i * 2 + 1]);
    }
    close_chunk(out, mapping);

    const size_t face_list = open_chunk(out, CHUNK_FACE_LIST);
    put16(out, static_cast<uint16_t>(triangles));
    // Each face takes eight bytes: three indices and a flag word.
    for (size_t i = 0; i < triangles; ++i) {
        for (int k = 0; k < 3; ++k)
            put16(out, static_cast<uint16_t>(mesh.faces[i * 3 + k]));
        put16(out, FACE_EDGES_VISIBLE);
    }
    close_chunk(out, face_list);

    close_chunk(out, trimesh);
    close_chunk(out, object);
    close_chunk(out, editor);
    close_chunk(out, main);
    return out;
}

}  // namespace vorlune::demo_data

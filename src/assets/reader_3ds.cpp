// The 3DS chunk walk: a checked cursor over the file image, and one function per chunk level.
#include "assets/reader_3ds.h"

#include <bit>
#include <cctype>
#include <cstdlib>

namespace vorlune {

namespace {

ChunkCursor cursor_state{};

}  // namespace

const ChunkCursor& chunk_cursor() {
    return cursor_state;
}

void reset_chunk_cursor(const uint8_t* image, size_t size) {
    if (image == nullptr) size = 0;
    cursor_state = ChunkCursor{image, size, 0, 0, size, 0};
}

namespace {

// Every read goes through here: `bytes` more must fit before the limit and the image's end.
const uint8_t* take(size_t bytes) {
    ChunkCursor& cursor = cursor_state;
    const size_t end = cursor.limit < cursor.size ? cursor.limit : cursor.size;
    if (cursor.offset > end || end - cursor.offset < bytes) {
        cursor.overrun = 1;
        cursor.offset = end;
        return nullptr;
    }
    const uint8_t* at = cursor.image + cursor.offset;
    cursor.offset += bytes;
    return at;
}

}  // namespace

uint16_t read_u16() {
    const uint8_t* p = take(2);
    return p != nullptr ? static_cast<uint16_t>(p[0] | p[1] << 8) : 0;
}

uint32_t read_u32() {
    const uint8_t* p = take(4);
    if (p == nullptr) return 0;
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

float read_f32() {
    return std::bit_cast<float>(read_u32());
}

namespace {

constexpr size_t CHUNK_HEADER_SIZE = 6;
constexpr size_t VERTEX_BYTES = 12;  // x, y, z
constexpr size_t FACE_BYTES = 8;     // three indices and a flag word
constexpr size_t MAPPING_BYTES = 8;  // u, v
constexpr size_t NAME_KEPT = 64;     // characters of an object name that count

struct ChunkHeader {
    uint16_t id;
    size_t end;  // offset just past the chunk
};

// What a walk found: nothing yet, the mesh, or a reason to refuse the file.
enum WalkResult { KEEP_WALKING, MESH_READ, REFUSED };

struct MeshLists {
    RawVertex* vertices;
    uint32_t vertex_count;
    bool has_vertices;
    uint32_t* faces;
    uint32_t face_count;
    bool has_faces;
};

// Reads the header at the cursor of a chunk that must lie whole inside its parent, and limits
// the reads that follow to the chunk. A length below the header's own would walk backwards.
bool read_chunk_header(size_t parent_end, ChunkHeader* chunk) {
    ChunkCursor& cursor = cursor_state;
    const size_t start = cursor.offset;
    cursor.limit = parent_end;
    chunk->id = read_u16();
    const uint32_t length = read_u32();
    if (cursor.overrun || length < CHUNK_HEADER_SIZE || length > parent_end - start) return false;
    chunk->end = start + length;
    cursor.limit = chunk->end;
    return true;
}

// True when `count` elements of `size` bytes lie between the cursor and the chunk's end, which
// also bounds what a count can make us allocate.
bool fits(size_t count, size_t size) {
    return count <= (cursor_state.limit - cursor_state.offset) / size;
}

template <typename T>
T* alloc_array(size_t count) {
    return static_cast<T*>(std::malloc((count > 0 ? count : 1) * sizeof(T)));
}

bool read_vertex_list(MeshLists* lists) {
    const uint32_t count = read_u16();
    if (cursor_state.overrun || !fits(count, VERTEX_BYTES)) return false;
    auto* vertices = alloc_array<RawVertex>(count);
    if (vertices == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const float x = read_f32();
        const float y = read_f32();
        const float z = read_f32();
        // The file's z axis points up; ours is y.
        vertices[i] = RawVertex{x, -z, y, 0.0f, 0.0f};
    }
    std::free(lists->vertices);
    lists->vertices = vertices;
    lists->vertex_count = count;
    lists->has_vertices = true;
    return true;
}

bool read_face_list(MeshLists* lists) {
    const uint32_t count = read_u16();
    if (cursor_state.overrun || !fits(count, FACE_BYTES)) return false;
    auto* faces = alloc_array<uint32_t>(static_cast<size_t>(count) * 3);
    if (faces == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
        faces[i * 3 + 0] = read_u16();
        faces[i * 3 + 1] = read_u16();
        faces[i * 3 + 2] = read_u16();
        read_u16();  // edge visibility flags
    }
    std::free(lists->faces);
    lists->faces = faces;
    lists->face_count = count;
    lists->has_faces = true;
    return true;
}

bool read_mapping(const ChunkHeader& chunk, MeshLists* lists) {
    const uint32_t count = read_u16();
    if (cursor_state.overrun) return false;
    if (!lists->has_vertices || count > lists->vertex_count) {
        cursor_state.offset = chunk.end;
        return true;
    }
    if (!fits(count, MAPPING_BYTES)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const float u = read_f32();
        const float v = read_f32();
        lists->vertices[i].u = -u;
        lists->vertices[i].v = v;
    }
    return true;
}

WalkResult read_triangle_mesh(size_t mesh_end, MeshLists* lists) {
    while (cursor_state.offset < mesh_end) {
        ChunkHeader chunk;
        if (!read_chunk_header(mesh_end, &chunk)) return REFUSED;
        bool ok = true;
        // The lists leave the cursor behind their last element, not at their chunk's end.
        switch (chunk.id) {
            case CHUNK_VERTEX_LIST:
                ok = read_vertex_list(lists);
                break;
            case CHUNK_FACE_LIST:
                ok = read_face_list(lists);
                break;
            case CHUNK_MAPPING:
                ok = read_mapping(chunk, lists);
                break;
            default:
                cursor_state.offset = chunk.end;
                break;
        }
        if (!ok) return REFUSED;
    }
    if (!lists->has_vertices || !lists->has_faces) return REFUSED;
    for (size_t i = 0; i < static_cast<size_t>(lists->face_count) * 3; ++i) {
        if (lists->faces[i] >= lists->vertex_count) return REFUSED;
    }
    return MESH_READ;
}

bool same_name(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int ca = std::tolower(static_cast<unsigned char>(*a));
        const int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

WalkResult read_object(size_t object_end, const char* object_name, MeshLists* lists) {
    char name[NAME_KEPT + 1];
    size_t length = 0;
    for (;;) {
        const uint8_t* c = take(1);
        if (c == nullptr) return REFUSED;  // no NUL before the object's end
        if (*c == 0) break;
        if (length < NAME_KEPT) name[length++] = static_cast<char>(*c);
    }
    name[length] = '\0';
    if (object_name != nullptr && !same_name(name, object_name)) {
        cursor_state.offset = object_end;
        return KEEP_WALKING;
    }
    while (cursor_state.offset < object_end) {
        ChunkHeader chunk;
        if (!read_chunk_header(object_end, &chunk)) return REFUSED;
        if (chunk.id == CHUNK_TRIANGLE_MESH) return read_triangle_mesh(chunk.end, lists);
        cursor_state.offset = chunk.end;
    }
    return KEEP_WALKING;
}

WalkResult read_editor(size_t editor_end, const char* object_name, MeshLists* lists) {
    while (cursor_state.offset < editor_end) {
        ChunkHeader chunk;
        if (!read_chunk_header(editor_end, &chunk)) return REFUSED;
        if (chunk.id == CHUNK_OBJECT) {
            const WalkResult result = read_object(chunk.end, object_name, lists);
            if (result != KEEP_WALKING) return result;
        }
        cursor_state.offset = chunk.end;
    }
    return KEEP_WALKING;
}

}  // namespace

int parse_3ds(const uint8_t* image, size_t size, const char* object_name, RawVertex** vertices,
              uint32_t** faces, uint32_t* vertex_count, uint32_t* face_count) {
    *vertices = nullptr;
    *faces = nullptr;
    *vertex_count = 0;
    *face_count = 0;
    reset_chunk_cursor(image, size);
    ChunkCursor& cursor = cursor_state;

    ChunkHeader main;
    if (!read_chunk_header(cursor.size, &main) || main.id != CHUNK_MAIN) return 0;
    // The main chunk's end taken as its length less a header: its children are walked only up
    // to 6 bytes before its real end, though they may reach that end.
    cursor.main_end = main.end - CHUNK_HEADER_SIZE;
    if (cursor.offset >= cursor.main_end) return 0;

    MeshLists lists{};
    WalkResult result = KEEP_WALKING;
    while (result == KEEP_WALKING && cursor.offset < cursor.main_end) {
        ChunkHeader chunk;
        if (!read_chunk_header(main.end, &chunk)) {
            result = REFUSED;
            break;
        }
        if (chunk.id == CHUNK_EDITOR) result = read_editor(chunk.end, object_name, &lists);
        cursor.offset = chunk.end;
    }
    if (result != MESH_READ) {
        std::free(lists.vertices);
        std::free(lists.faces);
        return 0;
    }
    *vertices = lists.vertices;
    *faces = lists.faces;
    *vertex_count = lists.vertex_count;
    *face_count = lists.face_count;
    return 1;
}

}  // namespace vorlune

// The 3DS chunk walk behind load_3ds_mesh().
//
// A 3DS file is a tree of chunks, each a 16-bit id and a 32-bit length (header included, both
// little-endian) followed by its data and its children. The walk goes main chunk (0x4D4D) ->
// 3D editor (0x3D3D) -> named object (0x4000: a NUL-terminated name, then children) -> triangle
// mesh (0x4100) -> vertex list (0x4110), face list (0x4120) and mapping coordinates (0x4140);
// every other chunk on the way is skipped whole. The first triangle mesh reached decides the
// result.
//
// Kept as the demo's meshes were read, and so as their files expect:
// - the walk of the main chunk's children stops 6 bytes short of its end (its children may
//   still reach that end);
// - after a list the walk goes on right behind its last element, so chunks nested in a list
//   (material and smoothing groups in a face list) are met as siblings and skipped;
// - a mapping list that comes before the vertex list, or is longer than it, is skipped.
//
// The file is untrusted: a chunk shorter than its header or running past its parent, a count
// running past its chunk, a name without its NUL, or a face index not below the vertex count
// refuses the file, so nothing can make the reader read outside the image or allocate more than
// the image could hold.
//
// State: one module-level cursor every read goes through (chunk_cursor() shows it); parse_3ds()
// sets it afresh, so one image is parsed at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlune {

// The chunks the walk looks into.
inline constexpr uint16_t CHUNK_MAIN = 0x4D4D;
inline constexpr uint16_t CHUNK_EDITOR = 0x3D3D;
inline constexpr uint16_t CHUNK_OBJECT = 0x4000;
inline constexpr uint16_t CHUNK_TRIANGLE_MESH = 0x4100;
inline constexpr uint16_t CHUNK_VERTEX_LIST = 0x4110;
inline constexpr uint16_t CHUNK_FACE_LIST = 0x4120;
inline constexpr uint16_t CHUNK_MAPPING = 0x4140;

struct RawVertex {
    float x, y, z;  // already mapped to (x, -z, y) of the file's
    float u, v;     // already mapped to (-u, v); 0 where no mapping list covers the vertex
};

struct ChunkCursor {
    const uint8_t* image;  // the file image being parsed
    size_t size;           // its length
    size_t offset;         // the next byte to read
    size_t main_end;       // where the walk of the main chunk's children stops
    size_t limit;          // reads end here: the end of the chunk being read
    int overrun;           // set when a read would have crossed `limit`; the parse then fails
};

const ChunkCursor& chunk_cursor();

// Points the cursor at the start of an image, reads limited to its end.
void reset_chunk_cursor(const uint8_t* image, size_t size);

// The little-endian value at the cursor, which moves past it. A read that would cross the
// limit reads 0, sets `overrun` and leaves the cursor at the limit.
uint16_t read_u16();
uint32_t read_u32();
float read_f32();

// Walks `size` bytes of a 3DS image. On success returns 1 with malloc'ed arrays of
// vertex_count vertices and face_count triangles (three indices each) that belong to the
// caller; on failure returns 0 with both arrays null and both counts 0.
int parse_3ds(const uint8_t* image, size_t size, const char* object_name, RawVertex** vertices,
              uint32_t** faces, uint32_t* vertex_count, uint32_t* face_count);

}  // namespace vorlune

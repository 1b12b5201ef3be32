// Builders of small TGA images and 3DS files in memory, so that a test's input is a few lines
// that say what it holds:
//
//   auto tga = build_tga({.width = 3, .height = 2, .pixels = {...}});
//   auto file = build_3ds({object("Box", {triangle_mesh({vertex_list({{1, 2, 3}}),
//                                                        face_list({{0, 0, 0}})})})});
//
// Chunks are written with their true lengths unless a test asks for another, which is how the
// hostile files are made.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlune::testing {

using Bytes = std::vector<uint8_t>;

inline void put_u8(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
}
inline void put_u16(Bytes& out, uint32_t value) {
    put_u8(out, value);
    put_u8(out, value >> 8);
}
inline void put_u32(Bytes& out, uint32_t value) {
    put_u16(out, value);
    put_u16(out, value >> 16);
}
inline void put_f32(Bytes& out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(out, bits);
}

// ---------------------------------------------------------------------------------------------
// TGA

struct TgaDescription {
    uint16_t width = 1;
    uint16_t height = 1;
    uint8_t bits_per_pixel = 24;
    uint8_t image_type = 2;  // uncompressed true-colour
    std::string id = {};     // the image ID field
    uint8_t colour_map_type = 0;
    uint16_t colour_map_length = 0;
    uint8_t colour_map_entry_bits = 0;  // the map's bytes are written as 0xEE
    uint8_t descriptor = 0;
    // The stored pixel bytes; when empty, width * height pixels of a pattern that differs from
    // pixel to pixel and byte to byte.
    Bytes pixels = {};
};

inline Bytes build_tga(const TgaDescription& d) {
    Bytes out;
    put_u8(out, static_cast<uint32_t>(d.id.size()));
    put_u8(out, d.colour_map_type);
    put_u8(out, d.image_type);
    put_u16(out, 0);  // first colour-map entry
    put_u16(out, d.colour_map_length);
    put_u8(out, d.colour_map_entry_bits);
    put_u16(out, 0);  // x-origin
    put_u16(out, 0);  // y-origin
    put_u16(out, d.width);
    put_u16(out, d.height);
    put_u8(out, d.bits_per_pixel);
    put_u8(out, d.descriptor);
    out.insert(out.end(), d.id.begin(), d.id.end());
    out.insert(out.end(), size_t{d.colour_map_length} * ((d.colour_map_entry_bits + 7) / 8), 0xEE);
    if (!d.pixels.empty()) {
        out.insert(out.end(), d.pixels.begin(), d.pixels.end());
    } else {
        const size_t bytes = size_t{d.width} * d.height * ((d.bits_per_pixel + 7) / 8);
        for (size_t i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(i * 7 + 1));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// 3DS

struct Chunk3ds {
    uint16_t id = 0;
    Bytes data;                      // right after the header
    std::vector<Chunk3ds> children;  // after the data
    std::optional<uint32_t> length;  // written instead of the true length
};

inline Bytes bytes_of(const Chunk3ds& chunk) {
    Bytes body = chunk.data;
    for (const Chunk3ds& child : chunk.children) {
        const Bytes more = bytes_of(child);
        body.insert(body.end(), more.begin(), more.end());
    }
    Bytes out;
    put_u16(out, chunk.id);
    put_u32(out, chunk.length.value_or(static_cast<uint32_t>(body.size() + 6)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Chunk3ds chunk(uint16_t id, Bytes data = {}, std::vector<Chunk3ds> children = {}) {
    return Chunk3ds{id, std::move(data), std::move(children), std::nullopt};
}

inline Chunk3ds with_length(Chunk3ds c, uint32_t length) {
    c.length = length;
    return c;
}

inline Chunk3ds object(const std::string& name, std::vector<Chunk3ds> children) {
    Bytes data(name.begin(), name.end());
    data.push_back(0);
    return chunk(0x4000, std::move(data), std::move(children));
}

inline Chunk3ds triangle_mesh(std::vector<Chunk3ds> children) {
    return chunk(0x4100, {}, std::move(children));
}

// A list's nested chunks follow its elements inside it, as tools write material and smoothing
// groups inside the face list.
inline Chunk3ds vertex_list(const std::vector<std::array<float, 3>>& vertices,
                            std::vector<Chunk3ds> nested = {}) {
    Bytes data;
    put_u16(data, static_cast<uint32_t>(vertices.size()));
    for (const auto& v : vertices) {
        for (float f : v)
            put_f32(data, f);
    }
    return chunk(0x4110, std::move(data), std::move(nested));
}

inline Chunk3ds face_list(const std::vector<std::array<uint16_t, 3>>& faces,
                          std::vector<Chunk3ds> nested = {}) {
    Bytes data;
    put_u16(data, static_cast<uint32_t>(faces.size()));
    for (const auto& f : faces) {
        for (uint16_t index : f)
            put_u16(data, index);
        put_u16(data, 7);  // edge flags
    }
    return chunk(0x4120, std::move(data), std::move(nested));
}

inline Chunk3ds mapping_list(const std::vector<std::array<float, 2>>& coords) {
    Bytes data;
    put_u16(data, static_cast<uint32_t>(coords.size()));
    for (const auto& c : coords) {
        put_f32(data, c[0]);
        put_f32(data, c[1]);
    }
    return chunk(0x4140, std::move(data));
}

// A face list's material group (name, count, faces) and smoothing groups (one word per face).
inline Chunk3ds material_group(const std::string& name, const std::vector<uint16_t>& faces) {
    Bytes data(name.begin(), name.end());
    data.push_back(0);
    put_u16(data, static_cast<uint32_t>(faces.size()));
    for (uint16_t f : faces)
        put_u16(data, f);
    return chunk(0x4130, std::move(data));
}

inline Chunk3ds smoothing_groups(size_t face_count) {
    Bytes data;
    for (size_t i = 0; i < face_count; ++i)
        put_u32(data, 1);
    return chunk(0x4150, std::move(data));
}

// A main chunk as tools write it: a version chunk, then the 3D editor chunk with these children.
inline Chunk3ds main_chunk(std::vector<Chunk3ds> editor_children) {
    Bytes version;
    put_u32(version, 3);
    return chunk(
        0x4D4D, {},
        {chunk(0x0002, std::move(version)), chunk(0x3D3D, {}, std::move(editor_children))});
}

inline Bytes build_3ds(std::vector<Chunk3ds> editor_children) {
    return bytes_of(main_chunk(std::move(editor_children)));
}

// The smallest complete mesh object: one triangle over three vertices.
inline Chunk3ds one_triangle_object(const std::string& name = "Tri") {
    return object(
        name,
        {triangle_mesh({vertex_list({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), face_list({{0, 1, 2}})})});
}

}  // namespace vorlune::testing

// Everything the demo reads from its working folder, made by code: the archive "demo.rar"
// with its 13 pictures, the 11 loose mesh files and the music "demo.mp3". The same build always
// writes the same bytes: no clock, no unseeded randomness, a fixed member time in the archive.
//
// Use: open the fonts (text.h), then write_demo_data(); or make the parts one by one with the
// functions below (the tests do).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/writer/archive_writer.h"
#include "scenes/asset_table.h"
#include "text.h"

namespace vorlune::demo_data {

// The archive's members in the order the loading scene extracts them.
inline constexpr int PICTURE_COUNT = 13;
inline constexpr const char* const (&PICTURE_NAMES)[PICTURE_COUNT] = ARCHIVE_MEMBERS;

// The loose mesh files (the loading scene reads 13 meshes from them: the body three times).
inline constexpr int MESH_COUNT = 11;
inline constexpr const char* const (&MESH_NAMES)[MESH_COUNT] = MESH_FILES;

// The moment that the machine's zone shows as 2025-01-01 12:00:00: the archive writer stores
// local DOS time, so every member carries that date and time wherever the tool runs.
int64_t member_time();

// The TGA file of picture `index` (of PICTURE_NAMES).
std::vector<uint8_t> make_picture(int index, const Fonts& fonts);

// The 3DS file of mesh `index` (of MESH_NAMES); empty with a reason on failure.
std::vector<uint8_t> make_mesh(int index, std::string* error);

// Every picture's TGA file, in PICTURE_NAMES order.
std::vector<std::vector<uint8_t>> make_pictures(const Fonts& fonts);

// How "demo.rar" is packed: the best level, the audio mode off, solid or not.
PackOptions archive_options(bool solid);

// The archive of the pictures (in PICTURE_NAMES order). False with a message on failure.
bool pack_pictures(const std::vector<std::vector<uint8_t>>& pictures, const PackOptions& options,
                   std::vector<uint8_t>* archive, std::string* error);

struct DataOptions {
    double music_seconds = 0;  // 0: the whole tune
    bool solid = false;        // one solid stream for all pictures
};

// Writes "demo.rar", the meshes and "demo.mp3" into `dir` (which must exist), each file in
// full or not at all. False with a message on the first failure.
bool write_demo_data(const char* dir, const Fonts& fonts, const DataOptions& options,
                     std::string* error);

}  // namespace vorlune::demo_data

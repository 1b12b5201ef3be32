// A small stand-in for the demo's working folder, for tests that load or play the presentation:
// "demo.rar" with the 13 TGA members (small images, each a colour of its own), the 13 3DS files
// (small shapes with texture coordinates) and, where lame is there, a short "demo.mp3".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlune::testing {

struct DemoFolderOptions {
    std::vector<std::string> leave_out;  // members or files that are not written
    std::vector<std::string> damage;     // members stored with a wrong byte, files as garbage
    std::vector<std::string> refuse;     // members written as a TGA type the loader refuses
    bool music = false;                  // also a quarter-second "demo.mp3"
};

// The members of "demo.rar" in loading order, and the mesh files.
extern const std::vector<std::string> DEMO_MEMBERS;
extern const std::vector<std::string> DEMO_MESH_FILES;

// The colour (red, green, blue) of the image stored as member i of DEMO_MEMBERS.
struct Rgb {
    uint8_t r, g, b;
};
Rgb demo_member_colour(size_t i);

// Writes the folder's files into `dir` (which must exist). False when anything fails.
bool write_demo_folder(const std::string& dir, const DemoFolderOptions& options = {});

}  // namespace vorlune::testing

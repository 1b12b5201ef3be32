#include "support/demo_folder.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "archive/writer/archive_writer.h"
#include "scenes/asset_table.h"
#include "support/asset_builders.h"
#include "support/headless_test.h"

namespace vorlune::testing {

// Filled during static initialization, so initializers in other source files must not read these
// lists. Their order matters: the index picks the colour or the shape.
const std::vector<std::string> DEMO_MEMBERS(std::begin(ARCHIVE_MEMBERS), std::end(ARCHIVE_MEMBERS));
const std::vector<std::string> DEMO_MESH_FILES(std::begin(MESH_FILES), std::end(MESH_FILES));

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// 16 x 16 pixels of the member's colour, blue-green-red as TGA stores them.
Bytes member_image(size_t i, bool refused) {
    const Rgb c = demo_member_colour(i);
    Bytes pixels;
    for (int p = 0; p < 16 * 16; ++p) {
        pixels.push_back(c.b);
        pixels.push_back(c.g);
        pixels.push_back(c.r);
    }
    // The pixel bytes passed in are the same either way; only the header's type changes, from 2
    // (uncompressed true-colour) to 10 (run-length true-colour).
    return build_tga({.width = 16,
                      .height = 16,
                      .bits_per_pixel = 24,
                      .image_type = static_cast<uint8_t>(refused ? 10 : 2),
                      .pixels = pixels});
}

// An octahedron of radius 1000 around the origin, the deformed mesh's stand-in.
Bytes body_file() {
    const float r = 1000;
    // Each face joins one x, one y and one z vertex, wound counter-clockwise seen from outside.
    // The mapping list pairs with the vertices by position.
    return build_3ds({object(
        "Body",
        {triangle_mesh(
            {vertex_list({{r, 0, 0}, {-r, 0, 0}, {0, r, 0}, {0, -r, 0}, {0, 0, r}, {0, 0, -r}}),
             face_list({{0, 2, 4},
                        {2, 1, 4},
                        {1, 3, 4},
                        {3, 0, 4},
                        {2, 0, 5},
                        {1, 2, 5},
                        {3, 1, 5},
                        {0, 3, 5}}),
             mapping_list({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5f, 0}, {0, 0.5f}})})})});
}

// A square of side 2 * half facing the origin from `distance` along one axis, the greetings'
// stand-in for a panel or a cube face.
Bytes square_file(float half, float distance, int axis) {
    std::vector<std::array<float, 3>> corners;
    const float offsets[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    for (const auto& o : offsets) {
        std::array<float, 3> v{};
        // The two remaining axes follow in cyclic order: with axis 2, distance -20 and half 30,
        // the first corner is (-30, -30, -20).
        v[axis] = distance;
        v[(axis + 1) % 3] = o[0];
        v[(axis + 2) % 3] = o[1];
        corners.push_back(v);
    }
    return build_3ds(
        {object("Square", {triangle_mesh({vertex_list(corners), face_list({{0, 1, 2}, {0, 2, 3}}),
                                          mapping_list({{0, 0}, {-1, 0}, {-1, 1}, {0, 1}})})})});
}

}  // namespace

Rgb demo_member_colour(size_t i) {
    // Red rises and green falls with i, so neighbouring members never share a colour. Member 12
    // gets red 220 and green 44; from i = 15 on red would pass 255 and wrap.
    return Rgb{static_cast<uint8_t>(40 + 15 * i), static_cast<uint8_t>(200 - 13 * i),
               static_cast<uint8_t>(i % 2 ? 220 : 90)};
}

bool write_demo_folder(const std::string& dir, const DemoFolderOptions& options) {
    std::vector<Bytes> images;
    std::vector<PackBuffer> members;
    images.reserve(DEMO_MEMBERS.size());
    for (size_t i = 0; i < DEMO_MEMBERS.size(); ++i) {
        const std::string& name = DEMO_MEMBERS[i];
        // Built even for a member that is left out, so that images[i] still belongs to
        // DEMO_MEMBERS[i] in the damage loop below.
        images.push_back(member_image(i, listed(options.refuse, name)));
        if (listed(options.leave_out, name)) continue;
        PackBuffer member;
        member.name = name;
        // A pointer into `images`, which therefore has to stay alive and unchanged until packing
        // is done.
        member.data = images.back().data();
        member.size = images.back().size();
        members.push_back(member);
    }
    PackOptions pack;
    pack.method = 0;  // stored, so that a member's bytes can be found and damaged
    std::vector<uint8_t> archive;
    if (pack_to_memory(members.data(), members.size(), pack, &archive, nullptr) != PackError::NONE)
        return false;
    for (size_t i = 0; i < DEMO_MEMBERS.size(); ++i) {
        if (!listed(options.damage, DEMO_MEMBERS[i])) continue;
        const Bytes& image = images[i];
        // Flips bits in the image's last byte and leaves everything else in the archive, sizes and
        // checksums included, as packed. A member named in both `leave_out` and `damage` is not
        // found here, and the call returns false.
        auto at = std::search(archive.begin(), archive.end(), image.begin(), image.end());
        if (at == archive.end()) return false;
        *(at + static_cast<std::ptrdiff_t>(image.size()) - 1) ^= 0x55;
    }
    if (!write_whole_file(dir + "/demo.rar", archive)) return false;

    for (size_t i = 0; i < DEMO_MESH_FILES.size(); ++i) {
        const std::string& name = DEMO_MESH_FILES[i];
        if (listed(options.leave_out, name)) continue;
        Bytes file;
        // Damage goes before shape: whatever the index, the file becomes 100 equal bytes instead
        // of a mesh.
        if (listed(options.damage, name)) {
            file.assign(100, 0x33);
        } else if (i == 0) {
            file = body_file();
        } else if (i <= 4) {
            // Files 1 to 4 sit at distances -30, -20, -10 and 0, along axes 1, 2, 0 and 1.
            file = square_file(30, -40.0f + 10 * static_cast<float>(i), static_cast<int>(i % 3));
        } else {
            const int face = static_cast<int>(i) - 5;
            file = square_file(300, face % 2 ? 300 : -300, face / 2);
        }
        if (!write_whole_file(dir + "/" + name, file)) return false;
    }
    if (options.music && !listed(options.leave_out, "demo.mp3")) {
        const std::string mp3 = make_scratch_mp3("demo.mp3", 0.25);
        // An empty path means no encoder or a failed run, which does not count as an error here.
        // When `dir` is the scratch folder itself, the file is already in place and needs no copy.
        if (!mp3.empty() && mp3 != dir + "/demo.mp3") {
            if (!write_whole_file(dir + "/demo.mp3", read_whole_file(mp3))) return false;
        }
    }
    return true;
}

}  // namespace vorlune::testing

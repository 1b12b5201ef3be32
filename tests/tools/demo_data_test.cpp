// make_demo_data's output, loaded the way the loading scene loads it: every member of
// "demo.rar" through extract_file and texture_from_tga, every mesh through load_3ds_mesh and
// compute_vertex_normals, the music through the platform's MP3 decoder. The tool runs twice
// for all the tests here, and must write the same bytes both times.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "archive/archive_reader.h"
#include "assets/mesh.h"
#include "assets/mesh_draw.h"
#include "assets/texture.h"
#include "demo_data.h"
#include "platform/common/backend.h"
#include "support/headless_test.h"

namespace vorlune::demo_data {
namespace {

namespace fs = std::filesystem;

constexpr double DEG = 3.14159265358979323846 / 180;

// Every file the demo reads.
std::vector<std::string> demo_files() {
    // The pictures are not listed, since they are stored inside demo.rar. The first test compares
    // this list with the whole output folder, so a file added to the tool's output has to be added
    // here too.
    std::vector<std::string> files{"demo.rar", "demo.mp3"};
    files.insert(files.end(), MESH_NAMES, MESH_NAMES + MESH_COUNT);
    return files;
}

// The bytes are kept beside the parsed image, so a pixel pointer into them stays good as long as
// the Picture. Moving a Picture keeps the vector's storage in place; copying it would not.
struct Picture {
    std::vector<uint8_t> file;
    TgaImage image{};
    // The colour at texture coordinates (s, t) as the linear filter takes it, edges clamped.
    std::array<float, 3> sample(float s, float t) const {
        // Texel centres lie at half steps, hence the 0.5: with a width of 256, s = 0.5 gives fx =
        // 127.5, an equal mix of texels 127 and 128, and s = 0.5 / 256 gives fx = 0, texel 0
        // alone.
        const float fx = s * static_cast<float>(image.width) - 0.5f;
        const float fy = t * static_cast<float>(image.height) - 0.5f;
        // floor, not a plain cast: s = 0 gives fx = -0.5, which has to become -1. A cast would
        // round it to 0 and the weights below would leave the range 0 to 1.
        const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        std::array<float, 3> colour{0, 0, 0};
        // Bit 0 of k picks the left or right column and bit 1 the upper or lower row, so k = 2 is
        // (x0, y0 + 1).
        for (int k = 0; k < 4; ++k) {
            const int x = std::clamp(x0 + (k & 1), 0, static_cast<int>(image.width) - 1);
            const int y = std::clamp(y0 + (k >> 1), 0, static_cast<int>(image.height) - 1);
            // The weights come from the unclamped x0 and y0, so the four add up to 1 even where
            // clamping makes two of the texels the same one.
            const float weight =
                ((k & 1) != 0 ? fx - static_cast<float>(x0) : 1 - (fx - static_cast<float>(x0))) *
                ((k >> 1) != 0 ? fy - static_cast<float>(y0) : 1 - (fy - static_cast<float>(y0)));
            const uint8_t* p = image.pixels + (static_cast<size_t>(y) * image.width + x) *
                                                  (image.bits_per_pixel / 8);
            // TGA stores blue, green, red; reading 2 - c puts red first. The result keeps the byte
            // scale of 0 to 255.
            for (int c = 0; c < 3; ++c)
                colour[c] += weight * p[2 - c];
        }
        return colour;
    }
};

// Lets a test leave early through a failed ASSERT without leaking the mesh.
struct MeshDeleter {
    void operator()(Mesh* mesh) const { mesh_free(mesh); }
};
using MeshPtr = std::unique_ptr<Mesh, MeshDeleter>;

// Shares one pair of tool runs among the tests through static members: the suite's set-up fills
// root and codes, and SetUp stops each test if either run failed. The tests read the first run;
// the second serves only for the byte comparison.
class DemoData : public testing::HeadlessGlTest {
  protected:
    // Under CTest the two runs are made once for every test (VORLUNE_DEMO_DATA_RUNS names
    // them); run by hand, the program makes its own.
    static void SetUpTestSuite() {
        const char* runs = std::getenv("VORLUNE_DEMO_DATA_RUNS");
        // An empty value counts as not set.
        if (runs != nullptr && *runs != '\0') {
            root = runs;
            // The exit codes of these runs are not known here. write_demo_data writes demo.mp3
            // last and renames it into place only when complete, so its presence stands for a run
            // that reached its end.
            for (const char* run : {"first", "second"})
                codes.push_back(fs::exists(root / run / "demo.mp3") ? 0 : -1);
            // owned stays false on this path, so TearDownTestSuite leaves the folder to whoever
            // made it.
            return;
        }
        // The process id keeps two copies of this program running at once out of each other's
        // folder.
        root = fs::temp_directory_path() / ("vorlune-demo-data-" + std::to_string(::getpid()));
        owned = true;
        // An earlier process may have had the same id, and files it left behind would fail the
        // check that nothing else was written.
        fs::remove_all(root);
        for (const char* run : {"first", "second"}) {
            fs::create_directories(root / run);
            // The command goes through the shell; the quotes keep a path with spaces in one piece.
            const std::string command =
                std::string("'") + VORLUNE_MAKE_DEMO_DATA + "' '" + (root / run).string() + "'";
            codes.push_back(std::system(command.c_str()));
        }
    }
    static void TearDownTestSuite() {
        if (owned) fs::remove_all(root);
    }

    void SetUp() override {
        testing::HeadlessGlTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so a failed tool run is
        // reported as such and not as a string of missing files.
        ASSERT_EQ(codes, (std::vector<int>{0, 0})) << "make_demo_data failed";
    }

    static std::string path(const std::string& name) { return (root / "first" / name).string(); }

    // Returns a Picture with an empty file when the member cannot be extracted. ASSERT cannot be
    // used in a function that returns a value, so callers check file.empty() before they go on.
    static Picture extract(const char* member) {
        uint8_t* buffer = nullptr;
        int32_t size = 0;
        Picture picture;
        EXPECT_EQ(extract_file(&buffer, &size, member, path("demo.rar").c_str(), nullptr), 1)
            << member;
        if (buffer == nullptr) return picture;
        // Copied first, because the buffer is ours to free and the image must be parsed from bytes
        // that outlive this call.
        picture.file.assign(buffer, buffer + size);
        std::free(buffer);
        EXPECT_EQ(read_tga_image(picture.file.data(), picture.file.size(), &picture.image), 1)
            << member;
        return picture;
    }

    // Gives null after a recorded failure, so each caller asserts on the result before using it.
    // The normals that the body's test reads are computed here.
    static MeshPtr load(const char* name) {
        MeshPtr mesh(load_3ds_mesh(path(name).c_str(), nullptr));
        EXPECT_NE(mesh, nullptr) << name;
        if (mesh != nullptr) compute_vertex_normals(mesh.get());
        return mesh;
    }

    static inline fs::path root;
    static inline bool owned = false;
    // One entry for each run, first then second; 0 means success.
    static inline std::vector<int> codes;
};

float length(const float* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// A position rounded to a thousandth, so that the same corner in two meshes compares equal.
std::tuple<long, long, long> key(const float* p) {
    // For example 299.9996 and 300.0004 both give 300000. Rounding to integers also makes -0.0 and
    // 0.0 the same key, and the tuple's order lets it serve in a std::map.
    return {std::lround(p[0] * 1000), std::lround(p[1] * 1000), std::lround(p[2] * 1000)};
}

TEST_F(DemoData, TwoRunsWriteTheSameFilesAndNothingElse) {
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(root / "first"))
        written.insert(entry.path().filename().string());
    const std::vector<std::string> files = demo_files();
    // Comparing whole sets finds a missing file as well as an extra one, such as a .part file that
    // write_file failed to rename.
    EXPECT_EQ(written, std::set<std::string>(files.begin(), files.end()));
    for (const std::string& name : files) {
        const auto first = testing::read_whole_file((root / "first" / name).string());
        const auto second = testing::read_whole_file((root / "second" / name).string());
        // Two empty files would pass the comparison below.
        EXPECT_FALSE(first.empty()) << name;
        EXPECT_TRUE(first == second) << name << " differs between two runs";
    }
}

TEST_F(DemoData, EveryMemberIsAGl11TextureUnderItsOwnNameAndTime) {
    // As the loading scene makes them: 46 textures from 13 extractions.
    const int textures_made[PICTURE_COUNT] = {1, 2, 33, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // A set, so the final count reaches 46 (1 + 2 + 33 and ten times 1) only if no two textures
    // share a name.
    std::set<uint32_t> names;
    for (int i = 0; i < PICTURE_COUNT; ++i) {
        SCOPED_TRACE(PICTURE_NAMES[i]);
        const Picture picture = extract(PICTURE_NAMES[i]);
        ASSERT_FALSE(picture.file.empty());
        EXPECT_EQ(picture.file[0], 0);  // no ID field
        EXPECT_EQ(picture.file[1], 0);  // no colour map
        EXPECT_EQ(picture.file[2], 2);  // uncompressed true colour
        for (uint32_t side : {picture.image.width, picture.image.height}) {
            // A power of two has a single bit set, so side & (side - 1) is 0: 256 & 255 gives 0,
            // while 320 & 319 gives 256. OpenGL 1.1 takes no other sizes.
            EXPECT_TRUE(side >= 64 && side <= 1024 && (side & (side - 1)) == 0) << side;
        }
        for (int k = 0; k < textures_made[i]; ++k) {
            Texture* texture = texture_from_tga(picture.file.data(), picture.file.size());
            ASSERT_NE(texture, nullptr);
            names.insert(texture->name);
            GLint width = 0, height = 0;
            // This asks about the texture bound at the moment, so it relies on texture_from_tga
            // leaving its new texture bound.
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
            EXPECT_EQ(static_cast<uint32_t>(width), picture.image.width);
            EXPECT_EQ(static_cast<uint32_t>(height), picture.image.height);
            // Frees the struct only. No GL texture is deleted in this loop, so GL cannot hand out
            // a name a second time and upset the count.
            std::free(texture);
        }
    }
    EXPECT_EQ(names.size(), 46u);
    const Picture recurse = extract("recurse.tga");
    EXPECT_EQ(recurse.image.width, 256u);
    EXPECT_EQ(recurse.image.height, 256u);

    // The stored names use the archive's backslash, and every member has the same time.
    auto reader = std::make_unique<ArchiveReader>();
    ASSERT_EQ(open_archive(*reader, path("demo.rar").c_str()), ArchiveError::NONE);
    ArchiveError error = ArchiveError::NONE;
    std::vector<std::string> stored;
    std::set<uint32_t> times;
    // The loop ends on any result but 1, at the archive's end or at a failure; error, checked
    // after closing, tells the two apart.
    while (next_member(*reader, &error) == 1) {
        stored.push_back(reader->header_name);
        times.insert(reader->file_header.file_time);
        skip_member(*reader);
    }
    close_archive(*reader);
    EXPECT_EQ(error, ArchiveError::NONE);
    ASSERT_EQ(stored.size(), static_cast<size_t>(PICTURE_COUNT));
    EXPECT_EQ(stored[3], "cubemap\\out.tga");
    // The DOS date and time: years since 1980 from bit 25 (2025 gives 45), month from bit 21, day
    // from bit 16, hour from bit 11, with minutes and seconds zero. It has to change together with
    // member_time.
    const uint32_t noon_2025_01_01 = (45u << 25) | (1u << 21) | (1u << 16) | (12u << 11);
    EXPECT_EQ(times, std::set<uint32_t>{noon_2025_01_01});
}

TEST_F(DemoData, TheBodyIsOneSmoothClosedSheetSizedForItsScene) {
    const MeshPtr body = load("sekskantmed.3ds");
    ASSERT_NE(body, nullptr);
    EXPECT_GE(body->vertex_count, 2000u);
    EXPECT_LE(body->vertex_count, 30000u);
    float low[3] = {1e9f, 1e9f, 1e9f}, high[3] = {-1e9f, -1e9f, -1e9f};
    float nearest = 1e9f, farthest = 0;
    for (uint32_t i = 0; i < body->vertex_count; ++i) {
        const float* p = &body->positions[i * 3];
        const float* n = &body->normals[i * 3];
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
        nearest = std::min(nearest, length(p));
        farthest = std::max(farthest, length(p));
        // Smooth and facing out: the breathing moves vertices along these lines, and culling
        // keeps the side the normals face.
        const float outward = (p[0] * n[0] + p[1] * n[1] + p[2] * n[2]) / length(p);
        // For normals of unit length this is the cosine of the angle between the normal and the
        // line from the centre; 0.3 allows about 72 degrees.
        EXPECT_GT(outward, 0.3f) << "vertex " << i;
    }
    // low + high is twice the distance of the box's middle from the origin, so 10 allows the body
    // to sit 5 units off centre.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(low[k] + high[k], 0, 10) << "axis " << k;
    // Both texture coordinates of every vertex go into one range here, u and v together.
    const auto [u_low, u_high] =
        std::minmax_element(body->tex_coords, body->tex_coords + body->vertex_count * 2);
    EXPECT_GE(*u_low, 0);
    EXPECT_LE(*u_high, 1);
    EXPECT_GT(*u_high - *u_low, 0.5f) << "no texture coordinates";
    EXPECT_GE(farthest, 900);
    EXPECT_LE(farthest, 1100);
    EXPECT_GE(nearest, 0.5f * farthest);
    // Seen from 3470 with a field of view of 65 degrees: about half the screen's height.
    const double share = farthest / (3470 * std::tan(32.5 * DEG));
    EXPECT_GT(share, 0.35);
    EXPECT_LT(share, 0.65);

    // Closed, with shared vertices and one winding: every edge is met once in each direction.
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    // A triangle a, b, c adds a-b, b-c and c-a. A neighbour with the same winding runs along the
    // shared edge the other way, so a count of 2 means a flipped or surplus triangle, and a
    // missing reverse means a hole.
    for (uint32_t f = 0; f < body->face_count; ++f) {
        for (int k = 0; k < 3; ++k)
            ++directed[{body->faces[f * 3 + k], body->faces[f * 3 + (k + 1) % 3]}];
    }
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u)
            << "open edge " << edge.first << "-" << edge.second;
    }
}

TEST_F(DemoData, TheSkyBoxIsClosedAndSeamlessAndHoldsTheGreetingsCamera) {
    static const char* const FACES[6] = {"cube0.3ds", "cube1.3ds", "cube2.3ds",
                                         "cube3.3ds", "cube4.3ds", "cube5.3ds"};
    // For each position, the colour shown there by every vertex that lies on it. The six meshes
    // have separate vertex lists, so positions, not indices, link them.
    std::map<std::tuple<long, long, long>, std::vector<std::array<float, 3>>> corners;
    std::map<std::pair<std::tuple<long, long, long>, std::tuple<long, long, long>>, int> edges;
    float half_size = 0;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(FACES[i]);
        const MeshPtr face = load(FACES[i]);
        ASSERT_NE(face, nullptr);
        // The pictures of the sky start at index 3, in the same order as the six meshes;
        // demo_data.cpp relies on the same place in the list.
        const Picture picture = extract(PICTURE_NAMES[3 + i]);
        ASSERT_FALSE(picture.file.empty());
        EXPECT_GT(face->face_count, 2u) << "not subdivided";
        // Coordinates half a texel inside 0..1: the clamped t never blends in the border.
        const float inset = 0.5f / static_cast<float>(picture.image.width);
        for (uint32_t v = 0; v < face->vertex_count * 2; ++v) {
            EXPECT_GE(face->tex_coords[v], inset - 1e-6f);
            EXPECT_LE(face->tex_coords[v], 1 - inset + 1e-6f);
        }
        for (uint32_t v = 0; v < face->vertex_count; ++v) {
            const float* p = &face->positions[v * 3];
            // The largest coordinate on any axis, which is half the side for a cube centred on the
            // origin.
            half_size = std::max({half_size, std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
            corners[key(p)].push_back(
                picture.sample(face->tex_coords[v * 2], face->tex_coords[v * 2 + 1]));
        }
        for (uint32_t f = 0; f < face->face_count; ++f) {
            for (int k = 0; k < 3; ++k) {
                auto a = key(&face->positions[face->faces[f * 3 + k] * 3]);
                auto b = key(&face->positions[face->faces[f * 3 + (k + 1) % 3] * 3]);
                // Ordering the two ends gives the edge one key, whichever way a triangle runs
                // along it.
                ++edges[{std::min(a, b), std::max(a, b)}];
            }
        }
    }
    // The camera stands 100 from the centre and sees 2512 far: inside, and the far corners too.
    EXPECT_GE(half_size, 300);
    // A cube's corner is sqrt(3) half sides from its centre, and the camera may stand 100 on the
    // other side. The bound is reached at a half side of about 1392.
    EXPECT_LT(half_size * std::sqrt(3.0f) + 100, 2512);
    // Two triangles on every edge, within a face and across the joints between faces.
    for (const auto& [edge, count] : edges)
        EXPECT_EQ(count, 2) << "the cube is open along an edge";
    // Where faces meet, each shows the colour the other shows there.
    int shared = 0;
    for (const auto& [corner, colours] : corners) {
        // A position held by one vertex has nothing to be compared with.
        if (colours.size() < 2) continue;
        ++shared;
        for (const auto& colour : colours)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(colour[c], colours[0][c], 2.5f) << "a seam at a corner of the sky";
    }
    // Keeps the colour check from passing because nothing was compared. On faces divided into n by
    // n cells, 12 * (n - 1) + 8 positions are shared: 92 for 8 cells, which is too few, and 104
    // for 9.
    EXPECT_GT(shared, 12 * 8);
}

TEST_F(DemoData, TheGreetingPanelsStayInFrontOfTheCameraAsTheyTurn) {
    // The camera stands at (0, 0, 100) looking at the origin with a field of view from 35 to
    // 125 degrees, and the panels turn about the origin every way.
    std::vector<std::array<float, 3>> centres;
    for (const char* name : {"greet0.3ds", "greet1.3ds", "greet2.3ds", "greet3.3ds"}) {
        SCOPED_TRACE(name);
        const MeshPtr panel = load(name);
        ASSERT_NE(panel, nullptr);
        std::array<float, 3> centre{0, 0, 0};
        float farthest = 0;
        for (uint32_t v = 0; v < panel->vertex_count; ++v) {
            const float* p = &panel->positions[v * 3];
            // Turning about the origin keeps a point's distance from it, so the farthest vertex
            // bounds the panel in every position.
            farthest = std::max(farthest, length(p));
            for (int k = 0; k < 3; ++k)
                centre[k] += p[k] / static_cast<float>(panel->vertex_count);
        }
        const auto [s_low, s_high] =
            std::minmax_element(panel->tex_coords, panel->tex_coords + panel->vertex_count * 2);
        EXPECT_LT(*s_low, 0.01f);
        EXPECT_GT(*s_high, 0.99f);
        // Always in front of the near plane and inside the widest view ...
        EXPECT_LT(farthest, 99);
        // Seen from 100 away, a point turning at radius r strays at most asin(r / 100) from the
        // view's axis. Half of 125 degrees allows r up to about 88.7, and half of 35 degrees
        // allows the middle about 30. Above 100 asin gives NaN, which fails the comparison too.
        EXPECT_LT(std::asin(farthest / 100), 62.5 * DEG);
        // ... and its middle inside the narrowest, whichever way it has turned.
        EXPECT_LT(std::asin(length(centre.data()) / 100), 17.5 * DEG);
        // A middle at the origin would have no direction, and the comparison of panels below would
        // pass without meaning.
        EXPECT_GT(length(centre.data()), 1);
        centres.push_back(centre);
    }
    for (size_t a = 0; a < centres.size(); ++a)
        for (size_t b = a + 1; b < centres.size(); ++b) {
            const float dot = centres[a][0] * centres[b][0] + centres[a][1] * centres[b][1] +
                              centres[a][2] * centres[b][2];
            // A dot product of zero or less puts two middles at least a right angle apart; 0.01
            // allows for rounding.
            EXPECT_LE(dot, 0.01f) << "panels " << a << " and " << b << " face the same way";
        }
}

TEST_F(DemoData, TheMusicOutlastsTheDemoAndFadesToSilence) {
    // The file itself is 44.1 kHz stereo: the decoder below would make any file so.
    const std::vector<uint8_t> mp3 = testing::read_whole_file(path("demo.mp3"));
    size_t at = 0;
    if (mp3.size() >= 10 && std::equal(mp3.begin(), mp3.begin() + 3, "ID3")) {
        // An ID3v2 tag gives its size in four bytes of seven bits each, without its own 10-byte
        // header: 0, 0, 2, 1 means 257, so the first frame starts at 267.
        at = 10 + (static_cast<size_t>(mp3[6] & 0x7F) << 21 | (mp3[7] & 0x7F) << 14 |
                   (mp3[8] & 0x7F) << 7 | (mp3[9] & 0x7F));
    }
    // Guards the four bytes read next, also against a tag size that points past the end.
    ASSERT_LE(at + 4, mp3.size());
    const uint32_t header =
        static_cast<uint32_t>(mp3[at]) << 24 | mp3[at + 1] << 16 | mp3[at + 2] << 8 | mp3[at + 3];
    EXPECT_EQ(header >> 21, 0x7FFu) << "a frame's sync";
    // Version and layer only; the bit below them, which tells whether a checksum follows, may have
    // either value.
    EXPECT_EQ((header >> 17) & 0xF, 0xDu) << "MPEG-1 layer III";
    EXPECT_EQ((header >> 12) & 0xF, 10u) << "160 kbit/s";
    EXPECT_EQ((header >> 10) & 3, 0u) << "44.1 kHz";
    EXPECT_NE((header >> 6) & 3, 3u) << "not mono";

    std::vector<int16_t> samples;
    ASSERT_EQ(platform::detail::decode_mp3_file(path("demo.mp3").c_str(), 44100, &samples),
              platform::AUDIO_OK);
    // Left and right samples alternate, so one second takes 88200 of them.
    const double seconds = static_cast<double>(samples.size()) / 2 / 44100;
    EXPECT_GE(seconds, 139);
    // The root mean square over both channels between two times in seconds. Doubling after the
    // cast keeps the start on a left sample, and the end is cut to the samples there are.
    auto loudness = [&](double from, double to) {
        double sum = 0;
        const auto a = static_cast<size_t>(from * 44100) * 2;
        const auto b = std::min(samples.size(), static_cast<size_t>(to * 44100) * 2);
        for (size_t i = a; i < b; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        return std::sqrt(sum / static_cast<double>(std::max<size_t>(1, b - a)));
    };
    // 1000 is about 3 per cent of a 16-bit sample's full range, and the 30 allowed at the end is
    // about 0.1 per cent.
    for (const double at : {5.0, 30.0, 70.0, 90.0, 110.0})
        EXPECT_GT(loudness(at, at + 2), 1000) << "at " << at << " s";
    EXPECT_LT(loudness(138.6, 139), 30);
}

}  // namespace
}  // namespace vorlune::demo_data

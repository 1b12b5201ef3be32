// The 3DS reader: the mappings, the walk's quirks, object choice, hostile files, and the real
// files made by modelling tools.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/asset_builders.h"
#include "assets/mesh.h"
#include "assets/reader_3ds.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using namespace testing;  // the builders

struct MeshDeleter {
    void operator()(Mesh* mesh) const { mesh_free(mesh); }
};
using MeshPtr = std::unique_ptr<Mesh, MeshDeleter>;

// An owned copy of what parse_3ds returned, so the raw arrays can be freed before the test looks
// at it. After a refusal result is 0 and both lists are empty.
struct Parsed {
    int result = 0;
    std::vector<RawVertex> vertices;
    std::vector<std::array<uint32_t, 3>> faces;
};

// parse_3ds over an exact-size heap copy, so that the sanitizer build sees any read past it.
Parsed parse(const Bytes& file, const char* object_name = nullptr) {
    std::unique_ptr<uint8_t[]> image(new uint8_t[file.size()]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!file.empty()) std::memcpy(image.get(), file.data(), file.size());
    // The outputs start as values no correct call would leave behind. parse_3ds has to clear them
    // itself on refusal, since the checks below expect null and 0.
    RawVertex* vertices = reinterpret_cast<RawVertex*>(1);
    uint32_t* faces = reinterpret_cast<uint32_t*>(1);
    uint32_t vertex_count = 99;
    uint32_t face_count = 99;
    Parsed out;
    out.result = parse_3ds(image.get(), file.size(), object_name, &vertices, &faces, &vertex_count,
                           &face_count);
    if (out.result) {
        out.vertices.assign(vertices, vertices + vertex_count);
        // The face array is flat, three vertex indices to a face.
        for (uint32_t i = 0; i < face_count; ++i) {
            out.faces.push_back({faces[i * 3], faces[i * 3 + 1], faces[i * 3 + 2]});
        }
    } else {
        // A refusal hands back nothing.
        EXPECT_EQ(vertices, nullptr);
        EXPECT_EQ(faces, nullptr);
        EXPECT_EQ(vertex_count, 0u);
        EXPECT_EQ(face_count, 0u);
    }
    // The caller owns both arrays, which are released with free. After a refusal they are null,
    // which free accepts.
    std::free(vertices);
    std::free(faces);
    return out;
}

// Wraps the given chunks in one mesh of one object and keeps their order, which matters because
// the reader's result depends on which list comes first.
Bytes file_of(std::vector<Chunk3ds> mesh_children) {
    return build_3ds({object("Obj", {triangle_mesh(std::move(mesh_children))})});
}

TEST(Reader3ds, MapsPositionsAndCoordinatesIntoOurAxes) {
    struct Case {
        const char* what;
        std::vector<Chunk3ds> mesh;
        std::vector<std::array<float, 5>> expected;  // x, y, z, u, v
    };
    // File axes (x, y, z) become (x, -z, y), so (1, 2, 3) is expected as (1, -3, 2). The u
    // coordinate changes sign and v is kept: (0.25, 0.75) becomes (-0.25, 0.75).
    const auto three = vertex_list({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    const auto face = face_list({{0, 1, 2}});
    // A mapping list may be shorter than the vertex list, and the vertices it does not reach keep
    // (0, 0). One with more entries than there are vertices so far is dropped whole without
    // failing the file. In the last case the nested list holds one pair, so only vertex 0 gets
    // coordinates.
    const Case cases[] = {
        {"full mapping",
         {three, face, mapping_list({{0.25f, 0.75f}, {0.5f, 1}, {-1, 0}})},
         {{1, -3, 2, -0.25f, 0.75f}, {4, -6, 5, -0.5f, 1}, {7, -9, 8, 1, 0}}},
        {"shorter mapping list covers the first vertices only",
         {three, face, mapping_list({{0.25f, 0.75f}, {0.5f, 1}})},
         {{1, -3, 2, -0.25f, 0.75f}, {4, -6, 5, -0.5f, 1}, {7, -9, 8, 0, 0}}},
        {"longer mapping list is skipped",
         {three, face, mapping_list({{1, 1}, {1, 1}, {1, 1}, {1, 1}})},
         {{1, -3, 2, 0, 0}, {4, -6, 5, 0, 0}, {7, -9, 8, 0, 0}}},
        {"mapping list before the vertex list is skipped",
         {mapping_list({{1, 1}, {1, 1}, {1, 1}}), three, face},
         {{1, -3, 2, 0, 0}, {4, -6, 5, 0, 0}, {7, -9, 8, 0, 0}}},
        {"groups nested in the face list are passed, the mapping after them found",
         {three, face_list({{0, 1, 2}}, {material_group("Stone", {0}), smoothing_groups(1)}),
          mapping_list({{0.25f, 0.75f}, {0.5f, 1}, {-1, 0}})},
         {{1, -3, 2, -0.25f, 0.75f}, {4, -6, 5, -0.5f, 1}, {7, -9, 8, 1, 0}}},
        {"the walk goes on behind a list's last element, so a mapping list inside it is read",
         {three, face_list({{0, 1, 2}}, {mapping_list({{0.25f, 0.75f}})})},
         {{1, -3, 2, -0.25f, 0.75f}, {4, -6, 5, 0, 0}, {7, -9, 8, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed parsed = parse(file_of(c.mesh));
        ASSERT_EQ(parsed.result, 1);
        ASSERT_EQ(parsed.vertices.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const RawVertex& v = parsed.vertices[i];
            // Exact comparison works because the inputs are exact binary fractions and the mapping
            // only reorders them and flips signs.
            EXPECT_EQ((std::array<float, 5>{v.x, v.y, v.z, v.u, v.v}), c.expected[i]) << i;
        }
        ASSERT_EQ(parsed.faces.size(), 1u);
        EXPECT_EQ(parsed.faces[0], (std::array<uint32_t, 3>{0, 1, 2}));
    }
}

TEST(Reader3ds, TakesTheFirstObjectWithATriangleMeshOrTheNamedOne) {
    // Each object's single vertex carries its own x, so the result shows which was taken.
    auto mesh_object = [](const std::string& name, float x) {
        // One vertex is enough for a valid face, as all three corners may name index 0.
        return object(name, {triangle_mesh({vertex_list({{x, 0, 0}}), face_list({{0, 0, 0}})})});
    };
    const std::string long_name(70, 'q');
    // An object without a triangle mesh. The search has to go past it instead of stopping or
    // failing there.
    const Chunk3ds camera = object("Camera01", {chunk(0x4700, Bytes(32, 0))});
    struct Case {
        const char* what;
        std::vector<Chunk3ds> editor;
        const char* filter;
        int result;
        float x;
    };
    // Kept in a variable of its own because the table stores only the pointer from c_str, which
    // must stay valid while the cases run.
    const std::string first_64 = long_name.substr(0, 64);
    // The search settles on the first object that has a triangle mesh and, with a filter, a
    // matching name. If that mesh lacks its vertex or face list the file is refused, with no
    // fallback to a later object. Names are cut at 64 characters but the filter is not, so the
    // full 70-character name finds nothing.
    const Case cases[] = {
        {"a camera first, then a mesh", {camera, mesh_object("Box", 7)}, nullptr, 1, 7},
        {"other editor chunks before the object are passed",
         {chunk(0x0100), mesh_object("A", 1)},
         nullptr,
         1,
         1},
        {"filter matches regardless of case",
         {mesh_object("Alpha", 1), mesh_object("Beta", 2)},
         "bEtA",
         1,
         2},
        {"filter matching nothing", {mesh_object("Alpha", 1)}, "Gamma", 0, 0},
        {"a long name counts by its first 64 characters",
         {mesh_object("Other", 1), mesh_object(long_name, 3)},
         first_64.c_str(),
         1,
         3},
        {"so its whole name no longer matches",
         {mesh_object(long_name, 3)},
         long_name.c_str(),
         0,
         0},
        {"first mesh without faces decides, though a later one is whole",
         {object("Half", {triangle_mesh({vertex_list({{1, 1, 1}})})}), mesh_object("Box", 2)},
         nullptr,
         0,
         0},
        {"faces without vertices",
         {object("Half", {triangle_mesh({face_list({})})})},
         nullptr,
         0,
         0},
        {"no object with a mesh", {camera}, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed parsed = parse(build_3ds(c.editor), c.filter);
        ASSERT_EQ(parsed.result, c.result);
        // For a refused file x in the table is just a filler, and parse has already checked that
        // the outputs were cleared.
        if (c.result) {
            ASSERT_EQ(parsed.vertices.size(), 1u);
            EXPECT_EQ(parsed.vertices[0].x, c.x);
        }
    }
    // An object straight under the main chunk, not in a 3D editor chunk, is not looked at.
    EXPECT_EQ(
        parse(bytes_of(chunk(0x4D4D, {}, {chunk(0x0002, Bytes(4, 0)), one_triangle_object()})))
            .result,
        0);
}

// A list that is present but holds nothing is accepted, unlike a missing list, which the object
// test above expects to be refused. Callers therefore have to cope with a successful result of
// zero vertices and zero faces.
TEST(Reader3ds, EmptyListsMakeAnEmptyMesh) {
    const Parsed parsed = parse(file_of({vertex_list({}), face_list({})}));
    EXPECT_EQ(parsed.result, 1);
    EXPECT_TRUE(parsed.vertices.empty());
    EXPECT_TRUE(parsed.faces.empty());
}

TEST(Reader3ds, HostileFilesAreRefused) {
    // Builds a chunk whose header is correct but whose contents are free: the 16-bit values in
    // order, then zero bytes. This lets a count promise more elements than the chunk holds.
    auto raw = [](uint16_t id, std::initializer_list<uint32_t> u16s, size_t extra_bytes = 0) {
        Bytes data;
        for (uint32_t v : u16s)
            put_u16(data, v);
        data.insert(data.end(), extra_bytes, 0);
        return chunk(id, data);
    };
    const auto verts = vertex_list({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const auto face = face_list({{0, 1, 2}});
    Bytes wrong_id = file_of({verts, face});
    // Ids are stored low byte first, so this turns 0x4D4D into 0x4D4C and leaves the rest of the
    // file intact.
    wrong_id[0] = 0x4C;
    // The chunk ends right after the three letters, so a search for the terminating zero has to
    // stop at the chunk's end.
    Bytes name_without_nul = build_3ds({chunk(0x4000, Bytes{'a', 'b', 'c'})});
    struct Case {
        const char* what;
        Bytes file;
    };
    // Lengths include the 6-byte header, so 0, 3 and 5 are impossible. Counts are held against the
    // chunk: 65535 vertices need 786420 bytes where 36 follow, two faces need 16 where 8 follow,
    // and three coordinate pairs need 24 where 8 follow. With three vertices the highest valid
    // index is 2, and this holds even when the face list comes first.
    const Case cases[] = {
        {"empty file", {}},
        {"shorter than a chunk header", {0x4D, 0x4D, 12, 0, 0}},
        {"first chunk is not the main chunk", wrong_id},
        {"main chunk of 12 bytes", bytes_of(chunk(0x4D4D, {}, {chunk(0x3D3D)}))},
        {"main chunk shorter than its header", bytes_of(with_length(chunk(0x4D4D, Bytes(20)), 3))},
        {"chunk of length 0 (would never move on)",
         build_3ds({with_length(chunk(0xAFFF, Bytes(8)), 0), one_triangle_object()})},
        {"chunk of length 5", build_3ds({with_length(chunk(0xAFFF, Bytes(8)), 5)})},
        {"object running past its parent", build_3ds({with_length(one_triangle_object(), 4000)})},
        {"list running past the mesh", file_of({verts, with_length(face, 100)})},
        {"vertex count past its chunk", file_of({raw(0x4110, {65535}, 36), face})},
        {"face count past its chunk", file_of({verts, raw(0x4120, {2, 0, 1, 2, 0})})},
        {"mapping count past its chunk", file_of({verts, face, raw(0x4140, {3}, 8)})},
        {"list without its count", file_of({verts, face, chunk(0x4140)})},
        {"face index equal to the vertex count", file_of({verts, face_list({{0, 1, 3}})})},
        {"face index checked against a vertex list that comes later",
         file_of({face_list({{0, 1, 5}}), verts})},
        {"object name without its end", name_without_nul},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse(c.file).result, 0);
    }
}

TEST(Reader3ds, EveryCutOfAFileIsRefusedEvenWithItsLengthMended) {
    const Bytes whole = file_of({vertex_list({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
                                 face_list({{0, 1, 2}}, {smoothing_groups(1)}),
                                 mapping_list({{1, 1}, {0, 1}, {1, 0}})});
    // The uncut file must be accepted, otherwise the refusals below would prove nothing about the
    // cuts.
    ASSERT_EQ(parse(whole).result, 1);
    for (size_t size = 0; size < whole.size(); ++size) {
        Bytes cut(whole.begin(), whole.begin() + size);
        EXPECT_EQ(parse(cut).result, 0) << size;
        // The main chunk's length lies in bytes 2 to 5, so a cut shorter than 6 bytes has no
        // complete field to mend.
        if (size >= 6) {
            // With the outer length corrected, the first check no longer catches the cut, and it
            // is the chunks inside that must be found running past their parent or missing. Two
            // bytes are enough because this file is far smaller than 65536 bytes, which leaves the
            // upper two at 0.
            cut[2] = static_cast<uint8_t>(size);
            cut[3] = static_cast<uint8_t>(size >> 8);
            EXPECT_EQ(parse(cut).result, 0) << size << " with the main length mended";
        }
    }
}

TEST(Reader3ds, AnyCorruptedByteIsReadSafely) {
    const Bytes whole =
        build_3ds({object("Cam", {chunk(0x4700, Bytes(8, 1))}),
                   object("Box", {triangle_mesh({vertex_list({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
                                                 face_list({{0, 1, 2}}, {smoothing_groups(1)}),
                                                 mapping_list({{1, 1}, {0, 1}})})})});
    for (size_t at = 0; at < whole.size(); ++at) {
        // In the low byte of a length, 0x00 and 0x05 fall below the 6-byte header when the upper
        // bytes are 0, while 0x7F and 0xFF make lengths, counts and indices too large.
        for (uint8_t value : {0x00, 0x05, 0x7F, 0xFF}) {
            Bytes file = whole;
            file[at] = value;
            const Parsed parsed = parse(file);
            // Some changes, such as one inside a coordinate, leave a valid file, so neither result
            // is demanded. What must hold is that an accepted mesh has no face index at or beyond
            // its vertex count, since code that draws it uses the indices directly.
            for (const auto& face : parsed.faces) {
                for (uint32_t index : face)
                    ASSERT_LT(index, parsed.vertices.size()) << at;
            }
        }
    }
}

TEST(Reader3ds, ReadsAreLittleEndianUnalignedAndStopAtTheLimit) {
    // The first byte is padding that is skipped. After it come 34 12 for 0x1234 and 78 56 34 12
    // for 0x12345678, low byte first.
    Bytes bytes = {0xAA, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    put_f32(bytes, 1.5f);
    bytes.push_back(0x01);
    // The read functions take no arguments and share one cursor, so it must be set before the
    // first read, and the bytes must outlive the last. The limit here is 11 bytes: 2 + 4 + 4 are
    // read normally and one is left.
    reset_chunk_cursor(bytes.data() + 1, bytes.size() - 1);  // an odd address
    EXPECT_EQ(read_u16(), 0x1234u);
    EXPECT_EQ(read_u32(), 0x12345678u);
    EXPECT_EQ(read_f32(), 1.5f);
    EXPECT_EQ(chunk_cursor().overrun, 0);
    // A read that does not fit returns 0, sets the overrun flag and moves the offset to the limit,
    // here from 10 to 11, instead of taking the one byte that remains. Code that reads several
    // values can therefore check the flag once at the end.
    EXPECT_EQ(read_u16(), 0u);  // one byte left
    EXPECT_EQ(chunk_cursor().overrun, 1);
    EXPECT_EQ(chunk_cursor().offset, bytes.size() - 1);
}

TEST(Load3dsMesh, CopiesTheParseIntoANewMeshWithDefaults) {
    // The faces repeat vertices and so have no area, yet they are kept as they stand: the loader
    // checks index ranges, not shapes.
    const std::string path = write_scratch_file(
        "box.3ds", file_of({vertex_list({{1, 2, 3}, {4, 5, 6}}), face_list({{0, 1, 1}, {1, 0, 0}}),
                            mapping_list({{0.25f, 0.75f}, {0.5f, 0.5f}})}));
    MeshPtr mesh(load_3ds_mesh(path.c_str(), nullptr));
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->vertex_count, 2u);
    ASSERT_EQ(mesh->face_count, 2u);
    // The same axis change as in the parser tests, now seen in the mesh's flat arrays: three
    // floats to a position and two to a coordinate pair.
    EXPECT_EQ(std::vector<float>(mesh->positions, mesh->positions + 6),
              (std::vector<float>{1, -3, 2, 4, -6, 5}));
    EXPECT_EQ(std::vector<float>(mesh->tex_coords, mesh->tex_coords + 4),
              (std::vector<float>{-0.25f, 0.75f, -0.5f, 0.5f}));
    EXPECT_EQ(std::vector<uint32_t>(mesh->faces, mesh->faces + 6),
              (std::vector<uint32_t>{0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(mesh->draw_mode, DRAW_WIREFRAME);
    EXPECT_EQ(mesh->texture, nullptr);
    // A loaded mesh starts at the origin and unturned, whatever the positions in the file.
    for (float f : {mesh->translation_x, mesh->translation_y, mesh->translation_z, mesh->rotation_x,
                    mesh->rotation_y, mesh->rotation_z}) {
        EXPECT_EQ(f, 0.0f);
    }
}

TEST(Load3dsMesh, ReadsOnlyTheMainChunkAndRefusesWhatIsNotAFile) {
    const std::string dir = scratch_dir();
    Bytes file = file_of({vertex_list({{1, 2, 3}}), face_list({{0, 0, 0}})});
    Bytes trailing = file;
    // Read as a chunk, these bytes would give an impossible length. The load succeeds only because
    // the loader stops at the length stated by the main chunk.
    trailing.insert(trailing.end(), 1000, 0xFF);
    MeshPtr with_trailing(
        load_3ds_mesh(write_scratch_file("trailing.3ds", trailing).c_str(), nullptr));
    EXPECT_NE(with_trailing, nullptr);
    // One byte less and the main chunk claims more than the file holds, which must be refused
    // instead of being read as a shorter mesh.
    const Bytes truncated(file.begin(), file.end() - 1);
    EXPECT_EQ(load_3ds_mesh(write_scratch_file("truncated.3ds", truncated).c_str(), nullptr),
              nullptr);
    EXPECT_EQ(load_3ds_mesh(write_scratch_file("empty.3ds", std::string()).c_str(), nullptr),
              nullptr);
    EXPECT_EQ(load_3ds_mesh((dir + "/missing.3ds").c_str(), nullptr), nullptr);
    // On Linux a folder can be opened for reading and fails only at the read itself, so a
    // successful open is not enough.
    EXPECT_EQ(load_3ds_mesh(dir.c_str(), nullptr), nullptr) << "a folder";
}

TEST(Load3dsMesh, RealFilesGiveTheirReadmeCountsAndValues) {
    REQUIRE_FIXTURES(dir, "3ds");
    struct Case {
        const char* file;
        uint32_t vertices;
        uint32_t faces;
        bool mapped;
        std::array<float, 3> first_vertex;
        std::array<uint32_t, 3> first_face;
    };
    // The first vertex is given after the change of axes and rounded to four decimals, which is
    // why it is compared within 1e-4. Face indices are compared exactly.
    const Case cases[] = {
        {"CameraRollAnim.3ds", 26, 12, true, {-24.7863f, -0.0000f, -24.7863f}, {0, 2, 3}},
        {"RotatingCube.3DS", 26, 12, true, {3.9271f, -30.6831f, 25.8876f}, {0, 2, 3}},
        {"cubes_with_alpha.3DS", 26, 12, true, {-1.1895f, 13.5794f, 564.3859f}, {0, 2, 3}},
        // Its editor chunk runs to the main chunk's true end.
        {"fels.3ds", 386, 768, false, {-1.8445f, -1.6223f, -0.3439f}, {64, 182, 183}},
        {"test1.3ds", 32, 12, true, {-10.3385f, 10.1436f, 0.0019f}, {2, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MeshPtr mesh(load_3ds_mesh((dir + "/" + c.file).c_str(), nullptr));
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->vertex_count, c.vertices);
        EXPECT_EQ(mesh->face_count, c.faces);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(mesh->positions[i], c.first_vertex[i], 1e-4);
        EXPECT_EQ((std::array<uint32_t, 3>{mesh->faces[0], mesh->faces[1], mesh->faces[2]}),
                  c.first_face);
        // Coordinates stay 0 when a file has no mapping list, so a single non-zero value shows
        // that one was read. This is the only trace of the mapping left in the finished mesh.
        bool any_coordinate = false;
        for (uint32_t i = 0; i < mesh->vertex_count * 2; ++i) {
            any_coordinate |= mesh->tex_coords[i] != 0.0f;
        }
        EXPECT_EQ(any_coordinate, c.mapped);
    }
}

TEST(Load3dsMesh, RealFileObjectsCanBeChosenByName) {
    REQUIRE_FIXTURES(dir, "3ds");
    const std::string path = dir + "/cubes_with_alpha.3DS";
    MeshPtr first(load_3ds_mesh(path.c_str(), nullptr));
    // The name is given in capitals to show that the case-insensitive match also works on a real
    // file.
    MeshPtr last(load_3ds_mesh(path.c_str(), "QUADER05"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->vertex_count, 26u);
    // The first object has 26 vertices as well, so the count cannot tell the two apart, but the
    // position of the first vertex can.
    EXPECT_NE(last->positions[0], first->positions[0]);
    // A name that matches nothing gives null and does not fall back to the first object.
    EXPECT_EQ(load_3ds_mesh(path.c_str(), "Quader06"), nullptr);
}

}  // namespace
}  // namespace vorlune

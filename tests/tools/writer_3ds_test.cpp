// The 3DS writer against our reader: whatever shape goes in comes back from load_3ds_mesh
// exactly, in the demo's axes; what a 3DS file cannot hold is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/mesh.h"
#include "shapes.h"
#include "support/headless_test.h"
#include "writer_3ds.h"

namespace vorlune::demo_data {
namespace {

// 65535 vertices and as many triangles: a 3DS file keeps both counts in 16 bits.
ShapeMesh largest_mesh() {
    ShapeMesh mesh;
    for (uint32_t i = 0; i < 0xFFFF; ++i) {
        // Every value of i, its half and its quarter fit a float exactly, so positions can be
        // compared without a tolerance.
        const auto f = static_cast<float>(i);
        mesh.positions.insert(mesh.positions.end(), {f, -f * 0.5f, f * 0.25f});
        mesh.tex_coords.insert(mesh.tex_coords.end(), {f / 65535, 1 - f / 65535});
    }
    for (uint32_t i = 0; i < 0xFFFF; ++i)
        mesh.faces.insert(mesh.faces.end(), {i, (i + 1) % 0xFFFF, (i + 7) % 0xFFFF});
    return mesh;
}

TEST(Writer3ds, OurReaderReturnsExactlyWhatWasWritten) {
    const struct {
        const char* name;
        ShapeMesh mesh;
    } cases[] = {
        {"one triangle off every axis",
         {{1, 2, 3, -4, 5.5f, -6, 0.25f, -0.5f, 1e6f}, {0.25f, 0.75f, -1, 2, 0, 1}, {0, 1, 2}}},
        {"two triangles sharing an edge",
         {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 0, 1, 0, 1, 1, 0, 1}, {0, 1, 2, 0, 2, 3}}},
        {"vertices and no triangles", {{1, 1, 1, 2, 2, 2}, {0.5f, 0.5f, 0.1f, 0.9f}, {}}},
        {"the most a file holds", largest_mesh()},
        {"the hexagonal body", make_hexagon_body(HexagonBodyShape{})},
        {"a sky face", make_sky_face(4, SKY_HALF_SIZE, SKY_FACE_CELLS, 512)},
        {"a greeting panel", make_greet_panel(1, GREET_HALF_WIDTH, GREET_HALF_HEIGHT, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // An empty result is how encode_3ds refuses, with the reason in error.
        const std::vector<uint8_t> file = encode_3ds(c.mesh, "shape", &error);
        ASSERT_FALSE(file.empty()) << error;
        const std::string path = testing::write_scratch_file("shape.3ds", file);
        Mesh* mesh = load_3ds_mesh(path.c_str(), nullptr);
        ASSERT_NE(mesh, nullptr);
        // The counts are asserted first because the comparisons below read the loaded arrays by
        // the sizes of the input.
        ASSERT_EQ(mesh->vertex_count, c.mesh.positions.size() / 3);
        ASSERT_EQ(mesh->face_count, c.mesh.faces.size() / 3);
        EXPECT_EQ(std::vector<float>(mesh->positions, mesh->positions + c.mesh.positions.size()),
                  c.mesh.positions);
        EXPECT_EQ(std::vector<float>(mesh->tex_coords, mesh->tex_coords + c.mesh.tex_coords.size()),
                  c.mesh.tex_coords);
        EXPECT_EQ(std::vector<uint32_t>(mesh->faces, mesh->faces + c.mesh.faces.size()),
                  c.mesh.faces);
        mesh_free(mesh);
    }
}

TEST(Writer3ds, RefusesWhatAFileCannotHold) {
    ShapeMesh too_many = largest_mesh();
    // One vertex more than largest_mesh holds, with its coordinates, so that the count alone is
    // wrong.
    too_many.positions.insert(too_many.positions.end(), {0, 0, 0});
    too_many.tex_coords.insert(too_many.tex_coords.end(), {0, 0});
    const ShapeMesh triangle{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}, {0, 1, 2}};
    ShapeMesh bad_index = triangle;
    // The triangle has vertices 0 to 2, so 3 is the first index that does not exist.
    bad_index.faces[2] = 3;
    ShapeMesh short_coords = triangle;
    // Leaves five values where three vertices need six.
    short_coords.tex_coords.pop_back();
    const struct {
        const char* name;
        // A reference, so the largest mesh is not copied into the table; the meshes above outlive
        // it.
        const ShapeMesh& mesh;
        const char* object;
    } cases[] = {
        {"65536 vertices", too_many, "shape"},
        {"an index past the last vertex", bad_index, "shape"},
        {"coordinates missing", short_coords, "shape"},
        {"a name of 11 characters", triangle, "elevenchars"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so a message from an earlier refusal cannot satisfy the check below.
        std::string error;
        EXPECT_TRUE(encode_3ds(c.mesh, c.object, &error).empty());
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace vorlune::demo_data

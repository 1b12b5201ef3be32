// The deformed mesh: the breathing against values computed here from the rest positions, with
// and without the rest shape's tables; no drift; the pose; the fades and their boundaries; the
// body skipped when its meshes or texture are missing; the GL state the scene leaves.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "assets/mesh.h"
#include "assets/mesh_draw.h"
#include "assets/texture.h"
#include "platform/headless/headless.h"
#include "scenes/deformed_mesh_scene.h"
#include "scenes/scenes.h"
#include "shell/scene_clock.h"
#include "support/demo_folder.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using namespace platform;
using Vec3 = std::array<float, 3>;

// The deformation of one vertex, written out step by step: every sine in double, p and q
// rounded to float, s kept in double, each coordinate rounded to float.
Vec3 breathed(const Vec3& rest, float t) {
    const double x = rest[0], y = rest[1], z = rest[2], time = t;
    const float p = static_cast<float>(1.2 + 0.01 * (std::sin(0.03 * x + 0.3 * time) +
                                                     std::sin(0.03 * z + 0.5 * time) +
                                                     std::sin(0.03 * y + 0.4 * time)));
    const float q = static_cast<float>(p + 0.2 * (std::sin(0.01 * x + 0.04 * time) +
                                                  std::sin(0.01 * z + 0.03 * time) +
                                                  std::sin(0.01 * y + 0.05 * time)));
    const double s =
        q + 0.1 * (std::sin(0.0031 * z + 0.03 * time) + std::sin(0.0031 * y + 0.04 * time)) +
        0.3 * std::sin(0.0081 * x + 0.05 * time);
    return {static_cast<float>(s * x), static_cast<float>(s * y), static_cast<float>(s * z)};
}

Mesh* mesh_of(const std::vector<Vec3>& positions) {
    Mesh* mesh = mesh_alloc(static_cast<uint32_t>(positions.size()), 0);
    std::memcpy(mesh->positions, positions.data(), positions.size() * sizeof(Vec3));
    return mesh;
}

Vec3 position(const Mesh& mesh, uint32_t i) {
    return {mesh.positions[i * 3], mesh.positions[i * 3 + 1], mesh.positions[i * 3 + 2]};
}

class DeformedMeshTest : public testing::HeadlessGlTest {
  protected:
    void SetUp() override {
        testing::HeadlessGlTest::SetUp();
        reset_deformed_mesh_state();
    }
    void TearDown() override {
        reset_deformed_mesh_state();
        testing::HeadlessGlTest::TearDown();
    }
};

TEST_F(DeformedMeshTest, BreathesAsComputedStepByStepWithOrWithoutTables) {
    const std::vector<Vec3> rest_positions = {
        {0, 0, 0},
        {1000, 0, 0},
        {0, -860, 0},
        {0, 0, 560},
        {-312.5f, 47.25f, -731},
        {859.9f, -559.9f, 1.5f},
        // Here sin(a) cos(b) + cos(a) sin(b) is a hair off the sine of the rounded sum, enough
        // to round z to the next float at t = 517.733337: the tables must not be trusted there.
        // (Seven vertices: the last pair of the tables has one.)
        {395.362793f, 255.897583f, 357.30249f},
    };
    const float times[] = {0, 1499 * 0.06666667f, 350, 517.733337f, 699.93335f};
    Mesh* rest = mesh_of(rest_positions);
    Mesh* copy = mesh_of(rest_positions);
    for (bool tabled : {false, true}) {
        if (tabled) {
            ASSERT_EQ(prepare_rest_waves(rest), 1);
        }
        for (float t : times) {
            deform_mesh(rest, copy, t);
            for (uint32_t i = 0; i < rest->vertex_count; ++i) {
                EXPECT_EQ(position(*copy, i), breathed(rest_positions[i], t))
                    << "vertex " << i << ", t = " << t << (tabled ? ", tabled" : "");
            }
        }
    }
    release_rest_waves();
    mesh_free(rest);
    mesh_free(copy);
}

TEST_F(DeformedMeshTest, CopyIsRemadeFromTheUntouchedRestShapeEveryFrame) {
    std::vector<Vec3> rest_positions;
    for (int i = 0; i < 50; ++i)
        rest_positions.push_back({i * 17.5f - 400, 300 - i * 9.25f, (i % 7) * 101.0f - 350});
    Mesh* rest = mesh_of(rest_positions);
    Mesh* copy = mesh_of(rest_positions);
    ASSERT_EQ(prepare_rest_waves(rest), 1);
    deform_mesh(rest, copy, 123.4f);
    const std::vector<float> first(copy->positions, copy->positions + 150);
    for (int frame = 0; frame < 2000; ++frame)
        deform_mesh(rest, copy, frame * 0.35f);
    deform_mesh(rest, copy, 123.4f);
    EXPECT_EQ(std::vector<float>(copy->positions, copy->positions + 150), first);
    EXPECT_EQ(std::memcmp(rest->positions, rest_positions.data(), 150 * sizeof(float)), 0);
    release_rest_waves();
    mesh_free(rest);
    mesh_free(copy);
}

TEST_F(DeformedMeshTest, MeshesOfDifferentCountsAreDeformedOnlyAsFarAsBothGo) {
    const std::vector<Vec3> three = {{100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
    const std::vector<Vec3> five = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}};
    // A longer copy keeps its extra vertices; a shorter one is never written past its end (the
    // sanitizer build would see it), with the tables made for the longer rest shape too.
    Mesh* short_mesh = mesh_of(three);
    Mesh* long_mesh = mesh_of(five);
    deform_mesh(short_mesh, long_mesh, 50);
    EXPECT_EQ(position(*long_mesh, 2), breathed(three[2], 50));
    EXPECT_EQ(position(*long_mesh, 3), five[3]);
    EXPECT_EQ(position(*long_mesh, 4), five[4]);
    Mesh* long_rest = mesh_of(five);
    ASSERT_EQ(prepare_rest_waves(long_rest), 1);
    deform_mesh(long_rest, short_mesh, 50);
    EXPECT_EQ(position(*short_mesh, 2), breathed(five[2], 50));
    release_rest_waves();
    mesh_free(short_mesh);
    mesh_free(long_mesh);
    mesh_free(long_rest);
}

TEST_F(DeformedMeshTest, PoseTumblesCirclesAndRecomputesTheNormals) {
    // A tetrahedron whose faces turn outwards, so every vertex has a normal.
    const std::vector<Vec3> corners = {
        {0, 0, 300}, {300, 0, -100}, {-150, 260, -100}, {-150, -260, -100}};
    Mesh* rest = mesh_of(corners);
    Mesh* copy = mesh_alloc(4, 4);
    const uint32_t faces[] = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
    std::memcpy(copy->faces, faces, sizeof faces);
    Mesh* expected = mesh_alloc(4, 4);
    std::memcpy(expected->faces, faces, sizeof faces);

    for (float t : {0.0f, 89.75f, 600.5f}) {
        deform_mesh(rest, copy, t);
        pose_deformed_mesh(copy, t);
        EXPECT_EQ(copy->rotation_x, static_cast<float>(0.3 * t));
        EXPECT_EQ(copy->rotation_y, static_cast<float>(0.4 * t));
        EXPECT_EQ(copy->rotation_z, static_cast<float>(0.5 * t));
        EXPECT_EQ(copy->translation_x, static_cast<float>(9 * std::sin(0.035 * t + 3.14)));
        EXPECT_EQ(copy->translation_y, 0);
        EXPECT_EQ(copy->translation_z, static_cast<float>(9 * std::cos(0.035 * t + 3.14) + 3470));
        // The normals are those of this frame's shape.
        std::memcpy(expected->positions, copy->positions, 12 * sizeof(float));
        compute_vertex_normals(expected);
        EXPECT_EQ(std::memcmp(copy->normals, expected->normals, 12 * sizeof(float)), 0) << t;
    }
    // Starting near (0, 0, 3461), a quarter turn later near (-9, 0, 3470).
    pose_deformed_mesh(copy, 0);
    EXPECT_NEAR(copy->translation_z, 3461, 0.01);
    pose_deformed_mesh(copy, static_cast<float>(M_PI / 2 / 0.035));
    EXPECT_NEAR(copy->translation_x, -9, 0.01);
    mesh_free(rest);
    mesh_free(copy);
    mesh_free(expected);
}

// The frame at elapsed time ms as the scene computes it.
float time_at(int32_t ms) {
    return ms * 0.06666667f;
}

struct FrameLook {
    testing::Rgba centre;
    testing::Rgba corner;
    std::array<float, 4> colour;  // the last colour sent: an overlay's own when one was drawn
};

FrameLook look_at_frame() {
    const auto frame = testing::read_frame();
    FrameLook look{testing::pixel_at(frame, 320, 240), testing::pixel_at(frame, 5, 5), {}};
    glGetFloatv(GL_CURRENT_COLOR, look.colour.data());
    return look;
}

TEST_F(DeformedMeshTest, FadesFromWhiteUntil1499AndToBlackFrom9000OverTheGreyBackground) {
    // No meshes: the grey background and the fades alone, every frame looked at as the scene
    // draws it. The fades' colours are exact in the last colour sent; at the boundaries their
    // alpha is below what eight bits show, so the pixels are looked at further in. A frame runs
    // on the clock its predecessor read before presenting, so the second frame is at 0 too.
    const int32_t frames_at[] = {0, 0, 750, 1499, 1500, 5000, 8999, 9000, 9750, 10499};
    std::vector<FrameLook> looks;
    headless::set_clock(500);
    headless::set_swap_hook([&] {
        looks.push_back(look_at_frame());
        const size_t next = static_cast<size_t>(headless::swap_count()) + 1;
        headless::set_clock(500 + (next < std::size(frames_at) ? frames_at[next] : 20000));
    });
    run_deformed_mesh_scene();
    ASSERT_EQ(looks.size(), std::size(frames_at));

    for (size_t i = 0; i < looks.size(); ++i) {
        const int32_t ms = frames_at[i];
        const float t = time_at(ms);
        const FrameLook& look = looks[i];
        SCOPED_TRACE(::testing::Message() << ms << " ms");
        if (ms <= 1499) {
            EXPECT_EQ(look.colour, (std::array<float, 4>{1, 1, 1, (100 - t) * 0.01f}));
        } else if (ms >= 9000) {
            EXPECT_EQ(look.colour, (std::array<float, 4>{0, 0, 0, (t - 600) * 0.01f}));
        } else {
            EXPECT_EQ(look.colour, (std::array<float, 4>{1, 1, 1, 1})) << "no overlay";
            EXPECT_EQ(look.centre.r, 204);
            EXPECT_EQ(look.corner.g, 204);
        }
    }
    EXPECT_EQ(looks[0].centre.r, 255) << "the first frame is white";
    EXPECT_NEAR(looks[2].centre.r, 230, 1) << "half way: half white over 0.8 grey";
    EXPECT_EQ(looks[2].corner.r, looks[2].centre.r) << "the fade covers the whole screen";
    EXPECT_NEAR(looks[8].centre.r, 102, 1) << "half way: half black over 0.8 grey";
    EXPECT_LE(looks[9].centre.r, 1) << "the last frame is black";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DeformedMeshTest, SetsUpItsStateEvenWhenAQuitIsWaitingAndLeavesItOnReturn) {
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, 10, 10);
    request_quit();
    run_deformed_mesh_scene();
    EXPECT_EQ(headless::swap_count(), 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 480);

    // A whole run ends with blending off, depth test, texturing and culling on.
    reset_scene_clock();
    headless::set_swap_hook([] { headless::advance_clock(2500); });
    glDisable(GL_TEXTURE_2D);
    run_deformed_mesh_scene();
    EXPECT_GE(scene_elapsed_ms(), 10500);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    for (GLenum on : {GL_DEPTH_TEST, GL_TEXTURE_2D, GL_CULL_FACE})
        EXPECT_TRUE(glIsEnabled(on)) << on;
    EXPECT_EQ(deformed_mesh_state().waves.table, nullptr) << "the tables go with the scene";
}

// The body and its picture read from the stand-in data (an octahedron body, one colour per
// picture) as the loading scene reads them into deform_meshes 0 and 2; null where a file is
// missing or refused.
struct Body {
    Mesh* rest = nullptr;
    Mesh* copy = nullptr;
    Texture* clouds = nullptr;
    ~Body() {
        mesh_free(rest);
        mesh_free(copy);
        std::free(clouds);
    }
};

void read_body(const std::string& dir, Body* body) {
    const std::string mesh_file = dir + "/sekskantmed.3ds";
    body->rest = load_3ds_mesh(mesh_file.c_str(), nullptr);
    body->copy = load_3ds_mesh(mesh_file.c_str(), nullptr);
    uint8_t* tga = nullptr;
    int32_t size = 0;
    const std::string archive = dir + "/demo.rar";
    if (extract_file(&tga, &size, "cldsmap2.tga", archive.c_str(), nullptr)) {
        body->clouds = texture_from_tga(tga, static_cast<size_t>(size));
    }
    std::free(tga);
    if (body->copy != nullptr) {
        body->copy->texture = body->clouds;
        body->copy->draw_mode = DRAW_SPHERE_MAP;
    }
}

TEST_F(DeformedMeshTest, BodyShowsWithItsPictureAndIsLeftOutWithoutItsFiles) {
    struct Case {
        const char* what;
        std::vector<std::string> leave_out, refuse;
        bool body_shows;
    } cases[] = {
        {"all there", {}, {}, true},
        {"no mesh file", {"sekskantmed.3ds"}, {}, false},
        {"no clouds picture", {}, {"cldsmap2.tga"}, false},
    };
    const testing::Rgb clouds = testing::demo_member_colour(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = testing::scratch_dir() + "/" + c.what;
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        testing::DemoFolderOptions options;
        options.leave_out = c.leave_out;
        options.refuse = c.refuse;
        ASSERT_TRUE(testing::write_demo_folder(dir, options));
        Body body;
        read_body(dir, &body);
        // Mid-scene, after a fade has moved the camera: the body straight ahead, or nothing.
        draw_deformed_mesh_frame(50, body.rest, body.copy);
        draw_deformed_mesh_frame(350, body.rest, body.copy);
        const FrameLook look = look_at_frame();
        if (c.body_shows) {
            EXPECT_EQ(look.centre.r, clouds.r);
            EXPECT_EQ(look.centre.g, clouds.g);
            EXPECT_EQ(look.centre.b, clouds.b);
            EXPECT_EQ(look.corner.r, 204) << "the body stays small, far ahead";
            // A rest shape that is not the copy's (another vertex count) is not drawn from.
            Mesh* other = mesh_alloc(body.copy->vertex_count - 1, 0);
            draw_deformed_mesh_frame(350, other, body.copy);
            EXPECT_EQ(look_at_frame().centre.r, 204);
            mesh_free(other);
        } else {
            EXPECT_EQ(look.centre.r, 204);
            EXPECT_EQ(look.centre.g, 204);
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

}  // namespace
}  // namespace vorlune

// The greetings: the fade through the current colour, the field of view of each pass, the depth
// and blend state of the two passes read as pixels, the meshes' turning, the reload at set-up,
// and missing meshes and textures left out.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "scenes/asset_table.h"
#include "scenes/greetings_scene.h"
#include "scenes/scene_folder_test.h"
#include "scenes/scenes.h"
#include "shell/scene_clock.h"
#include "support/asset_builders.h"
#include "support/demo_folder.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using namespace platform;
using testing::Bytes;

constexpr double PI = 3.14159265358979;

// A 3DS file of one object. Positions are given as the mesh will hold them; the reader turns the
// file's (x, y, z) into (x, -z, y), so they are written as (x, z, -y). Every corner samples the
// middle of its (one-coloured) texture.
Bytes mesh_file(const std::vector<std::array<float, 3>>& positions,
                const std::vector<std::array<uint16_t, 3>>& faces) {
    std::vector<std::array<float, 3>> stored;
    for (const auto& p : positions)
        stored.push_back({p[0], p[2], -p[1]});
    const std::vector<std::array<float, 2>> uv(positions.size(), {0.5f, 0.5f});
    using namespace testing;
    return build_3ds({object(
        "Mesh", {triangle_mesh({vertex_list(stored), face_list(faces), mapping_list(uv)})})});
}

// A square facing the camera (+z), centred on (x, y) at depth z.
Bytes panel_file(float x, float y, float z, float half) {
    return mesh_file({{x - half, y - half, z},
                      {x + half, y - half, z},
                      {x + half, y + half, z},
                      {x - half, y + half, z}},
                     {{0, 1, 2}, {0, 2, 3}});
}

// A sphere around the origin, which looks the same however the scene turns it.
Bytes sphere_file(float radius) {
    constexpr int RINGS = 32, SEGMENTS = 64;
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<uint16_t, 3>> faces;
    for (int r = 0; r <= RINGS; ++r) {
        const double polar = PI * r / RINGS;
        for (int s = 0; s <= SEGMENTS; ++s) {
            const double azimuth = 2 * PI * s / SEGMENTS;
            positions.push_back({static_cast<float>(radius * std::sin(polar) * std::cos(azimuth)),
                                 static_cast<float>(radius * std::cos(polar)),
                                 static_cast<float>(radius * std::sin(polar) * std::sin(azimuth))});
        }
    }
    for (int r = 0; r < RINGS; ++r) {
        for (int s = 0; s < SEGMENTS; ++s) {
            const auto at = [](int ring, int segment) {
                return static_cast<uint16_t>(ring * (SEGMENTS + 1) + segment);
            };
            faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    }
    return mesh_file(positions, faces);
}

// One triangle of no area: a mesh that covers no pixel.
Bytes speck_file() {
    return mesh_file({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{0, 1, 2}});
}

const char* const CUBE_FILES[6] = {"cube0.3ds", "cube1.3ds", "cube2.3ds",
                                   "cube3.3ds", "cube4.3ds", "cube5.3ds"};
const char* const GREET_FILES[4] = {"greet0.3ds", "greet1.3ds", "greet2.3ds", "greet3.3ds"};

// The colour texture i of a pass samples to, as stored in the stand-in archive.
testing::Rgb cube_colour(int i) {
    return testing::demo_member_colour(3 + i);
}
testing::Rgb greet_colour(int i) {
    return testing::demo_member_colour(9 + i);
}

// Pixels from the middle of the screen per unit of slope (sideways offset over distance from the
// eye) at that field of view.
int pixels_per_unit_slope(double fovy_degrees) {
    return static_cast<int>(std::lround(240 / std::tan(fovy_degrees * PI / 360)));
}

class GreetingsTest : public testing::SceneFolderTest {
  protected:
    void SetUp() override {
        testing::SceneFolderTest::SetUp();
        reset_greetings_state();
    }

    // The stand-in folder, the given files written over its meshes, then loaded; the scene's
    // own set-up state (culling off) for drawing single frames.
    void load(const testing::DemoFolderOptions& options,
              const std::vector<std::pair<std::string, Bytes>>& files) {
        ASSERT_TRUE(testing::write_demo_folder(".", options));
        for (const auto& [name, bytes] : files) {
            if (std::find(options.leave_out.begin(), options.leave_out.end(), name) ==
                options.leave_out.end()) {
                testing::write_scratch_file(name, bytes);
            }
        }
        run_loading_scene();
        glDisable(GL_CULL_FACE);
    }
};

std::array<float, 4> current_colour() {
    std::array<float, 4> colour{};
    glGetFloatv(GL_CURRENT_COLOR, colour.data());
    return colour;
}

TEST_F(GreetingsTest, FadeSetsTheColourOnlyWhileFadingInOrOut) {
    // No meshes needed: the fade is the current colour the frame leaves behind.
    constexpr float UNTOUCHED = 0.3125f;
    struct Case {
        int32_t ms;
        std::optional<double> colour;  // none: the colour from before stays
    } cases[] = {
        {0, 0},
        {1250, 0.5},
        // 0.04 held as a float is a little under 0.04, so 2500 ms still fades in.
        {2500, 1.0},
        {2501, std::nullopt},
        {10000, std::nullopt},
        {17500, std::nullopt},
        {17501, 1 - (17501 * 0.04 - 700) * 0.0025},
        {22500, 0.5},
        {27500, 0},
        // Not clamped by the scene.
        {30000, -0.25},
    };
    for (const Case& c : cases) {
        glColor4f(UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED);
        draw_greetings_frame(c.ms);
        const double want = c.colour.value_or(UNTOUCHED);
        for (float component : current_colour())
            EXPECT_NEAR(component, want, 2e-5) << c.ms << " ms";
    }
}

TEST_F(GreetingsTest, FadeOutIsBlackFrom27500ToTheEnd) {
    load({}, {});
    auto lit_pixels = [] {
        const auto frame = testing::read_frame();
        long lit = 0;
        for (size_t i = 0; i < frame.size(); i += 4)
            lit += frame[i] + frame[i + 1] + frame[i + 2] > 0;
        return lit;
    };
    // The stand-in's cube faces surround the camera, so every lit frame is lit all over.
    draw_greetings_frame(2500);
    EXPECT_EQ(lit_pixels(), 640 * 480);
    draw_greetings_frame(27000);
    EXPECT_EQ(lit_pixels(), 640 * 480) << "five per cent of the colour is still there";
    for (int32_t ms : {27500, 31000, 39999}) {
        draw_greetings_frame(ms);
        EXPECT_EQ(lit_pixels(), 0) << ms << " ms";
    }
}

TEST_F(GreetingsTest, EachPassHasItsOwnFieldOfView) {
    // A small sphere in the cube pass inside a large one added on top in the greet pass; their
    // outlines on screen give each pass's field of view.
    constexpr float CUBE_RADIUS = 30, GREET_RADIUS = 40;
    std::vector<std::pair<std::string, Bytes>> files = {
        {CUBE_FILES[0], sphere_file(CUBE_RADIUS)}, {GREET_FILES[0], sphere_file(GREET_RADIUS)}};
    for (int i = 1; i < 6; ++i)
        files.push_back({CUBE_FILES[i], speck_file()});
    for (int i = 1; i < 4; ++i)
        files.push_back({GREET_FILES[i], speck_file()});
    load({}, files);

    // The fade leaves the colour alone at these times; the cube pass here is not blended.
    constexpr float COLOUR = 0.35f;
    const double cube_green = cube_colour(0).g * COLOUR;
    const double greet_red = greet_colour(0).r * COLOUR * 2;  // front and back both added
    const double greet_green = greet_colour(0).g * COLOUR * 2;
    ASSERT_GT(greet_red, cube_colour(0).r * COLOUR + 20);

    // The outline of a sphere of radius R, 100 away: angular radius asin(R / 100).
    auto fovy_from = [](double radius_px, double radius) {
        const double slope = std::tan(std::asin(radius / 100));
        return 2 * std::atan(240 * slope / radius_px) * 180 / PI;
    };
    for (int32_t ms : {3927, 7854, 11781, 15708}) {
        glColor4f(COLOUR, COLOUR, COLOUR, COLOUR);
        glDisable(GL_BLEND);
        draw_greetings_frame(ms);
        const auto frame = testing::read_frame();
        int cube_px = 0, greet_px = 0;
        for (int x = 320; x < 640; ++x) {
            const testing::Rgba p = testing::pixel_at(frame, x, 240);
            const bool greet = p.r > greet_red / 2 + 15;
            const bool cube = greet ? p.g > greet_green + cube_green / 2 : p.b > 0;
            cube_px += cube;
            greet_px += greet;
        }
        // Angles in radians: the cube pass swings with 0.0004 ms, the greet pass 0.0005 ms.
        const double cube_fovy = std::sin(0.0004 * ms) * 45 + 80;
        const double greet_fovy = std::sin(0.0005 * ms) * 45 + 80;
        EXPECT_NEAR(fovy_from(cube_px + 0.5, CUBE_RADIUS), cube_fovy, 1.5) << ms << " ms";
        EXPECT_NEAR(fovy_from(greet_px + 0.5, GREET_RADIUS), greet_fovy, 1.5) << ms << " ms";
    }
}

// The expected pixel: each colour scaled by the fade and added, as GL clamps it.
testing::Rgba sum_of(std::initializer_list<testing::Rgb> colours, double fade) {
    double r = 0, g = 0, b = 0;
    for (const testing::Rgb& c : colours) {
        r += c.r * fade;
        g += c.g * fade;
        b += c.b * fade;
    }
    auto clamp = [](double v) { return static_cast<uint8_t>(std::lround(std::min(v, 255.0))); };
    return {clamp(r), clamp(g), clamp(b), 0};
}

void expect_pixel(const std::vector<uint8_t>& frame, int x, int y, testing::Rgba want,
                  const char* what) {
    const testing::Rgba got = testing::pixel_at(frame, x, y);
    EXPECT_NEAR(got.r, want.r, 2) << what;
    EXPECT_NEAR(got.g, want.g, 2) << what;
    EXPECT_NEAR(got.b, want.b, 2) << what;
}

// At 18000 ms every mesh has turned by whole turns (0.1a = 360, 0.4a = 1440 degrees) and the
// fade-out colour is 0.95. Left of the middle, three cube panels one behind another: far (0),
// near (1) and, drawn last, between them (2). In the middle a cube panel (3) with a greet panel
// (0) far behind it.
constexpr int32_t LAYERS_MS = 18000;
constexpr double LAYERS_FADE = 0.95;

std::vector<std::pair<std::string, Bytes>> layer_files() {
    // Positions along the line of sight 0.5 to the left: x = -0.5 * distance from the eye.
    std::vector<std::pair<std::string, Bytes>> files = {
        {CUBE_FILES[0], panel_file(-150, 0, -200, 36)},
        {CUBE_FILES[1], panel_file(-100, 0, -100, 18)},
        {CUBE_FILES[2], panel_file(-125, 0, -150, 12.5f)},
        {CUBE_FILES[3], panel_file(0, 0, -100, 40)},
        {GREET_FILES[0], panel_file(0, 0, -300, 20)},
    };
    for (int i = 4; i < 6; ++i)
        files.push_back({CUBE_FILES[i], speck_file()});
    for (int i = 1; i < 4; ++i)
        files.push_back({GREET_FILES[i], speck_file()});
    return files;
}

// Where the left stack shows: the cube pass's field of view at LAYERS_MS.
int left_stack_x() {
    return 320 - pixels_per_unit_slope(std::sin(0.0004 * LAYERS_MS) * 45 + 80) / 2;
}

TEST_F(GreetingsTest, CubesAreDepthTestedAndBlendedAsLeftGreetsAddedOnTop) {
    load({}, layer_files());
    const int left = left_stack_x();

    // The scene's first frame: blending is still off from the scene before.
    draw_greetings_frame(LAYERS_MS);
    auto frame = testing::read_frame();
    expect_pixel(frame, left, 240, sum_of({cube_colour(1)}, LAYERS_FADE),
                 "the near panel covers the far one and hides the one drawn after it");
    expect_pixel(frame, 320, 240, sum_of({cube_colour(3), greet_colour(0)}, LAYERS_FADE),
                 "the greet panel behind the cube panel is added onto it");
    GLint source = 0, destination = 0;
    glGetIntegerv(GL_BLEND_SRC, &source);
    glGetIntegerv(GL_BLEND_DST, &destination);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(source, GL_ONE);
    EXPECT_EQ(destination, GL_ONE);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));

    // From the second frame on the cube pass adds too, still depth-tested.
    draw_greetings_frame(LAYERS_MS);
    frame = testing::read_frame();
    expect_pixel(frame, left, 240, sum_of({cube_colour(0), cube_colour(1)}, LAYERS_FADE),
                 "the near panel is added onto the far one; the hidden one stays hidden");
    expect_pixel(frame, 320, 240, sum_of({cube_colour(3), greet_colour(0)}, LAYERS_FADE),
                 "the greet pass is unchanged");
}

TEST_F(GreetingsTest, MissingMeshesAndTexturesAreLeftOutAndTheScenePlaysThrough) {
    testing::DemoFolderOptions options;
    options.leave_out = {"cubemap/left.tga", "cube0.3ds"};  // cube 3's texture, cube 0's file
    load(options, layer_files());
    ASSERT_EQ(asset_table().cube_meshes[0], nullptr);
    ASSERT_EQ(asset_table().cube_meshes[3]->texture, nullptr);

    draw_greetings_frame(LAYERS_MS);
    draw_greetings_frame(LAYERS_MS);
    const auto frame = testing::read_frame();
    expect_pixel(frame, left_stack_x(), 240, sum_of({cube_colour(1)}, LAYERS_FADE),
                 "no far panel under the near one");
    expect_pixel(frame, 320, 240, sum_of({greet_colour(0)}, LAYERS_FADE),
                 "no untextured sheet under the greet panel");

    // The whole scene with them missing (and reported again by the reload).
    glEnable(GL_CULL_FACE);
    const int loading_frames = headless::swap_count();
    headless::set_swap_hook([] { headless::advance_clock(1000); });
    run_greetings_scene();
    EXPECT_EQ(headless::swap_count() - loading_frames, 41) << "elapsed 0, 0, 1000, ..., 39000";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(GreetingsTest, EveryMeshTurnsAboutTheOrigin) {
    load({}, {});
    for (Mesh* mesh : asset_table().cube_meshes)
        mesh->translation_x = mesh->translation_y = mesh->translation_z = 5;
    for (Mesh* mesh : asset_table().greet_meshes)
        mesh->translation_x = mesh->translation_y = mesh->translation_z = 5;
    draw_greetings_frame(12345);
    const float a = 12345 * 0.2f;
    auto expect_at_origin = [](const Mesh* mesh) {
        EXPECT_EQ(mesh->translation_x, 0);
        EXPECT_EQ(mesh->translation_y, 0);
        EXPECT_EQ(mesh->translation_z, 0);
    };
    for (const Mesh* mesh : asset_table().cube_meshes) {
        expect_at_origin(mesh);
        EXPECT_FLOAT_EQ(mesh->rotation_x, 0.1f * a);
        EXPECT_FLOAT_EQ(mesh->rotation_y, 0.1f * a);
        EXPECT_FLOAT_EQ(mesh->rotation_z, 0.1f * a);
    }
    for (const Mesh* mesh : asset_table().greet_meshes) {
        expect_at_origin(mesh);
        EXPECT_FLOAT_EQ(mesh->rotation_x, 0.1f * a);
        EXPECT_FLOAT_EQ(mesh->rotation_y, 0.4f * a);
        EXPECT_FLOAT_EQ(mesh->rotation_z, 0.1f * a);
    }
}

TEST_F(GreetingsTest, SetUpReloadsTheMeshesEvenWhenAQuitIsAlreadyRequested) {
    load({}, {});
    const Mesh* kept = asset_table().greet_meshes[1];
    // The files change after loading: one becomes another shape, one disappears.
    testing::write_scratch_file(CUBE_FILES[0], panel_file(0, 0, 0, 1));
    ASSERT_EQ(unlink(GREET_FILES[1]), 0);
    glEnable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, 10, 10);
    headless::set_clock(7000);
    // The box that reports the missing file is read before the scene's time begins.
    headless::set_message_box_hook([] { headless::advance_clock(3000); });
    request_quit();
    const int loading_frames = headless::swap_count();
    const size_t boxes = headless::message_boxes().size();
    run_greetings_scene();

    EXPECT_EQ(headless::swap_count(), loading_frames) << "no frame";
    EXPECT_EQ(headless::message_boxes().size(), boxes + 1);
    EXPECT_EQ(scene_clock().scene_start_ms, 10000u) << "the clock was started after the reload";
    const Mesh* fresh = asset_table().cube_meshes[0];
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->vertex_count, 4u) << "read again";
    EXPECT_EQ(fresh->texture, asset_table().cube_textures[0]);
    EXPECT_EQ(fresh->draw_mode, DRAW_TEXTURED);
    EXPECT_FLOAT_EQ(fresh->normals[2], 1) << "with its normals";
    EXPECT_EQ(asset_table().greet_meshes[1], kept) << "a file that is gone keeps its mesh";
    ASSERT_EQ(headless::message_boxes().size(), 1u);
    EXPECT_NE(headless::message_boxes()[0].text.find("greet1.3ds"), std::string::npos);

    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 480);
}

}  // namespace
}  // namespace vorlune

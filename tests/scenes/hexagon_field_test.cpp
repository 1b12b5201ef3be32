// The hexagon field: the image's glyphs as holes, the phases, the credits overlay, the timing
// of the scene loop and the GL state the scene leaves behind.
#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/headless/headless.h"
#include "scenes/asset_table.h"
#include "scenes/hexagon_field_scene.h"
#include "scenes/scenes.h"
#include "shell/scene_clock.h"
#include "support/demo_folder.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using namespace platform;

class HexagonFieldTest : public testing::HeadlessGlTest {
  protected:
    void SetUp() override {
        testing::HeadlessGlTest::SetUp();
        reset_hexagon_field_state();
    }
};

TEST(HexagonFieldImageTest, DarkGlyphsOnWhiteWithWhiteBorders) {
    int dark = 0;
    for (int row = 0; row < FIELD_IMAGE_HEIGHT; ++row) {
        for (int column = 0; column < FIELD_IMAGE_WIDTH; ++column) {
            uint8_t v = field_image[row * FIELD_IMAGE_WIDTH + column];
            bool border = row < 3 || row >= FIELD_IMAGE_HEIGHT - 3 || column == 0 ||
                          column == FIELD_IMAGE_WIDTH - 1;
            if (border) {
                EXPECT_EQ(v, 255) << row << "," << column;
            }
            dark += v == 0;
        }
    }
    EXPECT_GT(dark, 100);
}

TEST(HexagonFieldMathTest, WrapAngleSubtractsOnceAboveItsConstant) {
    struct Case {
        float in;
        float out;
    } cases[] = {{3.1415f, 3.1415f}, {10, 6.8585f}, {7, 3.8585f},
                 {-5, -5},           {0, 0},        {3.1416f, 0.0001f}};
    for (const Case& c : cases)
        EXPECT_NEAR(wrap_angle(c.in), c.out, 1e-5f) << c.in;
}

TEST(HexagonFieldMathTest, ShapeIsAUnitHexagonWithCornerZeroOnTop) {
    HexagonShape* shape = make_hexagon_shape(1.0f, 0.2f);
    EXPECT_FLOAT_EQ(shape->apothem, 0.8660254f);
    EXPECT_FLOAT_EQ(shape->half_thickness, 0.2f);
    EXPECT_NEAR(shape->corners[0][0], 0, 1e-6);
    EXPECT_NEAR(shape->corners[0][1], 1, 1e-6);
    // Clockwise seen from +z: corner 1 lies to the right of corner 0.
    EXPECT_GT(shape->corners[1][0], 0.8f);
    for (const auto& corner : shape->corners) {
        EXPECT_NEAR(std::hypot(corner[0], corner[1]), 1, 1e-6);
        EXPECT_EQ(corner[2], 0);
    }
    std::free(shape);
}

// Where the centre of field cell (row, column) lands on screen, through the current matrices.
bool project_cell(int r, int n, double* sx, double* sy) {
    double model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const double apothem = 0.8660254;
    double x = (n - 32) * 2 * apothem + (r % 2) * apothem;
    double y = (r - 16) * 1.5;
    double sz = 0;
    return gluProject(x, y, 0, model, projection, viewport, sx, sy, &sz) == GL_TRUE;
}

TEST_F(HexagonFieldTest, FlatFieldAtTimeZeroShowsTheGlyphsAsHoles) {
    Camera camera{0, 0, -80, 0, 0, 0, 0, 1, 0, 1.3333334f, 65, 0.5f, 512};
    set_camera(&camera);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_TEXTURE_2D);
    draw_hexagon_field(0, 0);
    std::vector<float> depth(640 * 480);
    glReadPixels(0, 0, 640, 480, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());

    int holes = 0;
    for (int r = 0; r < 31; ++r) {
        for (int n = 0; n < 63; ++n) {
            double sx = 0, sy = 0;
            ASSERT_TRUE(project_cell(r, n, &sx, &sy));
            int px = static_cast<int>(sx), py = static_cast<int>(sy);
            ASSERT_TRUE(px >= 0 && px < 640 && py >= 0 && py < 480) << "the whole field shows";
            bool empty = depth[py * 640 + px] == 1.0f;
            uint8_t v = field_image[(31 - r) * FIELD_IMAGE_WIDTH + (63 - n - r % 2)];
            EXPECT_EQ(empty, v == 0) << "cell " << r << "," << n;
            holes += empty;
        }
    }
    EXPECT_GT(holes, 100);

    // Upright and unmirrored: the first glyph pixel of the image's top line (the V's top-left)
    // is a hole in the upper left of the screen.
    int image_row = 5, image_column = 15;
    ASSERT_EQ(field_image[image_row * FIELD_IMAGE_WIDTH + image_column], 0);
    int r = 31 - image_row, n = 63 - image_column - r % 2;
    double sx = 0, sy = 0;
    project_cell(r, n, &sx, &sy);
    EXPECT_LT(sx, 320);
    EXPECT_GT(sy, 240);
    EXPECT_EQ(depth[static_cast<int>(sy) * 640 + static_cast<int>(sx)], 1.0f);

    // Each prism's colour is its material: red grows with the column (row 3 is white there).
    auto frame = testing::read_frame();
    auto red_at = [&frame](int r, int n) {
        double x = 0, y = 0;
        project_cell(r, n, &x, &y);
        return testing::pixel_at(frame, static_cast<int>(x), static_cast<int>(y)).r;
    };
    EXPECT_LT(red_at(3, 8) + 60, red_at(3, 40));
}

TEST_F(HexagonFieldTest, BurstRunsOnTheHeldTime) {
    glDisable(GL_TEXTURE_2D);
    draw_hexagon_field(5, 0);
    EXPECT_EQ(hexagon_field_state().held_time, 5) << "amount exactly 0 takes the time";
    draw_hexagon_field(9, -0.25f);
    EXPECT_EQ(hexagon_field_state().held_time, 5);
    draw_hexagon_field(7, 0.5f);
    EXPECT_EQ(hexagon_field_state().held_time, 7);
}

TEST(HexagonFieldMathTest, PhaseAmountRisesHoldsSettlesThenBurstsNegative) {
    struct Case {
        float t;
        float amount;
    } cases[] = {
        {0, 0},         {250, 0.5f},  {499, 0.998f}, {500, 1},        {1000, 1},     {1500, 1},
        {1501, 0.998f}, {1750, 0.5f}, {2000, 0},     {2001, -0.001f}, {2300, -0.3f}, {2500, -0.5f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(hexagon_phase_amount(c.t), c.amount, 1e-5f) << "t = " << c.t;
}

// The model-view matrix and colour that prism (r, n) of a pass is drawn with.
struct PrismPlacement {
    std::array<float, 16> matrix;
    std::array<float, 4> colour;
};
PrismPlacement placement_of(const FieldPass& pass, int r, int n) {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    tint_and_place_prism(pass, r, n);
    PrismPlacement placed;
    glGetFloatv(GL_MODELVIEW_MATRIX, placed.matrix.data());
    glGetFloatv(GL_CURRENT_COLOR, placed.colour.data());
    glPopMatrix();
    return placed;
}

// A cell of the field whose image pixel has the given value.
bool find_cell(uint8_t value, int* row, int* column) {
    for (int r = 0; r < 31; ++r) {
        for (int n = 0; n < 63; ++n) {
            if (field_image[(31 - r) * FIELD_IMAGE_WIDTH + (63 - n - r % 2)] == value) {
                *row = r;
                *column = n;
                return true;
            }
        }
    }
    return false;
}

TEST_F(HexagonFieldTest, BurstCollapsesDarkPrismsAndFliesWhiteOnesFurthestOnFrozenTime) {
    const float apothem = 0.8660254f;
    int black_r = 0, black_n = 0, grey_r = 0, grey_n = 0, white_r = 0, white_n = 0;
    ASSERT_TRUE(find_cell(0, &black_r, &black_n));
    ASSERT_TRUE(find_cell(112, &grey_r, &grey_n));
    ASSERT_TRUE(find_cell(255, &white_r, &white_n));

    const FieldPass settled = begin_field_pass(40, 0.25f, apothem);
    const FieldPass burst = begin_field_pass(90, -0.25f, apothem);
    EXPECT_EQ(burst.time, 40) << "the burst runs on the settle phase's last time";

    // Black: scaled to nothing before it moves, so every corner lands on the origin.
    const PrismPlacement black = placement_of(burst, black_r, black_n);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(black.matrix[i], 0.0f) << i;
    // White: full size, and out towards the camera (negative z) by 250 to 350 at -0.25.
    const PrismPlacement white = placement_of(burst, white_r, white_n);
    EXPECT_NEAR(white.matrix[12], (white_n - 32) * 2 * apothem + (white_r % 2) * apothem, 1e-3);
    EXPECT_NEAR(white.matrix[13], (white_r - 16) * 1.5f, 1e-3);
    EXPECT_LE(white.matrix[14], -250.0f);
    EXPECT_GE(white.matrix[14], -350.0f);
    // Grey: the flight and the place both scaled by the pixel, 112 / 255.
    const PrismPlacement grey = placement_of(burst, grey_r, grey_n);
    const float s = 112 * 0.003921569f;
    EXPECT_NEAR(grey.matrix[13], s * (grey_r - 16) * 1.5f, 1e-3);
    EXPECT_LE(grey.matrix[14], s * -250.0f + 1e-3f);
    EXPECT_GE(grey.matrix[14], s * -350.0f - 1e-3f);

    // Frozen: tints equal the held time's, and a later time draws the same burst.
    EXPECT_EQ(white.colour, placement_of(settled, white_r, white_n).colour);
    const FieldPass later = begin_field_pass(120, -0.25f, apothem);
    EXPECT_EQ(placement_of(later, white_r, white_n).matrix, white.matrix);
    EXPECT_EQ(placement_of(later, grey_r, grey_n).matrix, grey.matrix);
    // ... while another held time turns and flies them differently.
    begin_field_pass(45, 0.25f, apothem);
    const FieldPass other = begin_field_pass(90, -0.25f, apothem);
    EXPECT_NE(placement_of(other, white_r, white_n).matrix, white.matrix);
}

TEST_F(HexagonFieldTest, CreditsOverlayOnlyAfter2300) {
    // A pure red credits image makes the overlay easy to see: it leaves no green or blue.
    const uint8_t red[] = {255, 0, 0, 255};
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, red);

    struct Sums {
        long red = 0;
        long green_blue = 0;
    };
    auto sums = [](const std::vector<uint8_t>& frame) {
        Sums s;
        for (size_t i = 0; i < frame.size(); i += 4) {
            s.red += frame[i];
            s.green_blue += frame[i + 1] + frame[i + 2];
        }
        return s;
    };
    // By t = 2300 the burst has carried every prism behind the camera: a black frame.
    draw_hexagon_field_frame(2300, name);
    Sums at_2300 = sums(testing::read_frame());
    EXPECT_EQ(at_2300.red + at_2300.green_blue, 0) << "no overlay at exactly 2300";
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

    draw_hexagon_field_frame(2400, 0);
    Sums without = sums(testing::read_frame());
    EXPECT_EQ(without.red + without.green_blue, 0) << "no credits loaded: no white sheet either";

    draw_hexagon_field_frame(2400, name);
    Sums at_2400 = sums(testing::read_frame());
    EXPECT_GT(at_2400.red, 640L * 480 * 40) << "the lit, opaque credits cover the frame";
    EXPECT_EQ(at_2400.green_blue, 0);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(HexagonFieldTest, EarlyFramesShowTheLitFieldCloseUp) {
    for (float t : {0.0f, 250.0f, 1000.0f, 1750.0f}) {
        draw_hexagon_field_frame(t, 0);
        auto frame = testing::read_frame();
        long lit = 0;
        for (size_t i = 0; i < frame.size(); i += 4)
            lit += frame[i] + frame[i + 1] + frame[i + 2] > 0;
        EXPECT_GT(lit, 640 * 480 / 10) << "t = " << t;
    }
}

TEST_F(HexagonFieldTest, SceneRunsAcrossTheClockWrapThenLeavesItsLightingOn) {
    // The stand-in data gives the scene its credits picture.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(testing::scratch_dir().c_str()), 0);
    ASSERT_TRUE(testing::write_demo_folder("."));
    run_loading_scene();
    ASSERT_EQ(chdir(here), 0);
    ASSERT_NE(asset_table().credits_texture, nullptr);

    headless::set_clock(0xFFFF0000u);  // the run crosses the clock's wrap
    headless::set_swap_hook([] { headless::advance_clock(10000); });
    run_hexagon_field_scene();
    reset_asset_table();
    // The limit is tested against the value refreshed by the frame before, which lags the
    // clock by one frame here: elapsed 0, 0, 10000, ..., 60000.
    EXPECT_EQ(headless::swap_count(), 9) << "the loading frame and eight of the field";
    EXPECT_GE(scene_elapsed_ms(), 62500);
    for (GLenum on : {GL_LIGHTING, GL_COLOR_MATERIAL, GL_LIGHT0, GL_DEPTH_TEST}) {
        EXPECT_TRUE(glIsEnabled(on)) << on;
    }
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D)) << "the last frame (t = 2400) drew the credits";
}

TEST_F(HexagonFieldTest, RunBegunInsideTheBurstDrawsItOnTheSettlesLastTime) {
    std::vector<uint8_t> first_frame;
    headless::set_clock(100000);
    set_next_scene_start(100000 - 55000);
    headless::set_swap_hook([&first_frame] {
        if (first_frame.empty()) first_frame = testing::read_frame();
        headless::advance_clock(10000);
    });
    run_hexagon_field_scene();
    ASSERT_FALSE(first_frame.empty());

    reset_hexagon_field_state();
    draw_hexagon_field_frame(2000, 0);  // the last settled frame of a run from the start
    draw_hexagon_field_frame(55000 * 0.04f, 0);
    EXPECT_TRUE(first_frame == testing::read_frame());
}

TEST_F(HexagonFieldTest, QuitAlreadySetSetsUpAndReturnsWithoutAFrame) {
    draw_hexagon_field_frame(100, 0);  // moves the camera
    request_quit();
    glViewport(0, 0, 10, 10);
    run_hexagon_field_scene();
    EXPECT_EQ(headless::swap_count(), 0);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 480);
    EXPECT_EQ(hexagon_field_state().camera.eye_z, -80);
}

}  // namespace
}  // namespace vorlune

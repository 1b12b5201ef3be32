// The camera against matrices computed here from their definitions, and the full-screen
// overlay against what it leaves on screen and in GL's state.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "shell/camera.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using Matrix = std::array<double, 16>;  // column-major, as GL returns it

// Takes the vertical field of view in degrees; dividing by 360 instead of 180 halves the angle as
// it turns into radians. For 65 degrees f is 1 / tan(32.5°), about 1.57, and m[0] is about 1.18 at
// an aspect of 4:3. Entry 11 puts -z into w, so depth -z_near maps to -1 and -z_far to 1.
Matrix perspective(double fovy, double aspect, double z_near, double z_far) {
    double f = 1.0 / std::tan(fovy * M_PI / 360.0);
    Matrix m{};
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (z_far + z_near) / (z_near - z_far);
    m[11] = -1;
    m[14] = 2 * z_far * z_near / (z_near - z_far);
    return m;
}

// Needs eye and center to differ and up not to be parallel to the line between them; otherwise a
// length of 0 is divided by.
Matrix look_at(const double eye[3], const double center[3], const double up[3]) {
    double f[3] = {center[0] - eye[0], center[1] - eye[1], center[2] - eye[2]};
    double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& v : f)
        v /= fl;
    double s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2],
                   f[0] * up[1] - f[1] * up[0]};
    double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (double& v : s)
        v /= sl;
    // No normalising is needed here, because s and f are unit vectors at right angles and their
    // cross product has length 1.
    double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    Matrix m{};
    for (int i = 0; i < 3; ++i) {
        // The axes go into the rows of the rotation, which in column-major order are four entries
        // apart. Forward is negated because GL's eye looks down the negative z axis.
        m[i * 4 + 0] = s[i];
        m[i * 4 + 1] = u[i];
        m[i * 4 + 2] = -f[i];
    }
    m[15] = 1;
    for (int row = 0; row < 3; ++row) {
        // Rotates the eye and negates it, so that the eye itself lands on the origin.
        m[12 + row] = -(m[row] * eye[0] + m[4 + row] * eye[1] + m[8 + row] * eye[2]);
    }
    return m;
}

// Compares with a tolerance, since the matrices being read were set up from float values.
void expect_matrix(GLenum which, const Matrix& expected) {
    Matrix actual{};
    glGetDoublev(which, actual.data());
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5) << "entry " << i;
}

class CameraTest : public testing::HeadlessGlTest {};

TEST_F(CameraTest, SetCameraLoadsPerspectiveAndViewAndLeavesModelViewCurrent) {
    Camera camera{1, 2, 3, 4, 5, -6, 0, 1, 0, 1.3333334f, 65, 0.5f, 512};
    // Starts from a matrix mode that is neither of the two being loaded, so that finding
    // model-view afterwards must be the work of set_camera().
    glMatrixMode(GL_TEXTURE);
    set_camera(&camera);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    expect_matrix(GL_PROJECTION_MATRIX, perspective(65, 1.3333334f, 0.5, 512));
    const double eye[3] = {1, 2, 3}, center[3] = {4, 5, -6}, up[3] = {0, 1, 0};
    expect_matrix(GL_MODELVIEW_MATRIX, look_at(eye, center, up));
}

// The eye starts at z = 5, so an overlay that stores its own distance in the camera shows as a
// changed eye_z.
Camera overlay_camera() {
    return Camera{0, 0, 5, 0, 0, 0, 0, 1, 0, 1.3333334f, 65, 0.5f, 512};
}

TEST_F(CameraTest, FlatOverlayOfFadeZeroChangesNothingAndFadeOneCoversAll) {
    Camera camera = overlay_camera();
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    auto before = testing::read_frame();
    // Both switches are set opposite to what is expected after the call, so the checks below
    // cannot pass on leftover state.
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    draw_flat_overlay(&camera, 0.73f, 1, 1, 1, 0);
    EXPECT_EQ(testing::read_frame(), before);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(camera.eye_z, 0.73f);

    draw_flat_overlay(&camera, 0.73f, 0, 0, 0, 1.5f);  // past 1 it stays opaque
    auto black = testing::read_frame();
    for (size_t i = 0; i < black.size(); i += 4) {
        ASSERT_EQ(black[i] + black[i + 1] + black[i + 2], 0) << "pixel " << i / 4;
    }
}

TEST_F(CameraTest, TexturedOverlayShowsTheImageUprightAndLeavesTexturingOn) {
    // Left half red, right half blue.
    const uint8_t texels[] = {255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255};
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // The default minifying filter needs mipmaps, and with level 0 alone the texture would be
    // incomplete. Nearest filtering also keeps red and blue from mixing, so exact values can be
    // expected.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // With nothing bound and texturing off, the overlay has to bind the name it is given and
    // enable texturing itself.
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    Camera camera = overlay_camera();
    draw_textured_overlay(&camera, 0.73f, 1, 1, 1, 1, name);
    auto frame = testing::read_frame();
    // Columns 100 and 540 lie well to either side of the middle at 320, clear of the border
    // between the colours.
    auto left = testing::pixel_at(frame, 100, 240);
    auto right = testing::pixel_at(frame, 540, 240);
    EXPECT_EQ(left.r, 255);
    EXPECT_EQ(left.b, 0);
    EXPECT_EQ(right.r, 0);
    EXPECT_EQ(right.b, 255);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

}  // namespace
}  // namespace vorlune

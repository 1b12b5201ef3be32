// The feedback tunnel: the grid and its swirl, the 256 x 256 capture, which ring texture each
// layer shows, the credits fade on the lagging time, the unit-0 fallback without
// GL_ARB_multitexture, missing pictures, and the GL state the scene leaves behind.
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gl/gl_extensions.h"
#include "gl/gl_names.h"
#include "platform/headless/headless.h"
#include "scenes/asset_table.h"
#include "scenes/feedback_tunnel_scene.h"
#include "scenes/scenes.h"
#include "shell/camera.h"
#include "shell/scene_clock.h"
#include "support/demo_folder.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using namespace platform;

// The scene's state is reset both before and after each test, so a grid, ring index or set of
// multitexture entry points left by one test can't reach the next. TearDown resets it while the
// base fixture is still set up, in the reverse order of SetUp.
class FeedbackTunnelTest : public testing::HeadlessGlTest {
  protected:
    void SetUp() override {
        testing::HeadlessGlTest::SetUp();
        reset_feedback_tunnel_state();
    }
    void TearDown() override {
        reset_feedback_tunnel_state();
        testing::HeadlessGlTest::TearDown();
    }
};

// The whole scene, in a scratch folder holding the stand-in demo data.
class FeedbackTunnelSceneTest : public FeedbackTunnelTest {
  protected:
    // The current folder is remembered before it is changed, because load() writes its files to
    // "." and must do so inside the scratch folder.
    void SetUp() override {
        FeedbackTunnelTest::SetUp();
        reset_asset_table();
        home_ = std::filesystem::current_path();
        std::filesystem::current_path(testing::scratch_dir());
    }
    // The current folder belongs to the whole process, so it is put back here or it would carry
    // over into the next test.
    void TearDown() override {
        reset_asset_table();
        std::filesystem::current_path(home_);
        FeedbackTunnelTest::TearDown();
    }
    // Writes the demo files, runs the loading scene on them and sets the clock to 0 for the scene
    // under test. The swap hook is emptied first: a hook from an earlier case may hold references
    // to locals that are gone by now. A failed ASSERT here returns from load() alone, not from the
    // test that called it.
    void load(const testing::DemoFolderOptions& options = {}) {
        headless::set_swap_hook({});
        ASSERT_TRUE(testing::write_demo_folder(".", options));
        run_loading_scene();
        headless::set_clock(0);
        // The scene's own GL errors are what the tests look for.
        while (glGetError() != GL_NO_ERROR) {
        }
    }

    std::filesystem::path home_;
};

// Makes a texture with level 0 only and leaves it bound to the active unit.
GLuint make_texture(int width, int height, const std::vector<uint8_t>& rgb) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // GL's default minifying filter wants mipmaps. With level 0 alone the texture would then be
    // incomplete and would not be applied at all.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return name;
}

// With a single texel every texture coordinate gives the same colour, so a test can work out the
// result without knowing the coordinates.
GLuint solid_texture(uint8_t r, uint8_t g, uint8_t b) {
    return make_texture(1, 1, {r, g, b});
}

// 16 x 16 texels that differ from their neighbours, so that a shifted or turned picture shows.
GLuint pattern_texture() {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 16 * 16; ++i) {
        // The bytes wrap at 256: texel 0 is (0, 0, 255), texel 1 is (37, 91, 239), and texel 16,
        // the first of the second row, is (80, 176, 255).
        rgb.push_back(static_cast<uint8_t>(i * 37 % 256));
        rgb.push_back(static_cast<uint8_t>(i * 91 % 256));
        // The remainder is taken before the product, so blue falls from 255 to 15 along each row
        // and starts again on the next.
        rgb.push_back(static_cast<uint8_t>(255 - i % 16 * 16));
    }
    return make_texture(16, 16, rgb);
}

// The texture's level 0 as RGB rows, and its size.
struct TextureImage {
    // Both stay 0 when no texture was read; the test of the missing pictures relies on this to
    // tell that a frame had no ring texture.
    int width = 0, height = 0;
    GLint internal_format = 0;
    std::vector<uint8_t> rgb;
};
// Leaves the texture it reads bound to the active unit, in place of whatever was bound there.
TextureImage texture_image(GLuint name) {
    TextureImage image;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &image.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &image.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &image.internal_format);
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    // Rows must be packed without padding to fit the vector sized above. At the default alignment
    // of 4, a row of 2 texels would take 8 bytes instead of 6.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, image.rgb.data());
    return image;
}

// The frame without its alpha, which the layers add up too but nothing shows.
std::vector<uint8_t> rgb_frame() {
    // Drops every fourth byte: a 640 x 480 frame goes from 1228800 bytes to 921600.
    const std::vector<uint8_t> rgba = testing::read_frame();
    std::vector<uint8_t> rgb;
    rgb.reserve(rgba.size() / 4 * 3);
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return rgb;
}

int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Images of different sizes count as 255 apart, the largest difference a byte can have, so
    // comparing them can't pass by looking at the common part alone.
    int most = a.size() == b.size() ? 0 : 255;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// Adds up every channel byte. The tests ask for more than 640 * 480 * 10, an average of 10 per
// pixel over its three channels together, to be sure that a picture was really drawn.
long brightness(const std::vector<uint8_t>& pixels) {
    long sum = 0;
    for (uint8_t v : pixels)
        sum += v;
    return sum;
}

// All ring entries share one texture name, and the other pictures stay 0, which stands for a
// missing picture. A capture into any entry therefore changes what every entry with that name
// shows, unless the test gives the captured entry a texture of its own.
TunnelTextures ring_of(GLuint name) {
    TunnelTextures textures{};
    for (uint32_t& ring : textures.ring)
        ring = name;
    return textures;
}

TEST(FeedbackTunnelGridTest, GridStartsAtTheLowerLeftAndStopsAStepShortOfTheFarEdge) {
    const GridVertex untouched{9, 9, 9, 9, 9, 9, 9};
    // Filled with 9s so that a field build_grid leaves alone can be told from one it writes.
    std::vector<GridVertex> grid(400, untouched);
    build_grid(grid.data(), 75.0f, 75.0f, 20, 20, -10.0f, 2.0f, 2.0f);
    struct Case {
        int r, c;
        float x, y, s0, t0;
    } cases[] = {
        {0, 0, -37.5f, -37.5f, 0, 0},
        {2, 5, -18.75f, -30, 0.5f, 0.2f},
        {10, 10, 0, 0, 1, 1},
        {19, 19, 33.75f, 33.75f, 1.9f, 1.9f},
    };
    // One step is 75 / 20 = 3.75. Row 2, column 5 lies at x = -37.5 + 5 * 3.75 = -18.75 and y =
    // -37.5 + 2 * 3.75 = -30, with s0 = 5 / 20 * 2 = 0.5 and t0 = 2 / 20 * 2 = 0.2. The last
    // vertex is at 33.75, not 37.5.
    for (const Case& c : cases) {
        const GridVertex& v = grid[c.r * 20 + c.c];
        EXPECT_FLOAT_EQ(v.x, c.x) << c.r << "," << c.c;
        EXPECT_FLOAT_EQ(v.y, c.y) << c.r << "," << c.c;
        EXPECT_EQ(v.z, -10.0f);
        EXPECT_FLOAT_EQ(v.s0, c.s0) << c.r << "," << c.c;
        EXPECT_FLOAT_EQ(v.t0, c.t0) << c.r << "," << c.c;
        EXPECT_EQ(v.s1, 9) << "unit 1 is left to the swirl";
        EXPECT_EQ(v.t1, 9);
    }

    std::vector<GridVertex> none(4, untouched);
    // A count of zero or below in either place must write no vertex.
    build_grid(none.data(), 75, 75, 0, 2, 0, 1, 1);
    build_grid(none.data(), 75, 75, 2, -1, 0, 1, 1);
    for (const GridVertex& v : none)
        EXPECT_EQ(v.x, 9);
}

TEST_F(FeedbackTunnelTest, SwirlTurnsAndZoomsUnitZeroAboutTheCentreAndFixesUnitOne) {
    set_up_feedback_tunnel();
    for (int32_t elapsed : {0, 1234, 24999}) {
        render_warped_grid(elapsed, 0, 0);  // no texture: the coordinates alone
        const double tau = elapsed / 600.0;
        // Row 10, column 10 is the centre: x and y are 0 there, so s0 and t0 stay at 0.5 at any
        // time. The other vertices lie on different sides of it and at different distances.
        for (auto [r, c] : {std::pair{10, 10}, {0, 0}, {19, 3}, {7, 15}, {12, 19}}) {
            const double x = c - 10, y = r - 10;
            const double rho = std::sqrt(x * x + y * y) * 0.31831926;
            // The turn depends on the distance from the centre as well as the time, which makes
            // the picture swirl instead of turning as a whole.
            const double spin = std::sin(rho + 2 * tau);
            // The sine plus 1.5 keeps the zoom between 0.5 and 2.5, so it never reaches zero or
            // changes sign.
            const double k = std::sin(2 * rho + 3 * tau) + 1.5;
            const GridVertex& v = feedback_tunnel_state().grid[r * 20 + c];
            EXPECT_NEAR(v.s0, k * 0.05 * (x * std::cos(spin) + y * std::sin(spin)) + 0.5, 2e-5)
                << elapsed << " ms at " << r << "," << c;
            EXPECT_NEAR(v.t0, k * 0.05 * (x * std::sin(spin) - y * std::cos(spin)) + 0.5, 2e-5)
                << elapsed << " ms at " << r << "," << c;
            // The expected values hold no time, so unit 1 must come out the same for each elapsed
            // time tried.
            EXPECT_FLOAT_EQ(v.s1, r * 0.05f) << "unit 1's s follows the row";
            EXPECT_FLOAT_EQ(v.t1, c * 0.05f);
        }
    }
}

TEST_F(FeedbackTunnelTest, GridPassIsCapturedWhole256By256AtTheSceneAspect) {
    set_up_feedback_tunnel();
    // Black layers, so the colours under test come from the grid pass alone.
    TunnelTextures textures = ring_of(solid_texture(0, 0, 0));
    textures.recurse = solid_texture(200, 100, 50);
    textures.env = solid_texture(128, 255, 64);
    // Starts as 2 x 2 so that the size check below proves the capture gives the texture a new
    // image instead of filling the old one.
    const GLuint target = make_texture(2, 2, std::vector<uint8_t>(12, 7));
    textures.ring[5] = target;
    const GLuint neighbour = textures.ring[6];
    draw_feedback_tunnel_frame(1000, 5, 5, textures);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const TextureImage capture = texture_image(target);
    ASSERT_EQ(capture.width, 256);
    ASSERT_EQ(capture.height, 256);
    EXPECT_EQ(capture.internal_format, GL_RGB);
    EXPECT_EQ(texture_image(neighbour).width, 1) << "only this frame's ring texture is replaced";

    // The grid, the two textures multiplied, on black: from x = -37.5 to 33.75 and the same in
    // y, 90 in front of the eye, seen at fovy 65 and aspect 4:3 in the square pass, so it
    // comes out taller than wide.
    int left = 256, right = -1, bottom = 256, top = -1;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const uint8_t* p = &capture.rgb[(y * 256 + x) * 3];
            // Pixels the grid doesn't cover are black and stay out of the box. The others must
            // hold the product of the two colours: 200 * 128 / 255 is about 100, 100 * 255 / 255
            // is 100, and 50 * 64 / 255 is about 13.
            if (p[0] + p[1] + p[2] == 0) continue;
            ASSERT_NEAR(p[0], 100, 2) << x << "," << y;
            ASSERT_NEAR(p[1], 100, 2);
            ASSERT_NEAR(p[2], 13, 2);
            left = std::min(left, x);
            right = std::max(right, x);
            bottom = std::min(bottom, y);
            top = std::max(top, y);
        }
    }
    const double half_height = 90 * std::tan(32.5 * M_PI / 180);
    const double half_width = half_height * 1.3333334;
    // Maps a position in the grid's plane to a pixel of the 256. With half_width about 76.4, the
    // left edge falls near 65.2 and the right near 184.5; with half_height about 57.3, the bottom
    // is near 44.3 and the top near 203.3. The grid is thus some 119 pixels wide and 159 high.
    auto pixel = [](double at, double half) { return (at / half * 0.5 + 0.5) * 256; };
    EXPECT_NEAR(left, pixel(-37.5, half_width), 1.5);
    // The last lit pixel is counted from its near side, so 1 is added to get the edge of the grid.
    EXPECT_NEAR(right + 1, pixel(33.75, half_width), 1.5);
    EXPECT_NEAR(bottom, pixel(-37.5, half_height), 1.5);
    EXPECT_NEAR(top + 1, pixel(33.75, half_height), 1.5);

    // The swirled picture is read texel by texel; unit 1 is off again, unit 0 active.
    GLint filter = 0;
    glBindTexture(GL_TEXTURE_2D, textures.recurse);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
    EXPECT_EQ(active, GL_TEXTURE0_ARB);
    const MultitextureEntryPoints gl = look_up_multitexture();
    // glIsEnabled(GL_TEXTURE_2D) answers for the active unit only, so unit 1 is selected for the
    // question and unit 0 is put back after it.
    gl.glActiveTextureARB(GL_TEXTURE1_ARB);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    gl.glActiveTextureARB(GL_TEXTURE0_ARB);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
}

// The frame at scene time t with layer i alone showing `name`: its three moves summed.
std::vector<uint8_t> lone_layer(int i, double t, GLuint name) {
    const double eye[3] = {10 * std::sin(0.9 * t), 10 * std::sin(t), 10 * std::sin(0.7 * t) + 20};
    // Successive translations add up, so one glTranslated can stand for all three. The -5 * (i +
    // 1) sets the layers behind one another, layer 0 around -5 and layer 31 around -160.
    const double move[3] = {
        10 * std::sin(t + i / 4.0) + 10 * std::sin(i / 3.0 + t) +
            20 * std::sin(i / 5.3 + 5 * std::sin(t / 4)),
        10 * std::cos(t + i / 4.0) + 10 * std::cos(i / 5.0 + t) +
            20 * std::cos(i / 3.1 + 4 * std::sin(t / 5)),
        -5.0 * (i + 1) + 5 * std::sin(i / 6.0 + t / 10) + 5 * std::sin((t + i) / 10),
    };
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(65, 4.0 / 3, 0.5, 3512);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(eye[0], eye[1], eye[2], 0, 0, -100, 0, 1, 0);
    glTranslated(move[0], move[1], move[2]);
    // The scale comes after the translation, so it enlarges the quad and not the moves.
    glScaled(50, 50, 50);
    glEnable(GL_BLEND);
    // Added onto black, the picture keeps its own colours, as the one lit layer does among black
    // ones.
    glBlendFunc(GL_ONE, GL_ONE);
    glDisable(GL_DEPTH_TEST);
    glBindTexture(GL_TEXTURE_2D, name);
    draw_overlay_quad();
    return rgb_frame();
}

// How many pixels differ by more than a rounding step.
long pixels_apart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    long apart = 0;
    for (size_t i = 0; i + 2 < std::min(a.size(), b.size()); i += 3) {
        // A pixel counts once, however many of its channels differ.
        apart += std::abs(a[i] - b[i]) > 2 || std::abs(a[i + 1] - b[i + 1]) > 2 ||
                 std::abs(a[i + 2] - b[i + 2]) > 2;
    }
    return apart;
}

TEST_F(FeedbackTunnelTest, LayerIShowsRingTextureRingIndexPlusIModulo32) {
    set_up_feedback_tunnel();
    // Past 4, where the credits have ended, so only the layers are in the frame.
    const float t = 7.3f;
    struct Case {
        int ring_index;
        int lit;    // the one ring texture with a picture; the others are black
        int layer;  // the layer that shows it, or -1: this frame's capture replaced it
    } cases[] = {{0, 5, 5}, {31, 3, 4}, {7, 6, 31}, {20, 20, -1}};
    // Layer i reads ring[(ring_index + i) % 32]: from 31, layer 4 reads 35 % 32 = 3, and from 7,
    // layer 31 reads 38 % 32 = 6. From 20, layer 0 would show texture 20, but the black capture
    // has just replaced it.
    for (const Case& c : cases) {
        // No grid texture: every capture is black.
        TunnelTextures textures = ring_of(solid_texture(0, 0, 0));
        const GLuint picture = pattern_texture();
        textures.ring[c.lit] = picture;
        draw_feedback_tunnel_frame(4000, t, c.ring_index, textures);
        const std::vector<uint8_t> frame = rgb_frame();
        if (c.layer < 0) {
            EXPECT_EQ(brightness(frame), 0) << "ring index " << c.ring_index;
            continue;
        }
        const GLuint copy = pattern_texture();
        const std::vector<uint8_t> expected = lone_layer(c.layer, t, copy);
        // Without this, a layer that is out of view would give two black frames that agree.
        EXPECT_GT(brightness(expected), 640L * 480 * 10);
        // Allows 307 of the 307200 pixels to differ, since the expected frame is worked out in
        // double and edge pixels may fall either way.
        EXPECT_LE(pixels_apart(frame, expected), 640 * 480 / 1000)
            << "ring index " << c.ring_index << ", texture " << c.lit << ", layer " << c.layer;
    }
}

TEST_F(FeedbackTunnelSceneTest, EachFrameCapturesIntoTheNextRingTextureRoundTheRing) {
    load();
    const TunnelTextures textures = tunnel_textures(asset_table());
    std::vector<int> indices;
    headless::set_swap_hook([&textures, &indices] {
        const int index = feedback_tunnel_state().ring_index;
        indices.push_back(index);
        EXPECT_EQ(texture_image(textures.ring[index]).width, 256) << "frame " << indices.size();
        // The count already includes this frame, so at 32 the index is 31 and index + 1 would be
        // past the end of the ring.
        if (indices.size() < 32) {
            EXPECT_EQ(texture_image(textures.ring[index + 1]).width, 16)
                << "the next still holds the loaded picture";
        }
        // The first 33 frames step by 1 ms and the 34th jumps past the scene's end. Frames 32 and
        // 33 are there to show the index going back to 0 and 1.
        headless::advance_clock(indices.size() < 34 ? 1 : 30000);
    });
    run_feedback_tunnel_scene();
    ASSERT_EQ(indices.size(), 34u);
    for (int n = 0; n < 34; ++n)
        EXPECT_EQ(indices[n], n % 32) << "frame " << n;
}

TEST_F(FeedbackTunnelSceneTest, CreditsFadeOutOnTheTimeOfTheFrameBeforeUntilItReaches4) {
    testing::DemoFolderOptions options;
    options.leave_out = {"recurse.tga"};  // no grid, no layers: the credits on black
    load(options);
    const testing::Rgb credits = testing::demo_member_colour(0);

    const int32_t elapsed[] = {0, 600, 1200, 2399, 2400, 3000};
    struct Seen {
        uint8_t g;
        float eye_z;  // of the view the frame ended with
        bool blend;
    };
    std::vector<Seen> seen;
    headless::set_swap_hook([&elapsed, &seen] {
        uint8_t pixel[4];
        glReadPixels(320, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        float view[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, view);
        // The matrix is stored by columns, so element 14 is its z translation. For an eye on the z
        // axis looking along -z, that is minus the eye's z.
        seen.push_back({pixel[1], -view[14], glIsEnabled(GL_BLEND) == GL_TRUE});
        // This frame is already in the vector, so its size is the index of the next frame, whose
        // clock is set here; after the sixth the clock ends the scene.
        const size_t next = seen.size();
        headless::set_clock(next < 6 ? static_cast<uint32_t>(elapsed[next]) : 25000);
    });
    run_feedback_tunnel_scene();
    ASSERT_EQ(seen.size(), 6u);

    for (size_t n = 0; n < 6; ++n) {
        // Frame n runs on the time of frame n - 1. Frame 2 has t = 600 / 600 = 1, so its credits
        // are at 0.75 and the eye at 0.855; frame 4 has t just under 4 and credits that are almost
        // black.
        const float t = n == 0 ? 0 : elapsed[n - 1] * 0.0016666667f;
        if (n < 5) {
            ASSERT_LT(t, 4);
            const float fade = (4 - t) * 0.25f;
            EXPECT_NEAR(seen[n].g, credits.g * fade, 1.5) << "frame " << n;
            EXPECT_NEAR(seen[n].eye_z, 0.125f * t + 0.73f, 1e-5) << "frame " << n;
            EXPECT_FALSE(seen[n].blend) << "the overlay turns blending off";
        } else {
            EXPECT_EQ(t, 4.0f) << "2400 ms is exactly 4";
            EXPECT_EQ(seen[n].g, 0) << "no credits at t = 4";
            EXPECT_TRUE(seen[n].blend) << "the layers' additive blending stays";
        }
    }
    EXPECT_EQ(seen[1].g, credits.g) << "the second frame still runs on t = 0";
}

TEST_F(FeedbackTunnelTest, WithoutMultitextureTheFrameIsTheOneOfAWhiteSecondTexture) {
    TunnelTextures textures{};
    textures.recurse = pattern_texture();
    // Each entry gets a texture of its own, so the capture into ring[0] leaves the other layers'
    // pictures as they were.
    for (uint32_t& ring : textures.ring)
        ring = pattern_texture();
    textures.credits = pattern_texture();
    // Ring index 0 both times: the second capture replaces the first with the same picture.
    auto frame_and_capture = [&textures] {
        // Time 3 is below 4, so the credits are part of the comparison too.
        draw_feedback_tunnel_frame(2000, 3, 0, textures);
        std::vector<uint8_t> both = rgb_frame();
        const TextureImage capture = texture_image(textures.ring[0]);
        both.insert(both.end(), capture.rgb.begin(), capture.rgb.end());
        return both;
    };

    // The grid multiplies its two textures, and white multiplies by 1, so this frame must equal
    // one drawn with the first texture alone.
    textures.env = solid_texture(255, 255, 255);
    set_up_feedback_tunnel();
    const std::vector<uint8_t> with_both_units = frame_and_capture();

    headless::set_failures(headless::FAIL_NO_MULTITEXTURE);
    ::testing::internal::CaptureStderr();
    // Set up again so that the entry points are looked up with the failure in force, and a second
    // time to show that the message isn't repeated.
    set_up_feedback_tunnel();
    set_up_feedback_tunnel();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "vorlune: the GL driver has no GL_ARB_multitexture; the tunnel draws its grid "
              "with one texture.\n")
        << "one line, once";
    EXPECT_FALSE(has_multitexture(feedback_tunnel_state().multitexture));
    const std::vector<uint8_t> unit_zero_alone = frame_and_capture();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_GT(brightness(unit_zero_alone), 640L * 480 * 10);
    EXPECT_LE(max_difference(unit_zero_alone, with_both_units), 1);
}

TEST_F(FeedbackTunnelSceneTest, MissingPicturesAreLeftOutAndTheSceneRunsItsLength) {
    struct Case {
        const char* member;
        bool grid;     // the capture shows the grid
        bool layers;   // the frame without credits shows anything
        bool credits;  // the first frame ends with the overlay
    } cases[] = {
        {"recurse.tga", false, false, true},
        {"cldsmap2.tga", true, true, true},
        {"kredit.tga", true, true, false},
    };
    const testing::Rgb recurse = testing::demo_member_colour(2);
    const testing::Rgb clouds = testing::demo_member_colour(1);
    for (const Case& c : cases) {
        reset_asset_table();
        testing::DemoFolderOptions options;
        options.damage = {c.member};
        load(options);
        const TunnelTextures textures = tunnel_textures(asset_table());

        struct Seen {
            bool overlay;
            long frame;
            TextureImage capture;
        };
        std::vector<Seen> seen;
        headless::set_swap_hook([&seen, &textures] {
            // The credits overlay turns blending off at the end of its frame, while a frame
            // without it ends with the layers' blending still on.
            Seen s{!glIsEnabled(GL_BLEND), brightness(rgb_frame()), {}};
            const uint32_t target = textures.ring[feedback_tunnel_state().ring_index];
            if (target != 0) s.capture = texture_image(target);
            seen.push_back(s);
            headless::advance_clock(3000);
        });
        // The swap count isn't reset between cases, so only the difference belongs to this run.
        const int swaps_before = headless::swap_count();
        run_feedback_tunnel_scene();
        EXPECT_EQ(headless::swap_count() - swaps_before, 9) << c.member << ": 0 to 24000 ms";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.member;
        ASSERT_EQ(seen.size(), 9u);
        EXPECT_EQ(seen[0].overlay, c.credits) << c.member;
        // The last frame runs on t = 21000 / 600 = 35, long after the credits, so any light in it
        // comes from the layers.
        EXPECT_EQ(seen[8].frame > 0, c.layers) << c.member;
        if (!c.grid) {
            EXPECT_EQ(seen[8].capture.width, 0) << c.member << ": no ring either";
            continue;
        }
        // The grid at the capture's centre: the stand-in's two colours multiplied, or the
        // first alone without the second.
        ASSERT_EQ(seen[8].capture.width, 256) << c.member;
        const uint8_t* centre = &seen[8].capture.rgb[(128 * 256 + 128) * 3];
        const bool two_units = asset_table().env_texture_name != 0;
        EXPECT_NEAR(centre[0], two_units ? recurse.r * clouds.r / 255.0 : recurse.r, 1.5)
            << c.member;
        EXPECT_NEAR(centre[1], two_units ? recurse.g * clouds.g / 255.0 : recurse.g, 1.5)
            << c.member;
    }
}

TEST_F(FeedbackTunnelSceneTest, SceneLeavesLightingOffUnitOneOffAndItsLastFramesBlending) {
    struct Case {
        const char* what;
        bool key_in_first_frame;  // the last frame is then the first, with the credits
    } cases[] = {{"the whole scene", false}, {"a key in the first frame", true}};
    load();
    const MultitextureEntryPoints gl = look_up_multitexture();
    for (const Case& c : cases) {
        // What the hexagon field leaves, and a second unit someone left on.
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        gl.glActiveTextureARB(GL_TEXTURE1_ARB);
        glEnable(GL_TEXTURE_2D);
        gl.glActiveTextureARB(GL_TEXTURE0_ARB);
        // The case before left the clock at its end, so each run starts again from 0.
        headless::set_clock(0);
        headless::set_swap_hook([&c] {
            headless::advance_clock(1000);
            // The key ends the scene after the frame being presented, so the state checked below
            // is that of a frame with credits.
            if (c.key_in_first_frame) headless::send_input(MSG_KEY_DOWN, KEY_SPACE);
        });
        run_feedback_tunnel_scene();

        EXPECT_FALSE(glIsEnabled(GL_LIGHTING)) << c.what;
        EXPECT_FALSE(glIsEnabled(GL_LIGHT0)) << c.what;
        GLint active = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
        EXPECT_EQ(active, GL_TEXTURE0_ARB) << c.what;
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D)) << c.what;
        gl.glActiveTextureARB(GL_TEXTURE1_ARB);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << c.what;
        gl.glActiveTextureARB(GL_TEXTURE0_ARB);
        GLint source = 0, destination = 0;
        glGetIntegerv(GL_BLEND_SRC, &source);
        glGetIntegerv(GL_BLEND_DST, &destination);
        // The credits frame ends with the overlay's alpha blending function set but blending off
        // and the depth test on. A late frame ends straight after the layers, with additive
        // blending on and the depth test off.
        if (c.key_in_first_frame) {
            EXPECT_FALSE(glIsEnabled(GL_BLEND));
            EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
            EXPECT_EQ(source, GL_SRC_ALPHA);
            EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA);
        } else {
            EXPECT_TRUE(glIsEnabled(GL_BLEND));
            EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
            EXPECT_EQ(source, GL_ONE);
            EXPECT_EQ(destination, GL_ONE);
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
    }
}

TEST_F(FeedbackTunnelTest, QuitBeforeTheStartStillSetsUpWithoutAFrame) {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    request_quit();
    run_feedback_tunnel_scene();
    EXPECT_EQ(headless::swap_count(), 0);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
    // The quad list, the grid and the entry points show that set-up ran in full although no frame
    // was presented.
    EXPECT_TRUE(glIsList(UNIT_QUAD_LIST));
    EXPECT_EQ(feedback_tunnel_state().grid[0].x, -37.5f);
    EXPECT_TRUE(has_multitexture(feedback_tunnel_state().multitexture));
}

}  // namespace
}  // namespace vorlune

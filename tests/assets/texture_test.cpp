// TGA images to GL textures: what reaches the texture, the GL state left behind, and what is
// refused, on images built here and on real files.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "assets/texture.h"
#include "support/asset_builders.h"
#include "support/headless_test.h"
#include "support/png_reader.h"

namespace vorlune {
namespace {

using testing::build_tga;
using testing::Bytes;
using testing::TgaDescription;

// GL getters write nothing when they raise an error, so a -1 from any of these three helpers means
// the query failed.
GLint tex_parameter(GLenum parameter) {
    GLint value = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, parameter, &value);
    return value;
}

GLint level_parameter(GLint level, GLenum parameter) {
    GLint value = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, parameter, &value);
    return value;
}

GLint gl_integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

// Level 0 of the bound texture in `format`, rows from t = 0, tightly packed.
Bytes texels(GLenum format) {
    const size_t channels = format == GL_RGBA ? 4 : 3;
    Bytes out(static_cast<size_t>(level_parameter(0, GL_TEXTURE_WIDTH)) *
              level_parameter(0, GL_TEXTURE_HEIGHT) * channels);
    // With the default alignment of 4, rows of three RGB texels would start 12 bytes apart instead
    // of 9, and two of them would run past the end of `out`. This is the pack side only; the
    // unpack alignment set by the loader stays as it was for the tests to read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, out.data());
    return out;
}

class TextureTest : public testing::HeadlessGlTest {
  protected:
    void TearDown() override {
        // Freed with std::free, so texture_from_tga() has to go on allocating the struct with
        // malloc or its kin.
        for (Texture* texture : made_)
            std::free(texture);
        HeadlessGlTest::TearDown();
    }

    // Null is passed on but not recorded, so the caller has to check the result. The fixture owns
    // what it returns; a test must not free it.
    Texture* make(const Bytes& tga) {
        Texture* texture = texture_from_tga(tga.data(), tga.size());
        if (texture != nullptr) made_.push_back(texture);
        return texture;
    }

    // The next name GL hands out; two calls one apart show that nothing took a name between.
    static GLuint next_name() {
        GLuint name = 0;
        glGenTextures(1, &name);
        return name;
    }

  private:
    std::vector<Texture*> made_;
};

// TGA stores blue first, so the first and third bytes of each pixel trade places: 10, 20, 30, 40
// becomes 30, 20, 10, 40, with alpha kept in fourth place.
TEST_F(TextureTest, PixelsArriveAsRgbInStoredRowOrder) {
    struct Case {
        uint8_t bits;
        Bytes stored;  // two pixels in one row
        GLenum format;
        Bytes expected;
    };
    const Case cases[] = {
        {32, {10, 20, 30, 40, 50, 60, 70, 80}, GL_RGBA, {30, 20, 10, 40, 70, 60, 50, 80}},
        {24, {10, 20, 30, 50, 60, 70}, GL_RGB, {30, 20, 10, 70, 60, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int{c.bits} << " bits");
        Texture* texture =
            make(build_tga({.width = 2, .bits_per_pixel = c.bits, .pixels = c.stored}));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(gl_integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture->name));
        // The internal format is the symbolic format, not a component count.
        EXPECT_EQ(level_parameter(0, GL_TEXTURE_INTERNAL_FORMAT), static_cast<GLint>(c.format));
        EXPECT_EQ(texels(c.format), c.expected);
    }
}

// Three 24-bit pixels make a 9-byte row, which is no multiple of 4. Uploaded with an alignment of
// 4, the second row would be taken from byte 12 instead of byte 9 and start with 16, 15, 14
// instead of 13, 12, 11.
TEST_F(TextureTest, RowsOfThreePixelsArePackedWithoutGaps) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // the loader must not rely on the start-up state
    const Bytes stored = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    ASSERT_NE(make(build_tga({.width = 3, .height = 2, .pixels = stored})), nullptr);
    const Bytes expected = {3, 2, 1, 6, 5, 4, 9, 8, 7, 13, 12, 11, 16, 15, 14, 19, 18, 17};
    EXPECT_EQ(texels(GL_RGB), expected);
    EXPECT_EQ(gl_integer(GL_UNPACK_ALIGNMENT), 1);
}

TEST_F(TextureTest, LeavesRepeatLinearNoMipmapsAndModulate) {
    // GL_MODULATE is GL's start-up mode. Moving away from it first makes the last check fail
    // unless the loader sets the mode itself.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    ASSERT_NE(make(build_tga({.width = 4, .height = 4, .bits_per_pixel = 32})), nullptr);
    EXPECT_EQ(tex_parameter(GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(tex_parameter(GL_TEXTURE_WRAP_T), GL_REPEAT);
    EXPECT_EQ(tex_parameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(tex_parameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(level_parameter(1, GL_TEXTURE_WIDTH), 0) << "no mipmap level was made";
    GLint env_mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env_mode);
    EXPECT_EQ(env_mode, GL_MODULATE);
}

// Swapping red and blue inside the caller's buffer would go unseen on the first load, but the
// second load would swap them back. Equal texels and an unchanged buffer together rule that out.
TEST_F(TextureTest, OneBufferGivesTwoTexturesAndStaysUnchanged) {
    const Bytes tga = build_tga({.width = 5, .height = 3, .bits_per_pixel = 32});
    const Bytes before = tga;
    Texture* first = make(tga);
    ASSERT_NE(first, nullptr);
    const Bytes first_texels = texels(GL_RGBA);
    Texture* second = make(tga);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->name, second->name);
    EXPECT_EQ(texels(GL_RGBA), first_texels);
    EXPECT_EQ(tga, before);
}

// Pixels begin at 18 + ID length + map length * bytes per entry, where a 15-bit entry takes 2
// bytes. The three cases give 18 + 5 = 23, 18 + 4 * 3 = 30 and 18 + 1 + 3 * 2 = 25.
TEST_F(TextureTest, PixelsStartAfterTheIdFieldAndAnyColourMap) {
    const TgaDescription cases[] = {
        {.id = "hello"},
        {.colour_map_type = 1, .colour_map_length = 4, .colour_map_entry_bits = 24},
        {.id = "x", .colour_map_type = 1, .colour_map_length = 3, .colour_map_entry_bits = 15},
    };
    for (TgaDescription d : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "id " << d.id.size() << ", map " << d.colour_map_length);
        d.pixels = {10, 20, 30};
        ASSERT_NE(make(build_tga(d)), nullptr);
        EXPECT_EQ(texels(GL_RGB), (Bytes{30, 20, 10}));
    }
}

TEST_F(TextureTest, EmptyImageIsATextureWithoutTexels) {
    for (auto [width, height] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 0}}) {
        Texture* texture = make(build_tga(
            {.width = static_cast<uint16_t>(width), .height = static_cast<uint16_t>(height)}));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(gl_integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture->name));
        // Either side being 0 makes the product 0, so it does not matter which sizes GL reports
        // for such a level.
        EXPECT_EQ(level_parameter(0, GL_TEXTURE_WIDTH) * level_parameter(0, GL_TEXTURE_HEIGHT), 0);
    }
}

TEST_F(TextureTest, RefusedImagesCostNoNameAndNoGlState) {
    const Bytes good = build_tga({.width = 2, .height = 2});
    struct Case {
        const char* what;
        Bytes tga;
    };
    const Bytes truncated(good.begin(), good.end() - 1);
    const Bytes header_only(good.begin(), good.begin() + 17);
    // The whole image is 18 + 5 + 12 = 35 bytes. Cut to 30 it is as long as `good`, but only 7
    // bytes are left after the ID for 12 bytes of pixels.
    const Bytes with_id = build_tga({.width = 2, .height = 2, .id = "abcde"});
    // Long enough only if the pixels started at 18.
    const Bytes id_not_held(with_id.begin(), with_id.end() - 5);
    // The last case needs 65535 * 65535 * 4 = 17179344900 bytes, more than 32 bits hold. Kept in a
    // signed 32-bit integer that would be -524284, which could slip through a length check.
    const Case cases[] = {
        {"one pixel byte short", truncated},
        {"shorter than a header", header_only},
        {"ID field leaves the pixels short", id_not_held},
        {"16 bits per pixel", build_tga({.width = 2, .height = 2, .bits_per_pixel = 16})},
        {"8 bits per pixel", build_tga({.width = 2, .height = 2, .bits_per_pixel = 8})},
        {"run-length encoded", build_tga({.width = 2, .height = 2, .image_type = 10})},
        {"colour-mapped", build_tga({.width = 2, .height = 2, .image_type = 1})},
        {"grey", build_tga({.width = 2, .height = 2, .image_type = 3})},
        {"huge header, tiny buffer",
         build_tga({.width = 65535, .height = 65535, .bits_per_pixel = 32, .pixels = {1, 2}})},
    };
    // Starts with no texture bound, so the binding of 0 checked at the end shows that no refused
    // image was bound.
    glBindTexture(GL_TEXTURE_2D, 0);
    // Uses up one name, which also serves as the target for upload_tga_image(). If this is 5, the
    // next_name() at the end must give 6; a name taken and kept by a refusal would make it higher.
    const GLuint before = next_name();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(texture_from_tga(c.tga.data(), c.tga.size()), nullptr);
        EXPECT_EQ(upload_tga_image(before, c.tga.data(), c.tga.size()), 0);
    }
    // A null buffer with a plausible size has to be refused before the header is read.
    EXPECT_EQ(texture_from_tga(nullptr, 100), nullptr);
    EXPECT_EQ(next_name(), before + 1);
    EXPECT_EQ(gl_integer(GL_TEXTURE_BINDING_2D), 0);
}

// The second argument counts pixels, not bytes: two pixels use all 8 bytes at 32 bits and the
// first 6 at 24. A refused depth gives a null buffer and format 0.
TEST_F(TextureTest, ConversionTakesOnlyTwentyFourAndThirtyTwoBits) {
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const GlPixels refused = convert_tga_pixels(pixels, 2, 16);
    EXPECT_EQ(refused.pixels, nullptr);
    EXPECT_EQ(refused.format, 0u);
    const GlPixels rgba = convert_tga_pixels(pixels, 2, 32);
    ASSERT_NE(rgba.pixels, nullptr);
    EXPECT_EQ(Bytes(rgba.pixels, rgba.pixels + 8), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
    EXPECT_EQ(rgba.format, static_cast<uint32_t>(GL_RGBA));
    std::free(rgba.pixels);
    const GlPixels rgb = convert_tga_pixels(pixels, 2, 24);
    ASSERT_NE(rgb.pixels, nullptr);
    EXPECT_EQ(Bytes(rgb.pixels, rgb.pixels + 6), (Bytes{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(rgb.format, static_cast<uint32_t>(GL_RGB));
    std::free(rgb.pixels);
}

TEST_F(TextureTest, BindTextureBindsItsNameOrZero) {
    Texture* texture = make(build_tga({}));
    ASSERT_NE(texture, nullptr);
    // make() leaves the texture bound already. Unbinding it first means the last check can pass
    // only if bind_texture() binds it.
    bind_texture(nullptr);
    EXPECT_EQ(gl_integer(GL_TEXTURE_BINDING_2D), 0);
    bind_texture(texture);
    EXPECT_EQ(gl_integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture->name));
}

TEST_F(TextureTest, RealImagesMatchTheirPngCopiesTexelForTexel) {
    REQUIRE_FIXTURES(dir, "tga");
    struct Case {
        const char* tga;
        const char* png;
        GLenum format;
        bool bottom_row_first;  // as stored in the TGA
    };
    const Case cases[] = {
        {"200x32_rgb_bl_raw.tga", "200x32_rgb.png", GL_RGB, true},
        {"200x32_rgba_bl_raw.tga", "200x32_rgba.png", GL_RGBA, true},
        {"200x32_rgba_tl_raw.tga", "200x32_rgba.png", GL_RGBA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tga);
        testing::PngImage png;
        std::string error;
        ASSERT_TRUE(testing::read_png(dir + "/" + c.png, &png, &error)) << error;
        ASSERT_NE(make(testing::read_whole_file(dir + "/" + c.tga)), nullptr);
        ASSERT_EQ(level_parameter(0, GL_TEXTURE_WIDTH), static_cast<GLint>(png.width));
        ASSERT_EQ(level_parameter(0, GL_TEXTURE_HEIGHT), static_cast<GLint>(png.height));
        const Bytes got = texels(c.format);
        const size_t stride = size_t{png.width} * png.channels;
        int mismatched_rows = 0;
        for (size_t t = 0; t < png.height; ++t) {
            // The loader keeps the stored order, so t = 0 is the first row in the file, while PNG
            // rows run from the top. For 32 rows stored bottom first, t = 0 pairs with row 31 and
            // t = 31 with row 0; stored top first, the numbers are equal.
            const size_t png_row = c.bottom_row_first ? png.height - 1 - t : t;
            if (!std::equal(got.begin() + t * stride, got.begin() + (t + 1) * stride,
                            png.pixels.begin() + png_row * stride)) {
                ++mismatched_rows;
            }
        }
        EXPECT_EQ(mismatched_rows, 0);
    }
}

TEST_F(TextureTest, RealImageWithIdFieldIsNotShifted) {
    REQUIRE_FIXTURES(dir, "tga");
    // A grey glyph on white: read from offset 18 instead, the ID bytes "foobar" would become
    // two coloured texels and every row would shift by two.
    ASSERT_NE(make(testing::read_whole_file(dir + "/tga_id_field.tga")), nullptr);
    const Bytes got = texels(GL_RGB);
    ASSERT_EQ(got.size(), 100u * 100u * 3u);
    int grey = 0;
    int white = 0;
    for (size_t i = 0; i < got.size(); i += 3) {
        // The ID bytes split into "foo" and "bar", neither with three equal values, so texels made
        // from them would fail the grey test.
        grey += got[i] == got[i + 1] && got[i] == got[i + 2];
        white += got[i] == 255 && got[i + 1] == 255 && got[i + 2] == 255;
    }
    EXPECT_EQ(grey, 100 * 100);
    // 10000 texels less the 99 that make up the glyph.
    EXPECT_EQ(white, 9901);
    EXPECT_EQ(got[0], 255);
}

TEST_F(TextureTest, RealImagesOfOtherKindsAreRefused) {
    REQUIRE_FIXTURES(dir, "tga");
    const GLuint before = next_name();
    for (const char* name :
         {"200x32_rgb_bl_rle.tga", "200x32_rgb_tl_raw.tga", "200x32_p_bl_raw.tga",
          "200x32_l_bl_raw.tga", "rgba16.tga", "cross_scan_line_truncated.tga"}) {
        SCOPED_TRACE(name);
        const Bytes tga = testing::read_whole_file(dir + "/" + name);
        // An empty buffer would be refused as well, so a file that was not read would pass for a
        // correct refusal.
        ASSERT_FALSE(tga.empty());
        EXPECT_EQ(texture_from_tga(tga.data(), tga.size()), nullptr);
    }
    EXPECT_EQ(next_name(), before + 1);
}

}  // namespace
}  // namespace vorlune

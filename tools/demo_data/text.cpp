/*
 * Draws text into float masks with FreeType, placing glyphs by kerning, advance and tracking.
 * Measuring and drawing go through the same glyph walk, so a measured width matches what is drawn.
 * The faces opened by open_fonts are shared by all calls, and each walk sets the size on its face,
 * so two threads must not use the same Fonts at once. Call open_fonts first and close_fonts last.
 */
#include "text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace vorlune::demo_data {

namespace {

// TextStyle::font picks a face by its index here, so the order must match the font constants.
const char* const FONT_FILES[FONT_STYLE_COUNT] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};

FT_Face face_of(const Fonts& fonts, const TextStyle& style) {
    FT_Face face = static_cast<FT_Face>(fonts.faces[style.font]);
    // The size stays set on the shared face, so it is set again for every walk. A width of 0 means
    // the same as the height.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(style.pixel_size));
    return face;
}

// Walks the glyphs of `text`, calling draw(face, pen_x) after loading each one rendered, and
// returns the final pen position. Characters outside ASCII are taken byte by byte: the tool's
// texts are plain ASCII.
template <typename Draw>
int walk_glyphs(const Fonts& fonts, const TextStyle& style, const char* text, Draw draw) {
    FT_Face face = face_of(fonts, style);
    const bool kerning = FT_HAS_KERNING(face);
    FT_UInt previous = 0;
    long pen = 0;  // 26.6 fixed point
    for (const char* p = text; *p != '\0'; ++p) {
        const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<unsigned char>(*p));
        // Glyph 0 is the font's missing glyph, and also stands for no previous one; neither is
        // kerned.
        if (kerning && previous != 0 && glyph != 0) {
            FT_Vector delta;
            if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0)
                pen += delta.x;
        }
        if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
            // Adding 32, half a pixel, rounds to the nearest: a pen at 100 (1.56 pixels) gives 132
            // >> 6 = 2. The pen keeps its fraction, so rounding errors do not build up.
            draw(face, static_cast<int>((pen + 32) >> 6));
            pen += face->glyph->advance.x + style.tracking * 64;
        }
        previous = glyph;
    }
    // Takes back the tracking added after the last glyph, so that centred text is not shifted
    // left. Empty text gives 0.
    return static_cast<int>((pen + 32) >> 6) - (*text != '\0' ? style.tracking : 0);
}

}  // namespace

bool open_fonts(const char* dir, Fonts* fonts, std::string* error) {
    *fonts = Fonts{};
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        *error = "FreeType could not be started";
        return false;
    }
    // Stored before any face is opened, so that close_fonts can release everything when a later
    // font fails.
    fonts->library = library;
    for (int i = 0; i < FONT_STYLE_COUNT; ++i) {
        const std::string path = std::string(dir) + "/" + FONT_FILES[i];
        FT_Face face;
        if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
            *error = "cannot open the font " + path + " (Debian package fonts-dejavu-core)";
            close_fonts(fonts);
            return false;
        }
        fonts->faces[i] = face;
    }
    return true;
}

void close_fonts(Fonts* fonts) {
    for (void*& face : fonts->faces) {
        // Faces go before the library, because FT_Done_FreeType would destroy them with it.
        // Clearing the pointers makes a second call harmless.
        if (face != nullptr) FT_Done_Face(static_cast<FT_Face>(face));
        face = nullptr;
    }
    if (fonts->library != nullptr) FT_Done_FreeType(static_cast<FT_Library>(fonts->library));
    fonts->library = nullptr;
}

int text_width(const Fonts& fonts, const TextStyle& style, const char* text) {
    return walk_glyphs(fonts, style, text, [](FT_Face, int) {});
}

void draw_text(Image& mask, const Fonts& fonts, const TextStyle& style, int x, int baseline,
               const char* text) {
    walk_glyphs(fonts, style, text, [&](FT_Face face, int pen_x) {
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        const int left = x + pen_x + slot->bitmap_left;
        const int top = baseline + slot->bitmap_top;  // the row above the glyph's first
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            // FreeType's rows run downwards, the mask's upwards. With baseline 100 and bitmap_top
            // 20, the first row lands at y = 119 and the twentieth at 100.
            const int y = top - 1 - static_cast<int>(row);
            if (y < 0 || y >= mask.height) continue;
            // The pitch is the signed byte step between rows and can differ from the width.
            const unsigned char* line = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
            for (unsigned col = 0; col < bitmap.width; ++col) {
                const int px = left + static_cast<int>(col);
                if (px < 0 || px >= mask.width) continue;
                float& value = at(mask, px, y);
                // The maximum keeps overlapping glyph edges from adding up beyond 1.
                value = std::max(value, static_cast<float>(line[col]) / 255.0f);
            }
        }
    });
}

void draw_text_centred(Image& mask, const Fonts& fonts, const TextStyle& style, int centre_x,
                       int baseline, const char* text) {
    draw_text(mask, fonts, style, centre_x - text_width(fonts, style, text) / 2, baseline, text);
}

}  // namespace vorlune::demo_data

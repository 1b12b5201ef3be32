// Text for the pictures, rendered by FreeType from the DejaVu fonts of Debian's
// fonts-dejavu-core. Glyphs are drawn as coverage (0..1) into a one-channel Image, y growing
// upwards as everywhere in the tool, so a picture tints and layers them as it likes.
//
// State: one FreeType library and the faces opened from it, owned by a Fonts record that the
// caller opens once and closes at the end.
#pragma once

#include <string>

#include "image.h"

namespace vorlune::demo_data {

// Where Debian puts the fonts of fonts-dejavu-core.
inline constexpr const char* DEFAULT_FONT_DIR = "/usr/share/fonts/truetype/dejavu";

enum FontStyle { FONT_SANS = 0, FONT_SANS_BOLD = 1, FONT_STYLE_COUNT = 2 };

struct Fonts {
    void* library = nullptr;             // FT_Library
    void* faces[FONT_STYLE_COUNT] = {};  // FT_Face per style
};

// Opens the faces from `dir`. False with a message naming the file that failed.
bool open_fonts(const char* dir, Fonts* fonts, std::string* error);
void close_fonts(Fonts* fonts);

struct TextStyle {
    FontStyle font = FONT_SANS;
    int pixel_size = 32;  // the em height in pixels
    int tracking = 0;     // extra pixels between letters
};

// The advance width of `text` in pixels (kerning and tracking included).
int text_width(const Fonts& fonts, const TextStyle& style, const char* text);

// Draws `text` with its baseline at row `baseline` and its left edge at `x`, keeping the
// larger coverage where glyphs meet what is there. Letters outside the image are cut.
void draw_text(Image& mask, const Fonts& fonts, const TextStyle& style, int x, int baseline,
               const char* text);

// The same, centred on column `centre_x`.
void draw_text_centred(Image& mask, const Fonts& fonts, const TextStyle& style, int centre_x,
                       int baseline, const char* text);

}  // namespace vorlune::demo_data

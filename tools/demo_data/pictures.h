// The demo's pictures, drawn by code. Each function makes one picture from its parameters
// alone; the looks below are the ones the demo ships, and a few named numbers tune each.
//
// - credits ("kredit.tga", 1024 square): title and credit lines on a dark hexagon-lattice card.
//   The overlay first shows only its middle (s 0.19..0.81, t 0.27..0.73) at an even scale on
//   the 640 x 480 screen, then backs away until the card's left and right edges come in, so the
//   text stays inside that window and the card ends in a dark margin and a thin frame.
// - clouds ("cldsmap2.tga", 256 square): seamless clouds on a blue sky; the sphere map of the
//   breathing body and the second texture of the tunnel's grid.
// - recurse ("recurse.tga", 256 square): fine bright veins on black, seamless. The tunnel adds
//   32 frames made from it, so its mean brightness (about 4 % as shipped) decides whether the
//   tunnel glows or burns out: RecurseLook holds the knobs.
// - sky faces ("cubemap/out.tga" .. "cubemap/up.tga", 256 square): a night sky of nebulae and
//   stars, each texel the colour of its direction from the cube's centre, so the faces meet
//   without seams.
// Sizes are what the loading time allows: at 512 the sky faces alone took 40 ms of the 50 that
// loading may take on a machine without a GPU.
// - greeting panels ("cubemap/greetout.tga" .. "cubemap/greetleft.tga", 512 x 256): light
//   names on black, added over the sky, so black shows the sky through.
#pragma once

#include "image.h"
#include "text.h"

namespace vorlune::demo_data {

inline constexpr int CREDITS_SIZE = 1024;
inline constexpr int CLOUDS_SIZE = 256;
inline constexpr int RECURSE_SIZE = 256;
inline constexpr int SKY_FACE_SIZE = 256;
inline constexpr int GREET_WIDTH = 512;
inline constexpr int GREET_HEIGHT = 256;

struct RecurseLook {
    int lattice = 4;         // noise cells across the picture: fewer, larger veins
    int octaves = 2;         // finer veins branching off the large ones
    float sharpness = 90;    // higher: thinner veins
    float vein_gain = 0.6f;  // brightness of the veins
    float glow = 0.04f;      // soft light around the veins
    float floor = 0.0f;      // the darkest level, added everywhere
    int sparkles = 24;       // bright points scattered over the veins
    Rgb tint{0.75f, 0.95f, 1.0f};
};

Image draw_credits(const Fonts& fonts);
Image draw_clouds();
Image draw_recurse(const RecurseLook& look);
Image draw_sky_face(int face, int size);
Image draw_greet_panel(int panel, const Fonts& fonts);

}  // namespace vorlune::demo_data

/*
 * Builds float images pixel by pixel from noise, hashes and text, with y = 0 as the bottom row.
 * The drawing functions share no state: each starts from a fresh image and returns it. Text and
 * thin lines go into single-channel masks first, so one mask can give both a blurred glow and the
 * sharp shape, in different tints. Noise becomes colour through smoothstep, which acts as a soft
 * threshold, and mix, which blends by the result. Layers laid over each other can pass 1, so
 * clamp01 comes last; the clouds only blend and do without it.
 */
#include "pictures.h"

#include <algorithm>
#include <cmath>

#include "noise.h"
#include "shapes.h"

namespace vorlune::demo_data {

namespace {

// Rises from 0 at edge0 to 1 at edge1 and is flat at both ends, so thresholds leave no visible
// crease. The edges must differ, as their difference is the divisor. With edges -0.08 and 0.38, x
// = 0.15 gives t = 0.5 and the result 0.5.
float smoothstep(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// t is not clamped here: a value outside 0..1 carries the colour past a or b.
Rgb mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void put(Image& image, int x, int y, Rgb c) {
    at(image, x, y, 0) = c.r;
    at(image, x, y, 1) = c.g;
    at(image, x, y, 2) = c.b;
}

// The largest size not above `size` at which `text` is at most `width` pixels wide.
TextStyle fit(const Fonts& fonts, TextStyle style, const char* text, int width) {
    // Tracking keeps its pixel count while the glyphs shrink, so the width is measured anew at
    // each size. The loop stops at 8 even if the text is still too wide.
    while (style.pixel_size > 8 && text_width(fonts, style, text) > width)
        --style.pixel_size;
    return style;
}

// How far a point lies towards the edge of its cell in a lattice of hexagons with the given
// apothem, flat sides left and right: the apothem on an edge, 0 at a centre.
float hexagon_cell_distance(float x, float y, float apothem) {
    // Hexagon centres form two rectangular lattices, one shifted by half a span both ways. local()
    // folds a coordinate to -span/2..span/2 around the nearest centre of one lattice, and the
    // smaller of the two distances belongs to the cell the point is in. At (0, 0) with apothem 38
    // the first gives 76 and the second 0, so the origin is a cell's centre.
    const float sx = 2 * apothem, sy = 2 * apothem * 1.7320508f;
    auto local = [](float v, float span) { return v - span * std::floor(v / span) - span / 2; };
    auto distance = [](float qx, float qy) {
        qx = std::fabs(qx);
        qy = std::fabs(qy);
        return std::max(qx, 0.5f * qx + 0.8660254f * qy);
    };
    const float d1 = distance(local(x, sx), local(y, sy));
    const float d2 = distance(local(x - sx / 2, sx), local(y - sy / 2, sy));
    return std::min(d1, d2);
}

}  // namespace

Image draw_credits(const Fonts& fonts) {
    constexpr int N = CREDITS_SIZE;
    // The window the overlay shows first, in texels: s 0.19..0.81, t 0.2675..0.7325.
    constexpr int WINDOW_LEFT = 195, WINDOW_RIGHT = 829, WINDOW_BOTTOM = 274, WINDOW_TOP = 750;
    constexpr float CENTRE_X = (WINDOW_LEFT + WINDOW_RIGHT) / 2.0f;
    constexpr float CENTRE_Y = (WINDOW_BOTTOM + WINDOW_TOP) / 2.0f;
    constexpr int FRAME_INSET = 24;  // the frame line, inside the card's dark margin
    const Rgb deep{0.015f, 0.02f, 0.05f}, lit{0.06f, 0.08f, 0.17f}, lattice{0.16f, 0.32f, 0.5f};

    Image image = make_image(N, N, 3);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            const float dx = (px - CENTRE_X) / (WINDOW_RIGHT - WINDOW_LEFT);
            const float dy = (py - CENTRE_Y) / (WINDOW_TOP - WINDOW_BOTTOM);
            // The card is lit in the middle and flat and dark towards its edges, where only
            // the tunnel's shrinking frame shows it (flat also packs small and decodes fast).
            const float fall = std::max(0.0f, 1 - (dx * dx + dy * dy) / 0.45f);
            const float light = fall * fall;
            Rgb c = mix(deep, lit, light);
            const float edge = hexagon_cell_distance(px - CENTRE_X, py - CENTRE_Y, 38);
            // The edge distance peaks at 38, so the line covers the last 2.5 pixels on either side
            // of a shared edge. Multiplying by light fades the lattice out together with the card.
            const float line = smoothstep(35.5f, 37.5f, edge) * light;
            c = mix(c, lattice, line * 0.45f);
            const int margin = std::min(std::min(x, N - 1 - x), std::min(y, N - 1 - y));
            // The order matters: margins 24 and 25 pass both tests, and the frame colour has to
            // replace the flat one.
            if (margin < FRAME_INSET + 2) c = mix(deep, lit, 0.2f);
            if (margin >= FRAME_INSET && margin < FRAME_INSET + 2) c = {0.45f, 0.55f, 0.75f};
            put(image, x, y, c);
        }
    }

    Image title = make_image(N, N, 1);
    const TextStyle title_style = fit(fonts, {FONT_SANS_BOLD, 150, 14}, "VORLUNE", 560);
    draw_text_centred(title, fonts, title_style, static_cast<int>(CENTRE_X), 615, "VORLUNE");
    add_tinted(image, blur(title, 9, false), {0.25f, 0.45f, 1.0f});
    add_tinted(image, title, {1.0f, 1.0f, 1.0f});

    Image lines = make_image(N, N, 1);
    Image accents = make_image(N, N, 1);
    const TextStyle sub_style{FONT_SANS, 27, 2};
    draw_text_centred(lines, fonts, sub_style, static_cast<int>(CENTRE_X), 565,
                      "a real-time demo in OpenGL 1.1");
    for (int x = static_cast<int>(CENTRE_X) - 230; x < static_cast<int>(CENTRE_X) + 230; ++x)
        for (int y = 540; y < 542; ++y)
            at(accents, x, y) = 1;

    static const char* const CREDITS[][2] = {
        {"code", "the Vorlune project"},         {"pictures", "Vorlune's data tool"},
        {"meshes", "Vorlune's data tool"},       {"music", "Vorlune's synthesiser"},
        {"archive", "Vorlune's RAR 2.0 writer"},
    };
    const TextStyle role_style{FONT_SANS, 26, 1};
    const TextStyle name_style{FONT_SANS_BOLD, 28, 0};
    int role_width = 0, name_width = 0;
    for (const auto& credit : CREDITS) {
        role_width = std::max(role_width, text_width(fonts, role_style, credit[0]));
        name_width = std::max(name_width, text_width(fonts, name_style, credit[1]));
    }
    constexpr int GAP = 28;
    // The x where roles end and names begin, less the gap, chosen so that the whole block is
    // centred. With widths 100 and 300 the block is 428 wide and starts at 512 - 214 = 298; roles
    // end at 398 and names run from 426 to 726.
    const int column =
        static_cast<int>(CENTRE_X) - (role_width + GAP + name_width) / 2 + role_width;
    // Rows count upwards, so each credit goes 44 lower: 490 down to 314 for five lines, still
    // above the window's bottom at 274. A longer list has to be checked against that limit.
    int baseline = 490;
    for (const auto& credit : CREDITS) {
        draw_text(accents, fonts, role_style, column - text_width(fonts, role_style, credit[0]),
                  baseline, credit[0]);
        draw_text(lines, fonts, name_style, column + GAP, baseline, credit[1]);
        baseline -= 44;
    }
    add_tinted(image, accents, {0.45f, 0.7f, 1.0f});
    add_tinted(image, lines, {0.92f, 0.94f, 1.0f});
    clamp01(image);
    return image;
}

Image draw_clouds() {
    constexpr int N = CLOUDS_SIZE;
    constexpr int PERIOD = 4;  // noise cells across: the picture tiles
    const Rgb sky_low{0.22f, 0.42f, 0.82f}, sky_high{0.45f, 0.66f, 0.96f};
    const Rgb cloud_shade{0.68f, 0.72f, 0.82f}, cloud_lit{1.0f, 1.0f, 1.0f};
    Image image = make_image(N, N, 3);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            // u and v run from 0 up to, but not including, PERIOD. The column after the last would
            // have u = 4, where the noise repeats u = 0, hence no seam.
            const float u = static_cast<float>(x) / N * PERIOD,
                        v = static_cast<float>(y) / N * PERIOD;
            const float cover = fractal_noise(u, v, 0.5f, 6, PERIOD, 101);
            const float tone = fractal_noise(u, v, 2.5f, 3, PERIOD, 202);
            // The same noise as cover, with the same seed and depth, read 0.35 cells (about 22
            // pixels) further along x and y. Where cover is the larger, the cloud thins out in
            // that direction and is lit, as if by a light from there.
            const float shade = fractal_noise(u + 0.35f, v + 0.35f, 0.5f, 6, PERIOD, 101);
            const Rgb sky = mix(sky_low, sky_high, 0.5f + 0.5f * tone);
            const Rgb cloud = mix(cloud_shade, cloud_lit, smoothstep(-0.2f, 0.25f, cover - shade));
            put(image, x, y, mix(sky, cloud, smoothstep(-0.08f, 0.38f, cover)));
        }
    }
    return image;
}

Image draw_recurse(const RecurseLook& look) {
    constexpr int N = RECURSE_SIZE;
    Image veins = make_image(N, N, 1);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            float sum = 0, weight = 1;
            for (int o = 0; o < look.octaves; ++o) {
                // The wrap period has to grow with the frequency, or the finer veins would not
                // tile: a lattice of 4 gives periods 4 and 8, and u always spans one whole period.
                const int period = look.lattice << o;
                const float u = static_cast<float>(x) / N * period;
                const float v = static_cast<float>(y) / N * period;
                // Octave sums, not one layer: a single layer is 0 on every lattice point,
                // which would show as a grid of bright dots.
                const float n = fractal_noise(u + 0.37f, v + 0.71f, 0.5f + static_cast<float>(o), 3,
                                              period, 300 + 7 * static_cast<uint32_t>(o));
                // Veins follow the noise's zero crossings, where the base is 1. At sharpness 90,
                // |n| = 0.01 still gives 0.40 but 0.05 only 0.01. With two octaves the weights add
                // up to 1.6, so a gain of 0.6 peaks at 0.96.
                sum += weight * std::pow(1 - std::fabs(n), look.sharpness);
                weight *= 0.6f;
            }
            at(veins, x, y) = look.vein_gain * sum;
        }
    }
    // The seed is fixed, and x and y are drawn in separate statements, so their order and the
    // sparkles' places stay the same on every run.
    Random random{0x5EED1234u};
    for (int i = 0; i < look.sparkles; ++i) {
        const auto cx = static_cast<int>(next_random(random) % N);
        const auto cy = static_cast<int>(next_random(random) % N);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const float d2 = static_cast<float>(dx * dx + dy * dy);
                // Sparkles wrap round the borders to keep the picture seamless. N is added first
                // because % keeps the sign: -2 becomes 254. Taking the maximum stops a sparkle on
                // a vein from adding to it.
                float& v = at(veins, (cx + dx + N) % N, (cy + dy + N) % N);
                v = std::max(v, std::exp(-d2 / 1.2f));
            }
    }
    // Blurred after the sparkles are drawn, so they get a halo too.
    const Image halo = blur(veins, 3, true);
    Image image = make_image(N, N, 3, look.floor);
    add_tinted(image, veins, look.tint);
    Image glow = halo;
    for (float& v : glow.data)
        v *= look.glow;
    add_tinted(image, glow, {0.3f, 0.55f, 1.0f});
    clamp01(image);
    return image;
}

Image draw_sky_face(int face, int size) {
    const BoxSide& side = SKY_FACES[face];
    const Rgb below{0.015f, 0.015f, 0.04f}, horizon{0.16f, 0.07f, 0.2f}, above{0.02f, 0.04f, 0.12f};
    const Rgb rose{0.85f, 0.25f, 0.55f}, teal{0.12f, 0.55f, 0.7f}, glow{1.0f, 0.75f, 0.55f};
    // Growing with the face size keeps a star equally large in texels; a bigger face shows more
    // stars, not bigger ones.
    const float STAR_SCALE = 24.0f * static_cast<float>(size) / 256;  // cells per half-size
    constexpr float STAR_CHANCE = 0.35f;                              // of a cell holding a star
    constexpr float STAR_SIZE = 0.16f;  // in star cells; a texel is about 0.19 of one
    Image image = make_image(size, size, 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Texel centres from edge to edge: neighbouring faces share their edge texels.
            const Vec3 p =
                sky_face_point(side, static_cast<float>(x) / static_cast<float>(size - 1),
                               static_cast<float>(y) / static_cast<float>(size - 1));
            const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            const Vec3 d{p.x / length, p.y / length, p.z / length};
            // The root makes the colour change fastest near the horizon: d.y = 0.04 is already 20
            // % of the way. The branches keep its argument from going negative.
            Rgb c = d.y < 0 ? mix(horizon, below, std::sqrt(-d.y))
                            : mix(horizon, above, std::sqrt(d.y));
            // Period 0 leaves the noise unwrapped. Reading it by direction in space, not by texel,
            // makes faces agree along their shared edges.
            const float cloud = fractal_noise(d.x * 1.6f, d.y * 1.6f, d.z * 1.6f, 6, 0, 11);
            const float veil = fractal_noise(d.x * 2.9f + 7, d.y * 2.9f, d.z * 2.9f, 5, 0, 12);
            const float dust = fractal_noise(d.x * 6.0f, d.y * 6.0f, d.z * 6.0f - 3, 4, 0, 13);
            const float density = smoothstep(-0.05f, 0.5f, cloud) * smoothstep(-0.4f, 0.2f, dust);
            c = mix(c, rose, 0.7f * density);
            c = mix(c, teal, 0.6f * smoothstep(0.0f, 0.45f, veil) * (0.3f + 0.7f * density));
            c = mix(c, glow, 0.5f * smoothstep(0.35f, 0.75f, cloud) * smoothstep(0.0f, 0.3f, dust));
            const float sx = d.x * STAR_SCALE, sy = d.y * STAR_SCALE, sz = d.z * STAR_SCALE;
            // Picks the two nearest cells on each axis: sx = 3.7 gives cells 3 and 4, 3.2 gives 2
            // and 3. Stars keep to 0.2..0.8 of their cell, so one in a skipped cell is at least
            // 0.7 away, where its light is below 1e-8 and no cut shows.
            const int bx = static_cast<int>(std::floor(sx - 0.5f));
            const int by = static_cast<int>(std::floor(sy - 0.5f));
            const int bz = static_cast<int>(std::floor(sz - 0.5f));
            float star = 0;
            for (int k = 0; k < 8; ++k) {
                const int cx = bx + (k & 1), cy = by + ((k >> 1) & 1), cz = bz + ((k >> 2) & 1);
                // Seeds 21 to 25 keep a star's presence, place and brightness independent of one
                // another.
                if (hash3_unit(cx, cy, cz, 21) > STAR_CHANCE) continue;
                const float ox = static_cast<float>(cx) + 0.2f + 0.6f * hash3_unit(cx, cy, cz, 22);
                const float oy = static_cast<float>(cy) + 0.2f + 0.6f * hash3_unit(cx, cy, cz, 23);
                const float oz = static_cast<float>(cz) + 0.2f + 0.6f * hash3_unit(cx, cy, cz, 24);
                const float d2 =
                    (sx - ox) * (sx - ox) + (sy - oy) * (sy - oy) + (sz - oz) * (sz - oz);
                // The cube makes bright stars rare: a hash of 0.5 gives only 0.3.
                const float bright = 0.2f + 0.8f * std::pow(hash3_unit(cx, cy, cz, 25), 3.0f);
                star = std::max(star, bright * std::exp(-d2 / (STAR_SIZE * STAR_SIZE)));
            }
            c = {c.r + star * 0.9f, c.g + star * 0.92f, c.b + star};
            put(image, x, y, c);
        }
    }
    clamp01(image);
    return image;
}

Image draw_greet_panel(int panel, const Fonts& fonts) {
    static const char* const NAMES[4][3] = {
        {"GREETINGS TO", "MESA", "SDL"},
        {"MPG123", "FREETYPE", "LAME"},
        {"DEBIAN", "GCC", "CMAKE"},
        {"NINJA", "GOOGLETEST", "DEJAVU FONTS"},
    };
    static const Rgb TINTS[4] = {
        {0.75f, 0.95f, 1.0f}, {1.0f, 0.9f, 0.65f}, {1.0f, 0.75f, 0.9f}, {0.75f, 1.0f, 0.8f}};
    constexpr int W = GREET_WIDTH, H = GREET_HEIGHT;
    Image mask = make_image(W, H, 1);
    const int baselines[3] = {178, 104, 30};
    for (int line = 0; line < 3; ++line) {
        const char* text = NAMES[panel][line];
        // The panel must be 0..3, as it indexes both tables. Only the very first line is a
        // heading, set smaller and more widely spaced than the names.
        const bool heading = panel == 0 && line == 0;
        const TextStyle style =
            fit(fonts, {FONT_SANS_BOLD, heading ? 40 : 62, heading ? 6 : 3}, text, 440);
        draw_text_centred(mask, fonts, style, W / 2, baselines[line], text);
    }
    Image frame = make_image(W, H, 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int margin = std::min(std::min(x, W - 1 - x), std::min(y, H - 1 - y));
            if (margin >= 6 && margin < 8) at(frame, x, y) = 0.45f;
        }
    Image image = make_image(W, H, 3);
    const Rgb tint = TINTS[panel];
    // Blue is halved less than red and green, which makes the glow cooler than the letters.
    add_tinted(image, blur(mask, 6, false), {tint.r * 0.5f, tint.g * 0.5f, tint.b * 0.7f});
    add_tinted(image, mask, tint);
    add_tinted(image, frame, tint);
    clamp01(image);
    return image;
}

}  // namespace vorlune::demo_data

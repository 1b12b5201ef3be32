/*
 * Two sources of repeatable randomness. The noise functions are stateless: they hash whole-number
 * lattice points with a seed, blend the results between the points and add octaves. The generator
 * at the end keeps its state in Random instead, so its values depend on how many were drawn
 * before.
 */
#include "noise.h"

#include <cmath>

namespace vorlune::demo_data {

namespace {

int32_t wrap(int32_t value, int32_t period) {
    // A period of 0 or less turns tiling off. Otherwise negative remainders are lifted, so -1 with
    // period 8 becomes 7.
    if (period <= 0) return value;
    const int32_t r = value % period;
    return r < 0 ? r + period : r;
}

// Runs from 0 to 1 with zero slope and curvature at both ends, so neighbouring cells join without
// visible creases.
float fade(float t) {
    return t * t * t * (t * (t * 6 - 15) + 10);
}

// The twelve edge directions of a cube: no axis is favoured and no gradient is short.
float gradient_dot(uint32_t hash, float x, float y, float z) {
    switch (hash % 12) {
        case 0:
            return x + y;
        case 1:
            return -x + y;
        case 2:
            return x - y;
        case 3:
            return -x - y;
        case 4:
            return x + z;
        case 5:
            return -x + z;
        case 6:
            return x - z;
        case 7:
            return -x - z;
        case 8:
            return y + z;
        case 9:
            return -y + z;
        case 10:
            return y - z;
        default:
            return -y - z;
    }
}

float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

}  // namespace

uint32_t hash3(int32_t x, int32_t y, int32_t z, uint32_t seed) {
    // Unsigned products wrap by definition, which makes negative coordinates fine. Mixing between
    // the coordinates keeps (1, 2) and (2, 1) apart.
    uint32_t h = seed * 0x9E3779B9u;
    h ^= static_cast<uint32_t>(x) * 0x85EBCA6Bu;
    h = (h ^ (h >> 15)) * 0x2C1B3C6Du;
    h ^= static_cast<uint32_t>(y) * 0xC2B2AE35u;
    h = (h ^ (h >> 13)) * 0x297A2D39u;
    h ^= static_cast<uint32_t>(z) * 0x27D4EB2Fu;
    h = (h ^ (h >> 16)) * 0x85EBCA6Bu;
    return h ^ (h >> 13);
}

float hash3_unit(int32_t x, int32_t y, int32_t z, uint32_t seed) {
    // 24 bits fit a float exactly, so the largest result stays just below 1.
    return static_cast<float>(hash3(x, y, z, seed) >> 8) * (1.0f / 16777216.0f);
}

float gradient_noise(float x, float y, float z, int32_t period, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const auto ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy),
               iz = static_cast<int32_t>(fz);
    const float dx = x - fx, dy = y - fy, dz = z - fz;
    float corner[8];
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the corner: 5 is x + 1, y, z + 1. With period 8, a point at 7.5
        // uses corners 7 and 0, hence the seamless tile.
        const int ox = i & 1, oy = (i >> 1) & 1, oz = (i >> 2) & 1;
        const uint32_t h =
            hash3(wrap(ix + ox, period), wrap(iy + oy, period), wrap(iz + oz, period), seed);
        corner[i] = gradient_dot(h, dx - static_cast<float>(ox), dy - static_cast<float>(oy),
                                 dz - static_cast<float>(oz));
    }
    const float u = fade(dx), v = fade(dy), w = fade(dz);
    const float x00 = lerp(corner[0], corner[1], u), x10 = lerp(corner[2], corner[3], u);
    const float x01 = lerp(corner[4], corner[5], u), x11 = lerp(corner[6], corner[7], u);
    return lerp(lerp(x00, x10, v), lerp(x01, x11, v), w);
}

float fractal_noise(float x, float y, float z, int octaves, int32_t period, uint32_t seed) {
    float sum = 0, weight = 1, total = 0, scale = 1;
    for (int i = 0; i < octaves; ++i) {
        // Each octave doubles the frequency and, in step, the period, so the sum still tiles.
        // Dividing by the total weight, 1.75 for three octaves, keeps the range independent of
        // their number.
        sum +=
            weight * gradient_noise(x * scale, y * scale, z * scale, period > 0 ? period << i : 0,
                                    seed + static_cast<uint32_t>(i));
        total += weight;
        weight *= 0.5f;
        scale *= 2;
    }
    return total > 0 ? sum / total : 0;
}

// A xorshift step. The state must not be 0, as zero would only produce zeros.
uint32_t next_random(Random& random) {
    uint32_t x = random.state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random.state = x;
    return x;
}

float next_unit(Random& random) {
    // Scales 24 bits to -1 up to just below 1.
    return static_cast<float>(next_random(random) >> 8) * (2.0f / 16777216.0f) - 1.0f;
}

}  // namespace vorlune::demo_data

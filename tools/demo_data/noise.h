// Noise for the demo's pictures: an integer hash, gradient noise in three dimensions whose
// lattice can wrap (so a picture made from it tiles), and octave sums of it. Every value is a
// pure function of its arguments and a seed, so the same call always gives the same picture.
#pragma once

#include <cstdint>

namespace vorlune::demo_data {

// A well-mixed 32-bit value of three lattice coordinates and a seed.
uint32_t hash3(int32_t x, int32_t y, int32_t z, uint32_t seed);

// hash3 as a float in [0, 1).
float hash3_unit(int32_t x, int32_t y, int32_t z, uint32_t seed);

// Gradient noise in about [-1, 1], 0 on every lattice point. With period > 0 the lattice
// repeats every `period` units along each axis, so noise(x + period, y, z) == noise(x, y, z).
float gradient_noise(float x, float y, float z, int32_t period, uint32_t seed);

// Sum of `octaves` layers of gradient noise, each at twice the frequency and half the weight
// of the one before, scaled back to about [-1, 1]. A period > 0 doubles with each octave, so the
// sum repeats every `period` units of the first octave like the noise itself.
float fractal_noise(float x, float y, float z, int octaves, int32_t period, uint32_t seed);

// A small deterministic generator for the music's noise voices and the stars' jitter.
struct Random {
    uint32_t state;
};
uint32_t next_random(Random& random);
float next_unit(Random& random);  // in [-1, 1)

}  // namespace vorlune::demo_data

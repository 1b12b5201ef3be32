// What the capture writers take: the demo's 640 x 480 frame as glReadPixels gives it (RGBA, 4
// bytes a pixel, rows bottom first, no padding), and its sound as interleaved signed 16-bit
// stereo at 44.1 kHz.
#pragma once

#include <cstddef>

namespace vorlune::capture {

constexpr int CAPTURE_WIDTH = 640;
constexpr int CAPTURE_HEIGHT = 480;
constexpr size_t CAPTURE_FRAME_BYTES = size_t{CAPTURE_WIDTH} * CAPTURE_HEIGHT * 4;
constexpr int CAPTURE_SAMPLE_RATE = 44100;
constexpr int CAPTURE_CHANNELS = 2;

}  // namespace vorlune::capture

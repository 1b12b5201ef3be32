// What the capture writers take: the demo's 640 x 480 frame as glReadPixels gives it (4 bytes a
// pixel, rows bottom first, no padding), and its sound as interleaved signed 16-bit stereo at
// 44.1 kHz.
#pragma once

#include <cstddef>

namespace vorlune::capture {

constexpr int CAPTURE_WIDTH = 640;
constexpr int CAPTURE_HEIGHT = 480;
constexpr size_t CAPTURE_FRAME_BYTES = size_t{CAPTURE_WIDTH} * CAPTURE_HEIGHT * 4;
constexpr int CAPTURE_SAMPLE_RATE = 44100;
constexpr int CAPTURE_CHANNELS = 2;

// The byte order of a pixel: as read with GL_RGBA, or with GL_BGRA, which llvmpipe hands over
// about eight times faster (0.14 against 1.2 ms a frame): it is the layout it draws in.
enum class PixelOrder { rgba, bgra };

}  // namespace vorlune::capture

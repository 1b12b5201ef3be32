// Stills: one 640 x 480 frame, as glReadPixels gives it (bottom row first), to a PNG file through
// libpng. The file appears under its name only when complete (see output_file.h).
#pragma once

#include <cstdint>
#include <string>

#include "capture/frame_format.h"

namespace vorlune::capture {

enum class PngChannels { rgb, rgba };

// Writes the CAPTURE_WIDTH x CAPTURE_HEIGHT frame, top row first as PNG stores it; with rgb the
// alpha bytes are left out. 1, or 0 with `error` set and no file left at `path`.
int write_png(const std::string& path, const uint8_t* frame_bottom_up, PixelOrder order,
              PngChannels channels, std::string* error);

}  // namespace vorlune::capture

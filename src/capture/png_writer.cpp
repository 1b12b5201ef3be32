/*
 * Encodes one frame as a PNG into a temporary file, then has it renamed into place. write_png owns
 * the descriptor and the PngSink; encode_png drives libpng, whose output comes back through
 * on_png_write. An error on either side goes through on_png_error, which jumps to encode_png's
 * cleanup, and the message left in the sink becomes the caller's error text.
 */
#include "capture/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "capture/output_file.h"

namespace vorlune::capture {

namespace {

// Where libpng's bytes and its error text go. libpng reports errors by calling on_png_error,
// which must not return: it jumps back to the setjmp in encode_png.
struct PngSink {
    int fd;
    char message[200];
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    // The first message wins; on_png_write passes sink->message itself, so this test also keeps
    // snprintf from copying the buffer onto itself.
    if (sink->message[0] == '\0') std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, size_t size) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    while (size > 0) {
        const ssize_t written = ::write(sink->fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and could repeat forever, so it counts as EIO.
        if (written <= 0) {
            std::snprintf(sink->message, sizeof sink->message, "%s",
                          std::strerror(written < 0 ? errno : EIO));
            png_error(png, sink->message);
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void on_png_flush(png_structp) {}

// Only plain data lives across the setjmp: the jump skips destructors.
int encode_png(PngSink* sink, const uint8_t* frame_bottom_up, PixelOrder order,
               PngChannels channels) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(sink->message, sizeof sink->message, "out of memory");
        return 0;
    }
    png_infop info = png_create_info_struct(png);
    // A libpng error returns here with setjmp non-zero; png and info are not changed after the
    // setjmp, so both are still valid to destroy.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        if (info == nullptr) std::snprintf(sink->message, sizeof sink->message, "out of memory");
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, sink, on_png_write, on_png_flush);
    png_set_IHDR(png, info, CAPTURE_WIDTH, CAPTURE_HEIGHT, 8,
                 channels == PngChannels::rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The rows stay as they are in memory; libpng reorders them and, for an RGB file, drops
    // the fourth byte.
    if (order == PixelOrder::bgra) png_set_bgr(png);
    // Must follow png_write_info, since libpng checks the colour type it has written; the 0 is
    // unused when writing.
    if (channels == PngChannels::rgb) png_set_filler(png, 0, PNG_FILLER_AFTER);
    const size_t stride = size_t{CAPTURE_WIDTH} * 4;
    // The last row in memory is the picture's top: y = 479 starts at byte 2560 * 479 = 1226240. y
    // is signed so that the loop can end at -1.
    for (int y = CAPTURE_HEIGHT - 1; y >= 0; --y) {
        png_write_row(png, frame_bottom_up + stride * static_cast<size_t>(y));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 1;
}

}  // namespace

int write_png(const std::string& path, const uint8_t* frame_bottom_up, PixelOrder order,
              PngChannels channels, std::string* error) {
    PendingOutput output;
    PngSink sink{begin_output(path, &output, error), ""};
    if (sink.fd < 0) return 0;
    int ok = encode_png(&sink, frame_bottom_up, order, channels);
    // close runs even after a failed encode, but its error is kept only when there is no earlier
    // one.
    if (::close(sink.fd) != 0 && ok) {
        std::snprintf(sink.message, sizeof sink.message, "%s", std::strerror(errno));
        ok = 0;
    }
    if (!ok) {
        *error = "cannot write " + path + ": " + sink.message;
        discard_output(&output);
        return 0;
    }
    return commit_output(&output, error);
}

}  // namespace vorlune::capture

// PNG for the tests: chunk walk, zlib for the image data, then the five row filters undone.
#include "support/png_reader.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "support/headless_test.h"

namespace vorlune::testing {

namespace {

// Widened before shifting, since a byte of 0x80 or more moved up 24 bits would overflow a signed
// int.
uint32_t read_be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Picks the neighbour nearest to a + b - c, ties going to a, then b, as PNG fixes it. With a = 10,
// b = 25, c = 20 the estimate is 15 and the distances are 5, 10 and 5, so a wins over c.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

bool fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

}  // namespace

// `image` is filled as the parsing goes, so after a false return it may hold a size without valid
// pixels.
bool read_png(const std::string& path, PngImage* image, std::string* error) {
    const std::vector<uint8_t> file = read_whole_file(path);
    if (file.empty()) return fail(error, "cannot read " + path);
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), SIGNATURE, 8) != 0) {
        return fail(error, "not a PNG file");
    }

    std::vector<uint8_t> compressed;
    bool have_header = false;
    size_t at = 8;
    // A chunk takes at least 12 bytes: length, type and a CRC that is stepped over. This condition
    // also keeps the subtraction below from wrapping.
    while (at + 12 <= file.size()) {
        const uint32_t length = read_be32(&file[at]);
        if (length > file.size() - at - 12) return fail(error, "chunk runs past the file");
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        if (type == "IHDR") {
            // The fixed length guarantees that the reads up to data[12] stay inside the chunk.
            if (length != 13) return fail(error, "bad IHDR");
            image->width = read_be32(data);
            image->height = read_be32(data + 4);
            const uint8_t bit_depth = data[8];
            const uint8_t colour_type = data[9];
            const uint8_t interlace = data[12];
            // The limit also bounds the buffers: 16384 RGBA rows of 65537 bytes are just over 1
            // GiB.
            if (image->width == 0 || image->height == 0 || image->width > 16384 ||
                image->height > 16384) {
                return fail(error, "picture size out of range");
            }
            if (bit_depth != 8 || (colour_type != 2 && colour_type != 6) || interlace != 0) {
                return fail(error, "only 8-bit RGB or RGBA without interlacing is read");
            }
            image->channels = colour_type == 2 ? 3 : 4;
            have_header = true;
        } else if (type == "IDAT") {
            // The IDAT chunks carry one zlib stream cut in pieces, so they are joined in file
            // order before inflating.
            compressed.insert(compressed.end(), data, data + length);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + size_t{length};
    }
    if (!have_header) return fail(error, "no IHDR");

    const size_t stride = size_t{image->width} * image->channels;
    // Each row has a filter byte in front: a 2 x 2 RGB picture has stride 6 and inflates to 14
    // bytes.
    std::vector<uint8_t> filtered((stride + 1) * image->height);
    uLongf filtered_size = static_cast<uLongf>(filtered.size());
    // `filtered_size` goes in as the capacity and comes back as the bytes written. Too much data
    // fails the call, too little fails the comparison.
    if (uncompress(filtered.data(), &filtered_size, compressed.data(),
                   static_cast<uLong>(compressed.size())) != Z_OK ||
        filtered_size != filtered.size()) {
        return fail(error, "image data does not inflate to the picture's size");
    }

    image->pixels.assign(stride * image->height, 0);
    const size_t bpp = image->channels;
    // Rows go top down and bytes left to right, because the predictions read bytes already
    // restored in `pixels`.
    for (size_t y = 0; y < image->height; ++y) {
        const uint8_t filter = filtered[y * (stride + 1)];
        const uint8_t* source = &filtered[y * (stride + 1) + 1];
        uint8_t* row = &image->pixels[y * stride];
        const uint8_t* above = y > 0 ? &image->pixels[(y - 1) * stride] : nullptr;
        for (size_t x = 0; x < stride; ++x) {
            // a is the same channel one pixel to the left, b the byte above, c the one above a;
            // neighbours outside the picture count as 0.
            const int a = x >= bpp ? row[x - bpp] : 0;
            const int b = above != nullptr ? above[x] : 0;
            const int c = above != nullptr && x >= bpp ? above[x - bpp] : 0;
            int predicted = 0;
            switch (filter) {
                case 0:
                    predicted = 0;
                    break;
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    // Summed as int, so 255 + 254 halves to 254 without wrapping first.
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = paeth(a, b, c);
                    break;
                default:
                    return fail(error, "unknown row filter");
            }
            // The sum is kept modulo 256, as the filters require: 200 + 100 gives 44.
            row[x] = static_cast<uint8_t>(source[x] + predicted);
        }
    }
    return true;
}

}  // namespace vorlune::testing

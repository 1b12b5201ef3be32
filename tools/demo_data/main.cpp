// make_demo_data: writes every file the demo reads into a folder (made when missing).
//   make_demo_data [--fonts DIR] [--music-seconds S] [--solid] DIR
// --fonts names the folder of the DejaVu fonts (Debian's by default), --music-seconds cuts the
// tune short (for quick tests of the program), --solid packs the pictures as one solid stream.
// Exit codes: 0 done, 1 a file could not be made or written, 2 a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "demo_data.h"

using namespace vorlune::demo_data;

namespace {

int usage() {
    std::fprintf(stderr, "usage: make_demo_data [--fonts DIR] [--music-seconds S] [--solid] DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* font_dir = DEFAULT_FONT_DIR;
    const char* dir = nullptr;
    DataOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fonts") == 0 && i + 1 < argc) {
            font_dir = argv[++i];
        } else if (std::strcmp(argv[i], "--music-seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            options.music_seconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(options.music_seconds > 0 && options.music_seconds <= 600))
                return usage();
        } else if (std::strcmp(argv[i], "--solid") == 0) {
            options.solid = true;
        } else if (argv[i][0] == '-' || dir != nullptr) {
            return usage();
        } else {
            dir = argv[i];
        }
    }
    if (dir == nullptr) return usage();

    Fonts fonts;
    std::string error;
    if (!open_fonts(font_dir, &fonts, &error)) {
        std::fprintf(stderr, "make_demo_data: %s\n", error.c_str());
        return 1;
    }
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    if (made) {
        std::fprintf(stderr, "make_demo_data: cannot make the folder %s: %s\n", dir,
                     made.message().c_str());
        close_fonts(&fonts);
        return 1;
    }
    const bool ok = write_demo_data(dir, fonts, options, &error);
    close_fonts(&fonts);
    if (!ok) {
        std::fprintf(stderr, "make_demo_data: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// rar20: lists, extracts, tests and writes RAR 2.0 archives with the demo's own archive reader
// and writer.
// This file only dispatches; each command lives in a file of its own.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "archive/rar20_cipher.h"
#include "commands.h"

namespace vorlune::rar20 {

namespace {

const Command COMMANDS[] = {
    {"list", "list ARCHIVE", LIST_HELP, run_list},
    {"extract", "extract ARCHIVE MEMBER [-p PASSWORD] [-o FILE]", EXTRACT_HELP, run_extract},
    {"test", "test ARCHIVE [-p PASSWORD]", TEST_HELP, run_test},
    {"pack", "pack [-m0..-m5] [-s] [-p PASSWORD] [--audio auto|on|off] [-q] OUT.rar FILE...",
     PACK_HELP, run_pack},
};

bool is_help(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
           std::strcmp(arg, "help") == 0;
}

void print_usage(FILE* out) {
    std::fputs(
        "rar20: reads RAR archives whose members need version 1.3 to 2.0 to unpack, and\n"
        "writes RAR 2.0 archives.\n"
        "Reads stored members of those versions, and members compressed with the RAR 2.0\n"
        "method (its audio mode and solid archives included). Does not decode the older\n"
        "compression method of versions 1.3 to 1.5 and does not join volumes; such members\n"
        "fail with that reason.\n",
        out);
    if (RAR20_CIPHER_CONSTANTS_KNOWN) {
        std::fputs("Deciphers and writes members encrypted with the RAR 2.0 cipher (-p).\n", out);
    } else {
        std::fputs(
            "Encrypted members cannot be read and pack -p is refused: the RAR 2.0 cipher's\n"
            "fixed data (initial key and substitution table) is not part of this build.\n",
            out);
    }
    std::fputs("\nUsage:\n", out);
    for (const Command& c : COMMANDS)
        std::fprintf(out, "  rar20 %s\n", c.synopsis);
    std::fprintf(out,
                 "  rar20 COMMAND --help   details of one command\n\n"
                 "Exit codes: 0 everything asked for succeeded; 1 a member failed (not found,\n"
                 "CRC mismatch, unsupported version, wrong password, damaged data); 2 a usage\n"
                 "error or a file that is not an archive.\n"
                 "Reading writes no file unless -o names it; pack writes only OUT.rar.\n");
}

}  // namespace
}  // namespace vorlune::rar20

int main(int argc, char** argv) {
    using namespace vorlune::rar20;
    // A run lasts one command: its large buffers (the check decoder's window, the encoder's
    // tokens and tables, the files read) come from the heap, kept there when freed, rather
    // than a mapping each that is unmapped again before the exit unmaps everything anyway
    // (about 30 us of a 1.5 ms pack of a small file). A file read after another reuses its
    // pages instead of faulting in new ones.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 1 << 20);
    if (argc < 2) {
        print_usage(stderr);
        return EXIT_USAGE;
    }
    if (is_help(argv[1])) {
        print_usage(stdout);
        return EXIT_OK;
    }
    for (const Command& c : COMMANDS) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::fputs(c.help, stdout);
                return EXIT_OK;
            }
        }
        return c.run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "rar20: unknown command '%s' (see rar20 --help)\n", argv[1]);
    return EXIT_USAGE;
}

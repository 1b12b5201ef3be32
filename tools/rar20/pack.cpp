// rar20 pack: writes a RAR 2.0 archive of the files named, with the demo's own archive writer
// (archive/writer/archive_writer.h). The archive appears only when every file was read and
// written: it is built in a temporary file beside OUT.rar and renamed over it at the end.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/rar20_cipher.h"
#include "archive/writer/archive_writer.h"
#include "archive/writer/file_io.h"
#include "commands.h"

namespace vorlune::rar20 {

// The declaration in commands.h gives this constant external linkage, which a const at namespace
// scope lacks by default; main.cpp's command table needs it to link.
const char PACK_HELP[] =
    "Usage: rar20 pack [-m0..-m5] [-s] [-p PASSWORD] [--audio auto|on|off] [-q] OUT.rar FILE...\n"
    "\n"
    "Writes a RAR 2.0 archive of the files, in the order given, readable by any RAR 2.0\n"
    "reader.\n"
    "  -m0        store only\n"
    "  -m1..-m5   compress, from fastest to best (default -m3); a file that does not get\n"
    "             smaller is stored\n"
    "  -s         solid archive: the files form one compressed stream\n"
    "  -p PASS    encrypt every member with the RAR 2.0 cipher (refused while this build\n"
    "             lacks the cipher's initial key and substitution table)\n"
    "  --audio    auto (default): try the audio mode where the data looks like sampled\n"
    "             sound and keep it where smaller; on: always; off: never\n"
    "  -q         no summary line\n"
    "  --         the arguments after it are file names\n"
    "Member names are the paths as given, stored with backslash separators; absolute paths\n"
    "and '..' components are refused. Exit code 0 when the archive was written, 1 when a\n"
    "file could not be read or the archive not written (OUT.rar is then left as it was),\n"
    "2 for a usage error or a refused name or option.\n";

namespace {

// Returns the exit code so that a caller can report and leave in one statement. With arg the
// offending argument is quoted after the text.
int usage_error(const char* text, const char* arg = nullptr) {
    if (arg != nullptr) {
        std::fprintf(stderr, "rar20 pack: %s '%s' (see rar20 pack --help)\n", text, arg);
    } else {
        std::fprintf(stderr, "rar20 pack: %s (see rar20 pack --help)\n", text);
    }
    return EXIT_USAGE;
}

}  // namespace

// Reads the whole command line first, then checks the password, and only then calls pack_files, so
// a usage error found here leaves before any packing starts. Options may stand between or after
// the file names, and when one is repeated the last value counts.
int run_pack(int argc, char** argv) {
    PackOptions options;
    bool quiet = false;
    bool have_password = false;
    std::vector<const char*> positional;
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        // A lone "-" counts as a name, as does an empty argument. After "--" everything does,
        // which is how a file called "-s" can be packed.
        if (options_done || a[0] != '-' || a[1] == '\0') {
            positional.push_back(a);
        } else if (std::strcmp(a, "--") == 0) {
            options_done = true;
        } else if (a[1] == 'm' && a[2] >= '0' && a[2] <= '5' && a[3] == '\0') {
            // "-m5" gives 5. The test on a[3] refuses "-m10", and as the tests stop at the first
            // mismatch, a short argument such as "-m" is not read past its terminator.
            options.method = static_cast<uint32_t>(a[2] - '0');
        } else if (std::strcmp(a, "-s") == 0) {
            options.solid = true;
        } else if (std::strcmp(a, "-q") == 0) {
            quiet = true;
        } else if (std::strcmp(a, "-p") == 0) {
            if (i + 1 >= argc) return usage_error("-p needs a password");
            // The next argument is taken whatever it looks like: "-p -s" sets the password "-s"
            // and does not make the archive solid.
            options.password = argv[++i];
            have_password = true;
        } else if (std::strcmp(a, "--audio") == 0 || std::strncmp(a, "--audio=", 8) == 0) {
            // In "--audio=on" a[7] is the equals sign and the value starts at a[8]; in plain
            // "--audio" a[7] is the terminator, so the next argument is used. "--audio=" gives an
            // empty value, which the last branch below refuses.
            const char* v = a[7] == '=' ? a + 8 : (i + 1 < argc ? argv[++i] : nullptr);
            if (v == nullptr) return usage_error("--audio needs auto, on or off");
            if (std::strcmp(v, "auto") == 0) {
                options.audio = AudioMode::AUTO;
            } else if (std::strcmp(v, "on") == 0) {
                options.audio = AudioMode::ON;
            } else if (std::strcmp(v, "off") == 0) {
                options.audio = AudioMode::OFF;
            } else {
                return usage_error("--audio takes auto, on or off, not", v);
            }
        } else {
            return usage_error("unknown option", a);
        }
    }
    // The first name is the archive to write and the rest are its members, so two is the least
    // that makes sense.
    if (positional.size() < 2) return usage_error("needs OUT.rar and at least one FILE");
    // The flag tells -p with an empty password from no -p at all; the first is an error, the
    // second packs without encryption. A build without the cipher data refuses -p before looking
    // at the password itself.
    if (have_password) {
        if (!RAR20_CIPHER_CONSTANTS_KNOWN) {
            std::fprintf(stderr,
                         "rar20 pack: -p is not available in this build: the RAR 2.0 cipher's "
                         "initial key and\nsubstitution table are not established, so encrypted "
                         "members would open in no other\nRAR reader. Nothing was written.\n");
            return EXIT_USAGE;
        }
        if (options.password.empty()) return usage_error("-p needs a non-empty password");
        if (options.password.size() > MAX_PASSWORD_LENGTH)
            return usage_error("the password is longer than 254 bytes");
    }

    const char* out = positional[0];
    // Interrupted, the command leaves OUT.rar as it was and no temporary file beside it.
    remove_temp_on_signals();
    PackSummary summary;
    std::string message;
    // The names are passed as a pointer and a count that skip the archive's own name; they point
    // into argv, which outlives the call.
    const PackError e =
        pack_files(out, positional.data() + 1, positional.size() - 1, options, &summary, &message);
    if (e != PackError::NONE) {
        // The message filled in by pack_files is preferred, with the general text for the error
        // code as the fallback when it is empty.
        std::fprintf(stderr, "rar20 pack: %s; %s was not written\n",
                     message.empty() ? pack_error_text(e) : message.c_str(), out);
        // A refused name, option or cipher is something the command line can correct, so it exits
        // with 2; the remaining errors exit with 1.
        return e == PackError::BAD_NAME || e == PackError::BAD_OPTIONS ||
                       e == PackError::CIPHER_UNAVAILABLE
                   ? EXIT_USAGE
                   : EXIT_MEMBER_FAILED;
    }
    if (!quiet) {
        // The ratio is the output as a share of the input, so 250 bytes from 1000 print as 25.0%.
        // When the files are all empty there is nothing to divide by, and 0.0% is printed.
        const double ratio = summary.bytes_in != 0
                                 ? 100.0 * double(summary.bytes_out) / double(summary.bytes_in)
                                 : 0.0;
        std::printf("%s: %" PRIu32 " member%s, %" PRIu64 " bytes in, %" PRIu64
                    " bytes out (%.1f%%)\n",
                    out, summary.members, summary.members == 1 ? "" : "s", summary.bytes_in,
                    summary.bytes_out, ratio);
    }
    return EXIT_OK;
}

}  // namespace vorlune::rar20

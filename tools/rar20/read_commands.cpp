// rar20 list, extract and test: the archive reader's session API, with a reason for every
// member that fails.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "commands.h"

namespace vorlune::rar20 {

// main.cpp prints this to stdout for --help; run_list prints it to stderr when the arguments parse
// but do not fit the command.
const char LIST_HELP[] =
    "Usage: rar20 list ARCHIVE\n\n"
    "One line per member, in archive order:\n"
    "  unpacked size, packed size, method (store, m1 fastest .. m5 best), version needed\n"
    "  to unpack, flags, CRC-32 of the unpacked bytes, name.\n"
    "Flags: s solid (continues the stream of the member before), e encrypted,\n"
    "  < continued from the previous volume, > continued in the next volume, - none.\n"
    "A member this tool cannot read whatever its data (a version outside 1.3 to 2.0, the\n"
    "older compression method of versions 1.3 to 1.5, a cipher it lacks), and one whose\n"
    "packed data would run past the end of the file, gets a note line.\n"
    "The list ends at a 'w' sub-block, as extraction does. Exit code 2 when the file is not\n"
    "an archive, 1 when a damaged header ends the list early.\n";

const char EXTRACT_HELP[] =
    "Usage: rar20 extract ARCHIVE MEMBER [-p PASSWORD] [-o FILE]\n\n"
    "Writes the bytes of the first member named MEMBER to stdout, or to FILE with -o.\n"
    "Names match with '/' and '\\' alike and ASCII letters in either case. In a solid\n"
    "archive the members in front are decoded first. The output path never comes from the\n"
    "archive. Exit code 1 when the member is missing or fails its check (nothing is then\n"
    "written), 2 for a usage error or a file that is not an archive.\n";

const char TEST_HELP[] =
    "Usage: rar20 test ARCHIVE [-p PASSWORD]\n\n"
    "Decodes every member and checks its CRC-32; prints 'OK name' or 'FAILED name: reason'\n"
    "for each. Writes no files. Exit code 0 when all are OK, 1 when any failed, 2 for a\n"
    "usage error or a file that is not an archive.\n";

namespace {

// The parsed arguments of all three commands, as pointers into argv. ok is false once a message
// has been printed, so callers add the help text only while it is still true. A null password or
// output means the option was not given.
struct Options {
    std::vector<const char*> positional;
    const char* password = nullptr;
    const char* output = nullptr;
    bool ok = true;
};

// allow_output is set by extract alone; for the other commands -o is an unknown option. Parsing
// stops at the first error, and the caller must check ok before using the rest.
Options parse_options(int argc, char** argv, bool allow_output) {
    Options o;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const bool takes_value =
            std::strcmp(a, "-p") == 0 || (allow_output && std::strcmp(a, "-o") == 0);
        if (takes_value) {
            // The value is the next argument, even one that starts with a dash; only -p or -o at
            // the very end has none.
            if (i + 1 >= argc) {
                std::fprintf(stderr, "rar20: %s needs a value\n", a);
                o.ok = false;
                return o;
            }
            (a[1] == 'p' ? o.password : o.output) = argv[++i];
        } else if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "rar20: unknown option '%s'\n", a);
            o.ok = false;
            return o;
        } else {
            o.positional.push_back(a);
        }
    }
    // Runs after the loop, so with several -p options only the last password is measured.
    if (o.password != nullptr && std::strlen(o.password) > MAX_PASSWORD_LENGTH) {
        std::fprintf(stderr, "rar20: the password is longer than %u characters\n",
                     MAX_PASSWORD_LENGTH);
        o.ok = false;
    }
    return o;
}

// Opens the archive for a walk; on failure prints why and gives the exit code.
int open_or_report(ArchiveReader& reader, const char* path) {
    if (std::strlen(path) > MAX_ARCHIVE_PATH) {
        std::fprintf(stderr, "rar20: %s: the path is longer than %u characters\n", path,
                     MAX_ARCHIVE_PATH);
        return EXIT_USAGE;
    }
    const ArchiveError e = open_archive(reader, path);
    if (e == ArchiveError::NONE) return EXIT_OK;
    std::fprintf(stderr, "rar20: %s: %s\n", path, archive_error_text(e));
    // Running out of memory says nothing about the file, so it counts as a failure; any other
    // error here means the path does not lead to a readable archive and exits with 2.
    return e == ArchiveError::OUT_OF_MEMORY ? EXIT_MEMBER_FAILED : EXIT_USAGE;
}

// Call this after the walk has ended and before the archive is closed, since it reads the reader's
// last block type. An error takes precedence over the sub-block note. The note is information
// only: it leaves the exit code as it is.
void report_walk_end(const ArchiveReader& reader, const char* path, ArchiveError walk) {
    if (walk != ArchiveError::NONE) {
        std::fprintf(stderr, "rar20: %s: %s after the last member listed\n", path,
                     archive_error_text(walk));
    } else if (reader.found_block_type == BLOCK_SUBBLOCK) {
        std::fprintf(stderr,
                     "rar20: %s: a 'w' sub-block ends the member list (members behind it "
                     "are not read)\n",
                     path);
    }
}

// What keeps this tool from reading a member whatever its data, or null. The reader still
// tries such members (they may be stored, or the header may lie); this names the cause when
// they fail.
std::string member_limit(const FileHeader& h) {
    char text[160];
    // Versions are stored as tens and units, so 29 prints as 2.9. This test comes first because
    // the later ones assume a version within the range.
    if (h.unp_ver < MIN_UNP_VER || h.unp_ver > MAX_UNP_VER) {
        std::snprintf(text, sizeof(text),
                      "needs version %u.%u to unpack; this tool reads versions 1.3 to 2.0",
                      h.unp_ver / 10, h.unp_ver % 10);
        return text;
    }
    // The flag alone does not name the cipher; the version does. An encrypted member of version 15
    // is reported as using the cipher of 1.5, whether or not this build has the RAR 2.0 data.
    const bool encrypted = (h.head_flags & FILE_FLAG_ENCRYPTED) != 0;
    if (encrypted && h.unp_ver < 20) {
        std::snprintf(text, sizeof(text),
                      "encrypted with the cipher of version %u.%u, which this tool does not "
                      "decipher",
                      h.unp_ver / 10, h.unp_ver % 10);
        return text;
    }
    if (encrypted && !RAR20_CIPHER_CONSTANTS_KNOWN) {
        return "encrypted, and this tool lacks the RAR 2.0 cipher's fixed data (initial key "
               "and substitution table)";
    }
    // Stored members of the older versions get past this test, as they need no decoding.
    if (h.method != METHOD_STORED && h.unp_ver < 20) {
        std::snprintf(text, sizeof(text),
                      "compressed with the older method of version %u.%u, which this tool does "
                      "not decode",
                      h.unp_ver / 10, h.unp_ver % 10);
        return text;
    }
    return "";
}

// The reason a member failed, in the words most useful to the user: the cause first, then
// what the reader saw.
std::string failure_reason(const ArchiveReader& reader, ArchiveError e, const char* password) {
    // The texts are built from the header the reader holds now, so call this before moving on to
    // the next member.
    const FileHeader& h = reader.file_header;
    const std::string seen = archive_error_text(e);
    const std::string limit = member_limit(h);
    // A limit explains only these three errors. Anything else, such as running out of memory,
    // would be misreported as a version problem. For a bad checksum or cut data the reader's own
    // finding follows in brackets, since the limit is then a likely cause and not a certain one.
    if (!limit.empty() && (e == ArchiveError::UNSUPPORTED_VERSION ||
                           e == ArchiveError::CRC_MISMATCH || e == ArchiveError::TRUNCATED)) {
        return e == ArchiveError::UNSUPPORTED_VERSION ? limit : limit + " (" + seen + ")";
    }
    char text[160];
    const uint32_t held = member_data_size(reader);
    // If the header claims 5000 packed bytes and the file holds 3000, both numbers are printed,
    // which shows that the archive itself is cut short.
    if (e == ArchiveError::TRUNCATED && held < h.pack_size) {
        std::snprintf(text, sizeof(text),
                      "%s: the header claims %" PRIu32 " packed bytes, the file holds %" PRIu32,
                      seen.c_str(), h.pack_size, held);
        return text;
    }
    // The same error has two causes, told apart by the claimed size: it is above what the tool
    // handles at all, or it is more than the packed bytes present could expand to.
    if (e == ArchiveError::TOO_LARGE) {
        if (h.unp_size > MAX_MEMBER_SIZE) {
            std::snprintf(text, sizeof(text), "%s: %" PRIu32 " bytes, more than this tool handles",
                          seen.c_str(), h.unp_size);
        } else {
            std::snprintf(text, sizeof(text),
                          "%s: %" PRIu32 " bytes, more than its %" PRIu32
                          " packed bytes can decode to",
                          seen.c_str(), h.unp_size, held);
        }
        return text;
    }
    // Only a bad checksum or cut data can come from a split member or a wrong password, so other
    // errors keep their plain text.
    if (e != ArchiveError::CRC_MISMATCH && e != ArchiveError::TRUNCATED) return seen;
    // Tested before encryption, because a member with part of its data in another volume would
    // fail even with the right password.
    if ((h.head_flags & (FILE_FLAG_SPLIT_BEFORE | FILE_FLAG_SPLIT_AFTER)) != 0) {
        return seen + ": the member is split across volumes, which this tool does not join";
    }
    if ((h.head_flags & FILE_FLAG_ENCRYPTED) != 0) {
        // An empty password counts as none, so the user is asked for one and not told that it was
        // wrong.
        const bool has_password = password != nullptr && password[0] != '\0';
        return seen + (has_password ? " (wrong password?)"
                                    : ": the member is encrypted; give -p PASSWORD");
    }
    return seen;
}

// Errors about the archive as a whole give 2. The default takes in the errors of single members, a
// member that was not found among them, and gives 1.
int exit_code_for(ArchiveError e) {
    switch (e) {
        case ArchiveError::NONE:
            return EXIT_OK;
        case ArchiveError::INPUT_TOO_LONG:
        case ArchiveError::CANNOT_OPEN:
        case ArchiveError::NOT_AN_ARCHIVE:
            return EXIT_USAGE;
        default:
            return EXIT_MEMBER_FAILED;
    }
}

// The method is stored as an ASCII digit, so '0' gives "store" and '3' gives "m3". The range test
// keeps other bytes from indexing past the table.
const char* method_text(uint8_t method) {
    static const char* const names[] = {"store", "m1", "m2", "m3", "m4", "m5"};
    return method >= '0' && method <= '5' ? names[method - '0'] : "?";
}

}  // namespace

// Prints one line per member from the headers alone and decodes nothing, so a password has no use
// here. The shared parser accepts -p, which is why it is refused below.
int run_list(int argc, char** argv) {
    const Options o = parse_options(argc, argv, false);
    if (!o.ok || o.positional.size() != 1 || o.password != nullptr) {
        if (o.ok) std::fputs(LIST_HELP, stderr);
        return EXIT_USAGE;
    }
    const char* path = o.positional[0];
    ArchiveReader reader{};
    if (const int code = open_or_report(reader, path); code != EXIT_OK) return code;

    const bool solid_archive = (reader.main_header.head_flags & MAIN_FLAG_SOLID) != 0;
    std::printf("%s: %s archive\n", path, solid_archive ? "solid" : "non-solid");
    std::printf("%10s %10s %-6s %-4s %-5s %-8s %s\n", "unpacked", "packed", "method", "ver",
                "flags", "crc32", "name");
    ArchiveError walk;
    int members = 0;
    // The loop ends when next_member returns zero or less; walk then tells a normal end from a
    // damaged header.
    while (next_member(reader, &walk) > 0) {
        const FileHeader& h = reader.file_header;
        // At most four letters are set, and the zeros from the initialiser end the string.
        char flags[6] = {};
        int n = 0;
        if ((h.head_flags & FILE_FLAG_SOLID) != 0) flags[n++] = 's';
        if ((h.head_flags & FILE_FLAG_ENCRYPTED) != 0) flags[n++] = 'e';
        if ((h.head_flags & FILE_FLAG_SPLIT_BEFORE) != 0) flags[n++] = '<';
        if ((h.head_flags & FILE_FLAG_SPLIT_AFTER) != 0) flags[n++] = '>';
        if (n == 0) flags[n++] = '-';
        std::printf("%10" PRIu32 " %10" PRIu32 " %-6s %u.%u  %-5s %08" PRIx32 " %s\n", h.unp_size,
                    h.pack_size, method_text(h.method), h.unp_ver / 10, h.unp_ver % 10, flags,
                    h.file_crc, reader.header_name);
        // A note does not count as a failure: the exit code depends only on how the walk ended.
        if (const std::string limit = member_limit(h); !limit.empty())
            std::printf("%10s note: %s\n", "", limit.c_str());
        // Compares the claimed packed size with what the file really holds, so a truncated archive
        // shows up without decoding.
        if (const uint32_t held = member_data_size(reader); held < h.pack_size) {
            std::printf("%10s note: the header claims %" PRIu32
                        " packed bytes, the file holds %" PRIu32 "\n",
                        "", h.pack_size, held);
        }
        ++members;
        // Moves past the packed data; each member has to be skipped or processed before the next
        // header is asked for.
        skip_member(reader);
    }
    std::printf("%d member%s\n", members, members == 1 ? "" : "s");
    report_walk_end(reader, path, walk);
    close_archive(reader);
    return walk == ArchiveError::NONE ? EXIT_OK : EXIT_MEMBER_FAILED;
}

// The member is decoded and checked in memory before any output is opened, so a failure leaves an
// existing output file untouched.
int run_extract(int argc, char** argv) {
    const Options o = parse_options(argc, argv, true);
    if (!o.ok || o.positional.size() != 2) {
        if (o.ok) std::fputs(EXTRACT_HELP, stderr);
        return EXIT_USAGE;
    }
    const char* path = o.positional[0];
    const char* name = o.positional[1];
    ArchiveReader reader{};
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    // Takes the path and does its own opening, so unlike list and test this command calls neither
    // open_or_report nor close_archive.
    const ArchiveError e = extract_member(reader, &buffer, &size, name, path, o.password);
    if (e != ArchiveError::NONE) {
        // Until a member has matched, the reader's header does not describe the one asked for, so
        // the message uses the name from the command line. After a match it uses the name as
        // stored and can explain the failure from the header.
        if (e == ArchiveError::NOT_FOUND || !reader.member_matched) {
            std::fprintf(stderr, "rar20: %s: %s: %s\n", path, name, archive_error_text(e));
        } else {
            std::fprintf(stderr, "rar20: %s: %s: %s\n", path, reader.header_name,
                         failure_reason(reader, e, o.password).c_str());
        }
        return exit_code_for(e);
    }

    FILE* out = stdout;
    if (o.output != nullptr) {
        // Opening with "wb" empties an existing file, so it has to wait until the bytes are ready.
        out = std::fopen(o.output, "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "rar20: %s: cannot create %s\n", path, o.output);
            std::free(buffer);
            return EXIT_MEMBER_FAILED;
        }
    }
    // An empty member writes 0 of 0 bytes and counts as written, leaving an empty file with -o.
    bool written =
        std::fwrite(buffer, 1, static_cast<size_t>(size), out) == static_cast<size_t>(size);
    // Buffered bytes may reach the disk only here, so a full disk can first show up in this
    // result. The call stands in front of the && so that the file is closed even after a short
    // write; stdout is flushed but left open.
    written = (out == stdout ? std::fflush(out) : std::fclose(out)) == 0 && written;
    std::free(buffer);
    if (!written) {
        std::fprintf(stderr, "rar20: %s: %s: cannot write %s\n", path, name,
                     o.output != nullptr ? o.output : "to stdout");
        return EXIT_MEMBER_FAILED;
    }
    return EXIT_OK;
}

// Decodes each member in archive order and carries on after a failure, so one damaged member does
// not hide the state of those behind it.
int run_test(int argc, char** argv) {
    const Options o = parse_options(argc, argv, false);
    if (!o.ok || o.positional.size() != 1) {
        if (o.ok) std::fputs(TEST_HELP, stderr);
        return EXIT_USAGE;
    }
    const char* path = o.positional[0];
    ArchiveReader reader{};
    if (const int code = open_or_report(reader, path); code != EXIT_OK) return code;

    // One pass: in a solid archive every member continues the stream of the one before.
    int failed = 0;
    int members = 0;
    ArchiveError walk;
    while (next_member(reader, &walk) > 0) {
        ++members;
        uint8_t* buffer = nullptr;
        int32_t size = 0;
        const ArchiveError e = process_member(reader, o.password, true, &buffer, &size);
        // Only the check matters, so the bytes are dropped at once. The buffer starts as null and
        // free accepts null, so this also covers a failure that delivered no data.
        std::free(buffer);
        if (e == ArchiveError::NONE) {
            std::printf("OK %s\n", reader.header_name);
        } else {
            ++failed;
            // The reason goes to stdout as part of the report and to stderr with the archive's
            // name, so it is still seen when stdout is redirected.
            const std::string reason = failure_reason(reader, e, o.password);
            std::printf("FAILED %s: %s\n", reader.header_name, reason.c_str());
            std::fprintf(stderr, "rar20: %s: %s: %s\n", path, reader.header_name, reason.c_str());
        }
    }
    report_walk_end(reader, path, walk);
    close_archive(reader);
    // A damaged header counts as one more failure although no member belongs to it: three good
    // members in front of one print "3 members, 1 failed" and exit with 1.
    if (walk != ArchiveError::NONE) ++failed;
    std::printf("%d member%s, %d failed\n", members, members == 1 ? "" : "s", failed);
    return failed == 0 ? EXIT_OK : EXIT_MEMBER_FAILED;
}

}  // namespace vorlune::rar20

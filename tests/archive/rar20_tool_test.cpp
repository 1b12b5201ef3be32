// The rar20 tool as a user runs it: exit codes, what goes to stdout, that nothing is written
// without -o, and the reasons it gives.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/container.h"
#include "archive/rar20_cipher.h"
#include "stream_builder.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using testing::ToolRun;

// Runs the built command-line program as a separate process and checks the exit code and the text
// it prints. The tests pass their arguments as one string to a single helper, which runs the
// program in the scratch directory, so relative names such as out.bin or limits.rar resolve there.
// Two tests read fixture archives, and the last builds one-member archives of its own. Together
// they pin a convention: 0 for success, 1 when a member fails, 2 when the command line or the
// archive itself is unusable.
ToolRun rar20(const std::string& args) {
    return testing::run_in_scratch(RAR20_PATH, args);
}

// Counts the directory's top-level entries without descending, and leaves out names that start
// with a dot.
size_t files_in_scratch() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testing::scratch_dir())) {
        if (entry.path().filename().string()[0] != '.') ++n;
    }
    return n;
}

TEST(Rar20Tool, ListExtractAndTestTheFixtures) {
    REQUIRE_FIXTURES(dir, "rar");
    ToolRun r = rar20("list '" + dir + "/v20_multimember.rar'");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("       33         46 m3     2.0  -     3189566b a.txt"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("b.txt"), std::string::npos);

    // The member is stored as b.txt, so this also pins that names match whatever their case.
    r = rar20("extract '" + dir + "/v20_multimember.rar' B.TXT");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "And this is b.txt, the second one.\n");
    // Has to come before the extraction with -o below, which leaves out.bin in the same directory.
    EXPECT_EQ(files_in_scratch(), 0u) << "nothing written without -o";

    r = rar20("extract '" + dir + "/v20.rar' clam.exe -o out.bin");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(testing::read_whole_file(testing::scratch_dir() + "/out.bin").size(), 544u);

    // One unreadable member makes the exit code 1 but does not stop the run: FILE2.TXT is still
    // tested and reported. The FAILED line goes to stdout, and stderr names the archive and member
    // as well.
    r = rar20("test '" + dir + "/rar15-comment.rar'");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("FAILED FILE1.TXT: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OK FILE2.TXT"), std::string::npos);
    EXPECT_NE(r.err.find("rar15-comment.rar: FILE1.TXT"), std::string::npos) << r.err;

    // The whole of stdout is compared, so any extra line or a change to the summary breaks this.
    r = rar20("test '" + dir + "/rar202-comment-nopsw.rar'");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "OK FILE1.TXT\nOK FILE2.TXT\n2 members, 0 failed\n");
}

TEST(Rar20Tool, FailuresAndUsageErrorsHaveTheirExitCodes) {
    REQUIRE_FIXTURES(dir, "rar");
    struct Case {
        std::string args;
        int code;
        const char* in_stderr;
    };
    // This file exists and opens, so its case gets past "cannot open" and is turned down for its
    // contents.
    const std::string not_archive = testing::write_scratch_file(
        "plain.txt", std::vector<uint8_t>{'h', 'i', '\n', 0, 0, 0, 0, 0});
    // The wrong-password row expects only the member's name in stderr, because the reason depends
    // on whether the build has the cipher's fixed data.
    const Case cases[] = {
        {"", 2, "Usage"},
        {"frobnicate x", 2, "unknown command"},
        {"extract '" + dir + "/v20.rar'", 2, "Usage"},
        {"extract '" + dir + "/v20.rar' clam.exe -p", 2, "needs a value"},
        {"list '" + not_archive + "'", 2, "not a RAR archive"},
        {"test nowhere.rar", 2, "cannot open"},
        {"extract '" + dir + "/v20.rar' nothing.txt", 1, "v20.rar: nothing.txt: no such member"},
        {"extract '" + dir + "/rar202-comment-psw.rar' FILE1.TXT", 1,
         RAR20_CIPHER_CONSTANTS_KNOWN ? "give -p PASSWORD"
                                      : "lacks the RAR 2.0 cipher's fixed data"},
        {"extract '" + dir + "/rar202-comment-psw.rar' FILE1.TXT -p wrong -o x", 1, "FILE1.TXT"},
        {"test '" + dir + "/v20_multivolume.part1.rar'", 1, "split across volumes"},
    };
    for (const Case& c : cases) {
        const ToolRun r = rar20(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << c.args << "\n" << r.err;
    }
    // Only the wrong-password row passes -o, with the relative name x, so a failed extraction must
    // leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(testing::scratch_dir() + "/x")) << "no file on failure";
    const ToolRun help = rar20("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("rar20 extract ARCHIVE MEMBER"), std::string::npos);
    // Help wins over the absent archive argument, which would otherwise be a usage error.
    EXPECT_EQ(rar20("test --help").code, 0);
}

// Members this tool cannot read whatever their data, in archives built here: list notes them,
// and test and extract name the cause, not only the failed check it leads to.
TEST(Rar20Tool, NamesWhatItCannotRead) {
    struct Case {
        const char* what;
        // Ten times the version: 15 is reported as 1.5 and 29 as 2.9.
        uint8_t unp_ver;
        // An ASCII digit, '0' meaning stored. The older cipher row uses '0' so that the cipher,
        // not the compression method, is the cause reported.
        uint8_t method;
        uint16_t flags;
        int64_t pack_size;
        const char* reason;  // in list's note (when it has one), test's line and extract's error
        // Whether list prints a note. An encrypted member gets one only in a build without the
        // cipher's fixed data; otherwise a password is all it needs.
        bool noted;
    };
    const Case cases[] = {
        {"1.5 method", 15, '3', 0x8000, -1, "older method of version 1.5", true},
        {"1.3 method", 13, '1', 0x8000, -1, "older method of version 1.3", true},
        {"version too new", 29, '3', 0x8000, -1, "needs version 2.9 to unpack", true},
        {"encrypted", 20, '3', 0x8000 | FILE_FLAG_ENCRYPTED, -1,
         RAR20_CIPHER_CONSTANTS_KNOWN ? "give -p PASSWORD"
                                      : "lacks the RAR 2.0 cipher's fixed data",
         !RAR20_CIPHER_CONSTANTS_KNOWN},
        {"older cipher", 15, '0', 0x8000 | FILE_FLAG_ENCRYPTED, -1, "cipher of version 1.5", true},
        {"data past the end", 20, '3', 0x8000, 100000,
         "the header claims 100000 packed bytes, the file holds 9", true},
    };
    for (const Case& c : cases) {
        testing::MemberSpec m = testing::stored_member("m.txt", "content");
        // Nine bytes, the count the last row's reason quotes against the 100000 its header claims.
        m.data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
        m.unp_size = 7;
        m.unp_ver = c.unp_ver;
        m.method = c.method;
        m.flags = c.flags;
        m.pack_size_override = c.pack_size;
        std::vector<uint8_t> bytes = testing::archive_start();
        const std::vector<uint8_t> member = testing::file_header_block(m);
        bytes.insert(bytes.end(), member.begin(), member.end());
        testing::write_scratch_file("limits.rar", bytes);

        ToolRun r = rar20("list limits.rar");
        // Listing succeeds even when the member cannot be unpacked.
        EXPECT_EQ(r.code, 0) << c.what;
        const size_t note = r.out.find("note: ");
        EXPECT_EQ(note != std::string::npos, c.noted) << c.what << "\n" << r.out;
        if (note != std::string::npos) {
            // The search starts at the note, so the same words earlier in the listing would not
            // count.
            EXPECT_NE(r.out.find(c.reason, note), std::string::npos) << c.what << "\n" << r.out;
        }
        r = rar20("test limits.rar");
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_NE(r.out.find(std::string("FAILED m.txt: ")), std::string::npos) << c.what;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.what << "\n" << r.out;
        r = rar20("extract limits.rar m.txt");
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << "\n" << r.err;
    }
    const ToolRun help = rar20("--help");
    // The expected text spans a line break, so rewrapping the help fails this check.
    EXPECT_NE(help.out.find("Does not decode the older\ncompression method of versions 1.3 to 1.5"),
              std::string::npos)
        << help.out;
    // Compares two truth values, so it fails both when the help omits the limitation in a build
    // that has it and when it states it in one that does not.
    EXPECT_EQ(help.out.find("fixed data (initial key and substitution table) is not part of this "
                            "build") != std::string::npos,
              !RAR20_CIPHER_CONSTANTS_KNOWN)
        << help.out;
}

}  // namespace
}  // namespace vorlune

// The rar20 tool as a user runs it: exit codes, what goes to stdout, that nothing is written
// without -o, and the reasons it gives.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "stream_builder.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using testing::ToolRun;

ToolRun rar20(const std::string& args) {
    return testing::run_in_scratch(RAR20_PATH, args);
}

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

    r = rar20("extract '" + dir + "/v20_multimember.rar' B.TXT");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "And this is b.txt, the second one.\n");
    EXPECT_EQ(files_in_scratch(), 0u) << "nothing written without -o";

    r = rar20("extract '" + dir + "/v20.rar' clam.exe -o out.bin");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(testing::read_whole_file(testing::scratch_dir() + "/out.bin").size(), 544u);

    r = rar20("test '" + dir + "/rar15-comment.rar'");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("FAILED FILE1.TXT: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OK FILE2.TXT"), std::string::npos);
    EXPECT_NE(r.err.find("rar15-comment.rar: FILE1.TXT"), std::string::npos) << r.err;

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
    const std::string not_archive = testing::write_scratch_file(
        "plain.txt", std::vector<uint8_t>{'h', 'i', '\n', 0, 0, 0, 0, 0});
    const Case cases[] = {
        {"", 2, "Usage"},
        {"frobnicate x", 2, "unknown command"},
        {"extract '" + dir + "/v20.rar'", 2, "Usage"},
        {"extract '" + dir + "/v20.rar' clam.exe -p", 2, "needs a value"},
        {"list '" + not_archive + "'", 2, "not a RAR archive"},
        {"test nowhere.rar", 2, "cannot open"},
        {"extract '" + dir + "/v20.rar' nothing.txt", 1, "v20.rar: nothing.txt: no such member"},
        {"extract '" + dir + "/rar202-comment-psw.rar' FILE1.TXT", 1, "give -p PASSWORD"},
        {"extract '" + dir + "/rar202-comment-psw.rar' FILE1.TXT -p wrong -o x", 1, "FILE1.TXT"},
        {"test '" + dir + "/v20_multivolume.part1.rar'", 1, "split across volumes"},
    };
    for (const Case& c : cases) {
        const ToolRun r = rar20(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << c.args << "\n" << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(testing::scratch_dir() + "/x")) << "no file on failure";
    const ToolRun help = rar20("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("rar20 extract ARCHIVE MEMBER"), std::string::npos);
    EXPECT_EQ(rar20("test --help").code, 0);
}

}  // namespace
}  // namespace vorlune

// make_demo_data's command line: what it refuses, it refuses before writing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/headless_test.h"

namespace vorlune::testing {
namespace {

// Code 2 answers a malformed command line, code 1 a well-formed one whose fonts cannot be found.
// The message has to contain the text in says.
TEST(MakeDemoData, RefusesWithAReasonAndWritesNothing) {
    const struct {
        const char* args;
        int code;
        const char* says;
    } cases[] = {
        {"", 2, "usage"},
        {"out extra", 2, "usage"},
        {"--music-seconds 0 out", 2, "usage"},
        {"--music-seconds 3x out", 2, "usage"},
        {"--fonts /nonexistent out", 1, "fonts-dejavu-core"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun run = run_in_scratch(VORLUNE_MAKE_DEMO_DATA, c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The cases that name a folder all name "out", so this one path shows whether the tool
        // created it before refusing.
        EXPECT_FALSE(std::filesystem::exists(scratch_dir() + "/out")) << "a folder was made";
    }
}

}  // namespace
}  // namespace vorlune::testing

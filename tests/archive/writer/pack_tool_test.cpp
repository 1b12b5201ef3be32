// `rar20 pack` as a user runs it: the archive it writes reads back with `rar20 test`, the
// summary line, the refusals (exit code 2) and the failures (exit code 1) that leave OUT.rar as
// it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "archive/rar20_cipher.h"
#include "support/headless_test.h"
#include "writer_support.h"

namespace vorlune {
namespace {

using testing::ToolRun;

// Relative names in `args` resolve inside the scratch directory, which is why the tests can read
// the results back through dir_.
ToolRun rar20(const std::string& args) {
    return testing::run_in_scratch(RAR20_PATH, args);
}

// Lists one level of the scratch directory, subdirectories included. The sort makes two snapshots
// comparable with ==, since directory iteration has no fixed order.
std::vector<std::string> visible_files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(testing::scratch_dir())) {
        const std::string n = entry.path().filename().string();
        if (n[0] != '.') names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class WriterPackTool : public ::testing::Test {
  protected:
    // The three files add up to the 105000 bytes the summary line must report: 20000 and 5000 of
    // text, and 20000 stereo frames of 4 bytes, 80000. Change a size here and that expectation
    // changes with it.
    void SetUp() override {
        dir_ = testing::scratch_dir();
        std::filesystem::create_directory(dir_ + "/docs");
        testing::write_scratch_file("a.txt", writer_test::make_text(20000));
        testing::write_scratch_file("docs/b.txt", writer_test::make_text(5000, 9));
        testing::write_scratch_file("tone.raw", writer_test::make_pcm(20000, true));
    }
    std::string dir_;
};

TEST_F(WriterPackTool, WritesAnArchiveTheReaderTests) {
    ToolRun r = rar20("pack out.rar a.txt docs/b.txt tone.raw");
    EXPECT_EQ(r.code, 0) << r.err;
    // rfind from position 0 is a prefix test. The packed size that follows depends on the encoder,
    // so only the text around it is pinned.
    EXPECT_EQ(r.out.rfind("out.rar: 3 members, 105000 bytes in, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" bytes out ("), std::string::npos) << r.out;
    r = rar20("test out.rar");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    r = rar20("list out.rar");
    EXPECT_NE(r.out.find("docs\\b.txt"), std::string::npos) << r.out;
    // No -m option was given, so this also pins the default level.
    EXPECT_NE(r.out.find(" m3 "), std::string::npos) << r.out;

    r = rar20("pack -q -s -m5 --audio on solid.rar -- a.txt docs/b.txt tone.raw");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = rar20("test solid.rar");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The member is asked for with a forward slash although the archive lists it with a backslash,
    // so the lookup has to accept both spellings.
    r = rar20("extract solid.rar docs/b.txt -o b.out");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(testing::read_whole_file(dir_ + "/b.out") ==
                testing::read_whole_file(dir_ + "/docs/b.txt"));

    r = rar20("--help");
    EXPECT_NE(r.out.find("rar20 pack"), std::string::npos);
    r = rar20("pack --help");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("-m0..-m5"), std::string::npos);
}

TEST_F(WriterPackTool, RefusalsAndFailuresLeaveNoArchive) {
    struct Case {
        const char* args;
        int code;
        const char* says;
    };
    // Code 1 is for inputs that cannot be packed once looked at (missing, a directory), code 2 for
    // a command line refused as it stands. `says` must appear on the error stream, so each row
    // also proves that the right cause was reported.
    const Case cases[] = {
        {"pack out.rar a.txt missing.txt", 1, "missing.txt"},
        {"pack out.rar a.txt docs", 1, "docs"},
        {"pack out.rar a.txt ../a.txt", 2, "'..'"},
        {"pack out.rar /etc/hostname", 2, "absolute"},
        {"pack -m9 out.rar a.txt", 2, "-m9"},
        {"pack --audio loud out.rar a.txt", 2, "loud"},
        {"pack out.rar", 2, "FILE"},
        {"pack -p secret out.rar a.txt", RAR20_CIPHER_CONSTANTS_KNOWN ? 0 : 2, "not available"},
    };
    // The snapshot holds names, not contents. That is enough while no out.rar exists; the
    // overwrite case below compares bytes instead.
    const auto before = visible_files();
    for (const Case& c : cases) {
        if (c.code == 0) continue;  // the cipher is available: nothing to refuse
        const ToolRun r = rar20(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(visible_files(), before) << c.args;
    }
    // An archive already there is left as it was by a failure.
    testing::write_scratch_file("out.rar", writer_test::Bytes{'o', 'l', 'd'});
    EXPECT_EQ(rar20("pack out.rar a.txt missing.txt").code, 1);
    EXPECT_TRUE(testing::read_whole_file(dir_ + "/out.rar") == (writer_test::Bytes{'o', 'l', 'd'}));
    // A success over the same old file must replace it: the three bytes left there could not pass
    // the `test` run that follows.
    EXPECT_EQ(rar20("pack -q out.rar a.txt").code, 0);
    EXPECT_EQ(rar20("test out.rar").code, 0);
}

TEST_F(WriterPackTool, InterruptedLeavesNoTemporaryFile) {
    // Long enough at -m5 to be caught while it writes.
    testing::write_scratch_file("big.bin", writer_test::make_binary(6000000, 21));
    // One snapshot serves both signals, so whatever the first round left behind would fail the
    // second as well.
    const auto before = visible_files();
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number == SIGINT ? "SIGINT" : "SIGTERM");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves by _exit, so it never runs the test program's exit handlers or
            // flushes its copied buffers. A 127 counts as a normal exit and fails the signal check
            // below.
            if (::chdir(dir_.c_str()) != 0) ::_exit(127);
            ::execl(RAR20_PATH, RAR20_PATH, "pack", "-q", "-m5", "out.rar", "big.bin",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits for the temporary file, then interrupts.
        bool seen = false;
        // Polls for up to 2000 times 5 ms, about 10 seconds. A child that ended early stays a
        // zombie until waitpid, so its pid still belongs to it when the signal is sent.
        for (int i = 0; i < 2000 && !seen; ++i) {
            for (const std::string& name : visible_files())
                seen = seen || name.rfind("out.rar.tmp", 0) == 0;
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // EXPECT rather than ASSERT: the child must still be signalled and reaped when no
        // temporary file showed up.
        EXPECT_TRUE(seen) << "no temporary file appeared";
        ::kill(pid, signal_number);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The tool has to die of the signal itself. A handler that removed the file and then
        // called exit would fail here, because WIFSIGNALED is false for a normal exit.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << "ended by the signal, status " << status;
        EXPECT_EQ(visible_files(), before);
    }
}

}  // namespace
}  // namespace vorlune

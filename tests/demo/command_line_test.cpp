// The program's command line as a user meets it: usage errors, help and version, outputs that
// cannot be written, and short captures read back with the FFmpeg libraries. The real program
// runs as a process in a scratch folder holding the stand-in data.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "capture/mp4_probe.h"
#include "support/demo_folder.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

testing::ToolRun vorlune(const std::string& args) {
    return testing::run_in_scratch(VORLUNE_PROGRAM, args);
}

std::set<std::string> scratch_files() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(testing::scratch_dir()))
        names.insert(entry.path().filename().string());
    return names;
}

// A command line the program refuses, and what its message says.
struct Refusal {
    const char* args;
    const char* says;
};

// Runs each and checks the exit code and message; the runs' output for more checks.
std::vector<testing::ToolRun> expect_refused(const std::vector<Refusal>& cases, int code) {
    std::vector<testing::ToolRun> runs;
    for (const Refusal& c : cases) {
        runs.push_back(vorlune(c.args));
        EXPECT_EQ(runs.back().code, code) << c.args;
        EXPECT_NE(runs.back().err.find(c.says), std::string::npos)
            << c.args << ": " << runs.back().err;
    }
    return runs;
}

TEST(CommandLine, WrongArgumentsGiveTheUsageAndExitCodeTwo) {
    const std::vector<Refusal> cases = {
        {"play", "unknown command \"play\""},
        {"--fullscreen", "unknown option --fullscreen"},
        {"-x", "unknown option -x"},
        {"--window=yes", "--window takes no value"},
        {"--from", "--from needs a value"},
        {"--from 1 --from 2", "--from is given twice"},
        {"--from 1.2345", "at most three decimals"},
        {"--from 138", "--from 138 is not before the end"},
        {"capture", "missing the movie to write"},
        {"capture a.mp4 b.mp4", "unexpected argument \"b.mp4\""},
        {"capture --fps 29.97 a.mp4", "30000/1001"},
        {"capture --fps 0 a.mp4", "frame rate \"0\""},
        {"capture --from 10 --to 5 a.mp4", "--from must be before --to"},
        {"capture --to 138.5 a.mp4", "--to 138.5 is past the end"},
        {"capture --fps 1 --from 0.2 --to 0.9 a.mp4", "no frame at 1 fps"},
        {"capture --jobs 0 a.mp4", "--jobs \"0\""},
        {"capture --window a.mp4", "unknown option --window for capture"},
        {"still 5", "missing the moment"},
        {"still 138 a.png", "the moment 138 is not before the end"},
        {"still -1 a.png", "time \"-1\""},
        {"timedemo now", "timedemo takes no argument"},
    };
    for (const testing::ToolRun& run : expect_refused(cases, 2)) {
        EXPECT_NE(run.err.find("usage: vorlune"), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_EQ(scratch_files(), (std::set<std::string>{".err", ".out"})) << "nothing written";
}

TEST(CommandLine, HelpAndVersionGoToStdout) {
    for (const char* args : {"--help", "-h", "capture --help", "still 1 --help"}) {
        const testing::ToolRun run = vorlune(args);
        EXPECT_EQ(run.code, 0) << args;
        EXPECT_EQ(run.out.rfind("usage: vorlune", 0), 0u) << args;
        EXPECT_NE(run.out.find("capture"), std::string::npos) << args;
    }
    const testing::ToolRun run = vorlune("--version");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out.rfind("vorlune ", 0), 0u) << run.out;
}

TEST(CommandLine, AnOutputThatCannotBeWrittenIsNamedAndLeavesNoFile) {
    testing::write_scratch_file("plain", std::string("not a folder"));
    std::filesystem::create_directory(testing::scratch_dir() + "/folder");
    expect_refused({{"still 1 plain/x.png", "cannot write plain/x.png"},
                    {"still 1 missing/x.png", "cannot write missing/x.png"},
                    {"capture --to 1 folder", "cannot write folder: it is a folder"},
                    {"capture --to 1 plain/x.mp4", "cannot write plain/x.mp4"}},
                   1);
    EXPECT_EQ(scratch_files(), (std::set<std::string>{".err", ".out", "folder", "plain"}));
    EXPECT_TRUE(std::filesystem::is_empty(testing::scratch_dir() + "/folder"));
}

// A second and a half over the field's end into the tunnel at 10 fps: frames 620 to 634, the
// field's last at 62.5 s.
TEST(CommandLine, ACaptureOverASceneBoundaryReadsBackTheSameWithWorkersOrWithout) {
    testing::DemoFolderOptions with_music;
    with_music.music = true;
    ASSERT_TRUE(testing::write_demo_folder(testing::scratch_dir(), with_music));
    std::vector<std::vector<uint8_t>> pictures[2];
    const char* jobs[2] = {"1", "3"};
    for (int i = 0; i < 2; ++i) {
        const std::string out = std::string("movie-") + jobs[i] + ".mp4";
        const testing::ToolRun run = vorlune(
            std::string("capture --fps 10 --from 62 --to 63.5 --jobs ") + jobs[i] + " " + out);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.err.find("100%"), std::string::npos) << "the last progress line: " << run.err;
        testing::Mp4Probe probe;
        std::string error;
        ASSERT_TRUE(testing::probe_mp4(
            testing::scratch_dir() + "/" + out, &probe, &error,
            [&](int64_t, const std::vector<uint8_t>& rgba) { pictures[i].push_back(rgba); }))
            << error;
        EXPECT_EQ(probe.video_streams, 1);
        EXPECT_EQ(probe.audio_streams, 1);
        EXPECT_EQ(probe.other_streams, 0);
        EXPECT_EQ(probe.video_codec, "h264");
        EXPECT_EQ(probe.width, 640);
        EXPECT_EQ(probe.height, 480);
        EXPECT_EQ(probe.frames, 15);
        EXPECT_EQ(probe.duration_ticks * probe.tick_num * 10, 15LL * probe.tick_den) << "1.5 s";
        EXPECT_EQ(probe.audio_codec, "aac");
        EXPECT_EQ(probe.sample_rate, 44100);
        EXPECT_EQ(probe.channels, 2);
        EXPECT_EQ(probe.sound_duration, 66150) << "1.5 s of sound";
    }
    ASSERT_EQ(pictures[0].size(), 15u);
    for (size_t n = 0; n < pictures[0].size(); ++n)
        EXPECT_TRUE(pictures[0][n] == pictures[1][n]) << "picture " << n;
    // The field's last frame and the tunnel's first differ: the boundary is in the movie.
    EXPECT_FALSE(pictures[0][5] == pictures[0][6]);
}

// The stand-in music is a tone for its first 0.25 s: a movie begun at S has it for its first
// 0.25 s - S, as the player plays the music from the field's start. AAC blurs an edge by a few
// samples at most.
TEST(CommandLine, ACapturesSoundIsTheMusicAtThePicturesTime) {
    testing::DemoFolderOptions with_music;
    with_music.music = true;
    ASSERT_TRUE(testing::write_demo_folder(testing::scratch_dir(), with_music));
    for (const char* from : {"0", "0.1"}) {
        const testing::ToolRun run =
            vorlune(std::string("capture --fps 10 --from ") + from + " --to 0.5 movie.mp4");
        ASSERT_EQ(run.code, 0) << run.err;
        testing::Mp4Probe probe;
        std::string error;
        ASSERT_TRUE(
            testing::probe_mp4(testing::scratch_dir() + "/movie.mp4", &probe, &error, {}, true))
            << error;
        ASSERT_EQ(probe.channels, 2);
        int64_t first_loud = -1, last_loud = -1;
        for (size_t i = 0; i < probe.sound.size(); ++i) {
            if (std::abs(probe.sound[i]) > 0.05f) {
                if (first_loud < 0) first_loud = static_cast<int64_t>(i / 2);
                last_loud = static_cast<int64_t>(i / 2);
            }
        }
        const auto tone_end = static_cast<int64_t>((0.25 - std::stod(from)) * 44100);
        EXPECT_LE(first_loud, 16) << from;
        EXPECT_NEAR(static_cast<double>(last_loud), static_cast<double>(tone_end), 32) << from;
    }
}

}  // namespace
}  // namespace vorlune

// Offline runs draw each frame exactly as a run from the presentation's start draws it, wherever
// they begin: in the middle of a scene, around the points where a scene's history starts (the
// field's burst, the tunnel's ring, the greetings' fade-in), across scene boundaries, and as a
// still. On the stand-in data at 4 fps: one run from the start is the reference. The timedemo
// times every frame of such a run at 60 fps.
#include "demo/offline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture/frame_format.h"
#include "demo/presentation.h"
#include "demo/timeline.h"
#include "support/demo_folder.h"
#include "support/headless_test.h"
#include "support/png_reader.h"

namespace vorlune {
namespace {

using Frame = std::vector<uint8_t>;
constexpr capture::FrameRate RATE{4, 1};

class OfflineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home_ = here;
        ASSERT_EQ(chdir(testing::scratch_dir().c_str()), 0);
        ASSERT_TRUE(testing::write_demo_folder("."));
    }
    void TearDown() override { ASSERT_EQ(chdir(home_.c_str()), 0); }

    // Frames first .. end - 1 of one run, those in `keep` (all when empty) kept.
    std::map<uint32_t, Frame> run(uint32_t first, uint32_t end, const std::vector<uint32_t>& keep) {
        std::map<uint32_t, Frame> frames;
        std::string error;
        const int ok = run_offline_frames(
            RATE, first, end,
            [&](uint32_t n) {
                if (keep.empty() || std::find(keep.begin(), keep.end(), n) != keep.end()) {
                    Frame& frame = frames[n];
                    frame.resize(capture::CAPTURE_FRAME_BYTES);
                    read_offline_frame(frame.data());
                }
                return true;
            },
            &error);
        EXPECT_TRUE(ok) << error;
        return frames;
    }

    std::string home_;
};

// The frames' colours: what the screen, the movie and a still show. The alpha channel is left
// out: nothing shows it, and the tunnel's alpha follows the credits' last fade from any frame
// drawn before, which no warm-up replays.
bool same_colours(const Frame& a, const Frame& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i += 4) {
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) return false;
    }
    return true;
}

TEST_F(OfflineTest, RunsBegunAnywhereDrawTheFramesOfARunFromTheStart) {
    const Timeline timeline = make_timeline(RATE);
    ASSERT_EQ(timeline.scenes[1].first, 251u);
    ASSERT_EQ(timeline.scenes[3].first, 393u);
    // One frame each, in one opening as a worker goes forward: inside every scene; the field's
    // last settled frame (201) and its burst; the tunnel before and after its ring is full
    // (282 on) and its last frame; the greetings' last fade-in frame (403), the frames holding
    // its colour, the fade-out and the very last frame.
    const std::vector<uint32_t> singles = {1,   120, 200, 201, 202, 203, 240, 252, 260,
                                           282, 283, 284, 300, 331, 349, 351, 370, 394,
                                           402, 403, 404, 405, 440, 463, 464, 500, 552};
    // Runs of several frames, in another: after held warm-ups, and across the boundaries.
    const std::vector<FrameRange> runs = {{202, 206}, {248, 254}, {330, 334},
                                          {347, 352}, {390, 396}, {404, 408}};
    std::vector<uint32_t> wanted = singles;
    for (const FrameRange& r : runs) {
        for (uint32_t k = r.first; k < r.end; ++k)
            wanted.push_back(k);
    }

    std::string error;
    ASSERT_TRUE(open_offline_presentation(&error)) << error;
    const std::map<uint32_t, Frame> reference = run(0, timeline.loop_frames, wanted);
    close_offline_presentation();
    ASSERT_EQ(reference.size(), std::set<uint32_t>(wanted.begin(), wanted.end()).size());

    auto compare = [&](uint32_t first, uint32_t end) {
        const std::map<uint32_t, Frame> frames = run(first, end, {});
        EXPECT_EQ(frames.size(), end - first);
        for (const auto& [n, frame] : frames) {
            EXPECT_TRUE(same_colours(frame, reference.at(n)))
                << "frame " << n << " of a run begun at " << first << " ("
                << TIMED_SCENES[scene_of_frame(RATE, n).scene].name << ")";
        }
    };
    ASSERT_TRUE(open_offline_presentation(&error)) << error;
    for (uint32_t n : singles)
        compare(n, n + 1);
    close_offline_presentation();
    ASSERT_TRUE(open_offline_presentation(&error)) << error;
    for (const FrameRange& r : runs)
        compare(r.first, r.end);
    // Going back would need the presentation opened again.
    EXPECT_FALSE(run_offline_frames(
        RATE, 100, 101, [](uint32_t) { return true; }, &error));
    EXPECT_NE(error.find("opened again"), std::string::npos) << error;
    close_offline_presentation();
}

TEST_F(OfflineTest, AStillIsTheFrameOnScreenThenAndTheSameEveryTime) {
    // A moment inside each scene and the frame on screen then; the tunnel's is drawn a ring's
    // length after its start.
    struct Case {
        uint32_t ms;
        uint32_t frame;
    } cases[] = {{30100, 120}, {70100, 280}, {92600, 370}, {110100, 440}};
    std::string error;
    ASSERT_TRUE(open_offline_presentation(&error)) << error;
    std::map<uint32_t, Frame> frames;
    for (const Case& c : cases) {
        // From the start of the frame's scene, which draws as a run from the very start does.
        const uint32_t first =
            make_timeline(RATE).scenes[scene_of_frame(RATE, c.frame).scene].first;
        frames.merge(run(first, c.frame + 1, {c.frame}));
    }
    close_offline_presentation();
    ASSERT_EQ(frames.size(), std::size(cases));

    for (const Case& c : cases) {
        StillCommand still{RATE, c.ms, testing::scratch_dir() + "/a.png"};
        ASSERT_EQ(write_still(still), 0);
        still.out = testing::scratch_dir() + "/b.png";
        ASSERT_EQ(write_still(still), 0);
        EXPECT_EQ(testing::read_whole_file(testing::scratch_dir() + "/a.png"),
                  testing::read_whole_file(still.out))
            << c.ms;

        testing::PngImage png;
        ASSERT_TRUE(testing::read_png(still.out, &png, &error)) << error;
        ASSERT_EQ(png.width, 640u);
        ASSERT_EQ(png.height, 480u);
        ASSERT_EQ(png.channels, 3u);
        // The PNG is top row first and RGB; the frame bottom row first and BGRA.
        const Frame& frame = frames.at(c.frame);
        size_t differing = 0;
        // Not a black picture: the comparison would prove little.
        size_t lit = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const uint8_t* p = &png.pixels[(static_cast<size_t>(479 - y) * 640 + x) * 3];
                const uint8_t* f = &frame[(static_cast<size_t>(y) * 640 + x) * 4];
                differing += p[0] != f[2] || p[1] != f[1] || p[2] != f[0];
                lit += p[0] + p[1] + p[2] > 60;
            }
        }
        EXPECT_EQ(differing, 0u) << c.ms;
        EXPECT_GT(lit, 640u * 480 / 10) << c.ms;
    }
}

TEST_F(OfflineTest, TimedemoReportsEveryFrameOfEveryScene) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(run_timedemo(out, RATE), 0);
    std::string text(static_cast<size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    ASSERT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);

    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("timedemo: the presentation at 4 fps steps", 0), 0u) << line;
    std::getline(lines, line);  // the column heads
    const Timeline timeline = make_timeline(RATE);
    for (int i = 0; i <= TIMED_SCENE_COUNT; ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << text;
        // The name fills the first 16 columns.
        const std::string name = line.substr(0, line.find_last_not_of(' ', 15) + 1);
        std::istringstream row(line.substr(16));
        uint32_t frames = 0;
        double mean = 0, p99 = 0, seconds = 0, fps = 0;
        row >> frames >> mean >> p99 >> seconds >> fps;
        ASSERT_FALSE(row.fail()) << line;
        const bool total = i == TIMED_SCENE_COUNT;
        EXPECT_EQ(name, total ? "total" : TIMED_SCENES[i].name);
        EXPECT_EQ(frames, total ? timeline.loop_frames : timeline.scenes[i].count) << name;
        EXPECT_GT(mean, 0) << name;
        EXPECT_GE(p99, mean * 0.5) << name;
        EXPECT_NEAR(seconds, mean * frames / 1000, 0.1 + seconds * 0.01) << name;
        EXPECT_NEAR(fps, 1000 / mean, fps * 0.01 + 0.1) << name;
    }
    EXPECT_FALSE(std::getline(lines, line)) << "nothing after the total";
}

}  // namespace
}  // namespace vorlune

// The capture writers: a short movie and a still written and read back with independent readers
// (libavformat/libavcodec for the movie, the tests' own PNG reader for the still), and outputs
// that cannot be written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <vector>

#include "capture/mp4_probe.h"
#include "capture/png_writer.h"
#include "capture/video_writer.h"
#include "support/headless_test.h"
#include "support/png_reader.h"

namespace vorlune::capture {
namespace {

namespace fs = std::filesystem;

// A frame as glReadPixels gives it: a red-to-yellow upper half over a blue lower half, so a
// movie upside down or with red and blue swapped shows at once, and a white square that moves
// 8 pixels a frame, so a frame out of place does too.
std::vector<uint8_t> pattern_frame(int n, PixelOrder order = PixelOrder::rgba) {
    std::vector<uint8_t> frame(CAPTURE_FRAME_BYTES);
    const int square_x = (n * 8) % (CAPTURE_WIDTH - 64);
    for (int y = 0; y < CAPTURE_HEIGHT; ++y) {  // y from the bottom
        for (int x = 0; x < CAPTURE_WIDTH; ++x) {
            uint8_t* p = &frame[(static_cast<size_t>(y) * CAPTURE_WIDTH + x) * 4];
            const bool upper = y >= CAPTURE_HEIGHT / 2;
            const bool square = x >= square_x && x < square_x + 64 && y >= 300 && y < 364;
            p[0] = square ? 255 : upper ? 220 : 30;
            p[1] = square ? 255 : upper ? static_cast<uint8_t>(x * 200 / CAPTURE_WIDTH) : 40;
            p[2] = square ? 255 : upper ? 20 : 200;
            p[3] = static_cast<uint8_t>(x ^ y);
            if (order == PixelOrder::bgra) std::swap(p[0], p[2]);
        }
    }
    return frame;
}

// Peak signal to noise of a decoded top-first RGBA picture against a bottom-first source, over
// the colour channels.
double psnr(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& source) {
    double squared = 0;
    for (int y = 0; y < CAPTURE_HEIGHT; ++y) {
        const uint8_t* a = &decoded[static_cast<size_t>(y) * CAPTURE_WIDTH * 4];
        const uint8_t* b = &source[static_cast<size_t>(CAPTURE_HEIGHT - 1 - y) * CAPTURE_WIDTH * 4];
        for (int i = 0; i < CAPTURE_WIDTH * 4; ++i) {
            if (i % 4 == 3) continue;
            const int d = a[i] - b[i];
            squared += static_cast<double>(d * d);
        }
    }
    const double mean = squared / (double{CAPTURE_WIDTH} * CAPTURE_HEIGHT * 3);
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// Sign changes of one channel over [from, to) samples: twice the frequency per second.
int zero_crossings(const std::vector<float>& sound, int channel, size_t from, size_t to) {
    int count = 0;
    for (size_t i = from + 1; i < to; ++i) {
        count += (sound[2 * (i - 1) + channel] < 0) != (sound[2 * i + channel] < 0);
    }
    return count;
}

// The files in `folder` whose names start with `name`: the output and any temporary file of it.
std::vector<std::string> files_named(const std::string& folder, const std::string& name) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(name, 0) == 0) found.push_back(file);
    }
    return found;
}

struct MovieCase {
    FrameRate rate;
    PixelOrder pixels;
    double sound_seconds;  // given to the writer: more or less than the pictures last
};

void PrintTo(const MovieCase& c, std::ostream* out) {
    *out << format_frame_rate(c.rate) << (c.pixels == PixelOrder::rgba ? " RGBA, " : " BGRA, ")
         << c.sound_seconds << " s of sound";
}

class MovieRoundTrip : public ::testing::TestWithParam<MovieCase> {};

TEST_P(MovieRoundTrip, ReadsBackWithItsFramesDurationAndSound) {
    const MovieCase c = GetParam();
    const std::string folder = testing::scratch_dir();
    const std::string path = folder + "/short.mp4";
    constexpr int FRAMES = 120;

    std::string error;
    VideoSettings settings;
    settings.rate = c.rate;
    settings.pixels = c.pixels;
    VideoWriter* movie = video_writer_open(path, settings, &error);
    ASSERT_NE(movie, nullptr) << error;
    // A 440 Hz tone on the left and 660 Hz on the right, handed over a frame's worth at a time
    // (and the surplus after the last frame), as a capture loop would.
    const auto sound_samples = static_cast<uint64_t>(c.sound_seconds * CAPTURE_SAMPLE_RATE);
    uint64_t given = 0;
    auto give_sound_until = [&](uint64_t end) {
        std::vector<int16_t> samples;
        for (; given < std::min(end, sound_samples); ++given) {
            const double t = static_cast<double>(given) / CAPTURE_SAMPLE_RATE;
            samples.push_back(static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * t)));
            samples.push_back(static_cast<int16_t>(12000 * std::sin(2 * M_PI * 660 * t)));
        }
        ASSERT_TRUE(video_writer_add_audio(movie, samples.data(), samples.size() / 2));
    };
    for (int n = 0; n < FRAMES; ++n) {
        give_sound_until(frame_sample_position(c.rate, n + 1, CAPTURE_SAMPLE_RATE));
        ASSERT_TRUE(video_writer_add_frame(movie, pattern_frame(n, c.pixels).data()))
            << video_writer_error(movie);
    }
    give_sound_until(sound_samples);
    EXPECT_EQ(video_writer_frame_count(movie), uint64_t{FRAMES});
    ASSERT_TRUE(video_writer_finish(movie, &error)) << error;
    EXPECT_EQ(files_named(folder, "short.mp4"), std::vector<std::string>{"short.mp4"})
        << "a temporary file was left beside the movie";

    testing::Mp4Probe probe;
    double worst_psnr = 99;
    ASSERT_TRUE(testing::probe_mp4(
        path, &probe, &error,
        [&](int64_t index, const std::vector<uint8_t>& rgba) {
            worst_psnr = std::min(worst_psnr, psnr(rgba, pattern_frame(static_cast<int>(index))));
        },
        true))
        << error;
    EXPECT_EQ(probe.container.find("mp4") != std::string::npos, true) << probe.container;
    EXPECT_EQ(probe.video_streams, 1);
    EXPECT_EQ(probe.audio_streams, 1);
    EXPECT_EQ(probe.other_streams, 0);
    EXPECT_EQ(probe.video_codec, "h264");
    EXPECT_EQ(probe.pixel_format, "yuv420p");
    EXPECT_EQ(probe.width, CAPTURE_WIDTH);
    EXPECT_EQ(probe.height, CAPTURE_HEIGHT);
    EXPECT_EQ(probe.frames, FRAMES);
    // Exactly FRAMES * den / num seconds: ticks * tick_num / tick_den == FRAMES * den / num.
    EXPECT_EQ(probe.duration_ticks * probe.tick_num * int64_t{c.rate.num},
              int64_t{FRAMES} * c.rate.den * probe.tick_den)
        << probe.duration_ticks << " ticks of " << probe.tick_num << "/" << probe.tick_den;
    EXPECT_GE(worst_psnr, 35.0) << "a picture differs from the frame it was made of";

    EXPECT_EQ(probe.audio_codec, "aac");
    EXPECT_EQ(probe.sample_rate, CAPTURE_SAMPLE_RATE);
    EXPECT_EQ(probe.channels, 2);
    const auto expected =
        static_cast<int64_t>(frame_sample_position(c.rate, FRAMES, CAPTURE_SAMPLE_RATE));
    EXPECT_EQ(probe.sound_duration, expected) << "the sound does not last as long as the pictures";
    EXPECT_NEAR(probe.samples, expected, 1024);
    ASSERT_GE(probe.sound.size(), size_t{2 * CAPTURE_SAMPLE_RATE});
    // One second of the tone: 880 and 1320 sign changes, on their own sides, from the start on.
    EXPECT_NEAR(zero_crossings(probe.sound, 0, 0, CAPTURE_SAMPLE_RATE), 880, 4);
    EXPECT_NEAR(zero_crossings(probe.sound, 1, 0, CAPTURE_SAMPLE_RATE), 1320, 4);
}

INSTANTIATE_TEST_SUITE_P(Rates, MovieRoundTrip,
                         ::testing::Values(MovieCase{{60, 1}, PixelOrder::rgba, 2.6},
                                           MovieCase{{60000, 1001}, PixelOrder::bgra, 1.5}),
                         [](const auto& info) {
                             return info.param.rate.den == 1 ? "At60RgbaSoundCut"
                                                             : "At60000Over1001BgraSoundPadded";
                         });

TEST(PngWriter, WritesTheFrameTopRowFirstExactly) {
    const std::vector<uint8_t> want = pattern_frame(13);  // RGBA, as the file must hold it
    const std::string path = testing::scratch_dir() + "/still.png";
    for (const PixelOrder order : {PixelOrder::rgba, PixelOrder::bgra}) {
        for (const PngChannels channels : {PngChannels::rgba, PngChannels::rgb}) {
            const char* name = order == PixelOrder::rgba ? "from RGBA" : "from BGRA";
            const uint32_t size = channels == PngChannels::rgba ? 4 : 3;
            std::string error;
            ASSERT_TRUE(write_png(path, pattern_frame(13, order).data(), order, channels, &error))
                << error;
            testing::PngImage image;
            ASSERT_TRUE(testing::read_png(path, &image, &error)) << error;
            ASSERT_EQ(image.width, uint32_t{CAPTURE_WIDTH});
            ASSERT_EQ(image.height, uint32_t{CAPTURE_HEIGHT});
            ASSERT_EQ(image.channels, size);
            int differing = 0;
            for (size_t y = 0; y < CAPTURE_HEIGHT; ++y) {
                for (size_t x = 0; x < CAPTURE_WIDTH; ++x) {
                    const size_t from = ((CAPTURE_HEIGHT - 1 - y) * CAPTURE_WIDTH + x) * 4;
                    const size_t to = (y * CAPTURE_WIDTH + x) * size;
                    differing += std::memcmp(&want[from], &image.pixels[to], size) != 0;
                }
            }
            EXPECT_EQ(differing, 0) << size << " channels " << name;
            EXPECT_EQ(files_named(testing::scratch_dir(), "still.png"),
                      std::vector<std::string>{"still.png"});
        }
    }
}

// Writes a small output of either kind: a still, or a movie of 30 noisy frames (noise, so that a
// limit on the file's size is reached).
enum class Kind { png, mp4 };
int write_output(Kind kind, const std::string& path, std::string* error) {
    std::vector<uint8_t> frame(CAPTURE_FRAME_BYTES);
    uint32_t seed = 12345;
    auto noise = [&frame, &seed] {
        for (uint8_t& byte : frame) {
            seed = seed * 1664525 + 1013904223;
            byte = static_cast<uint8_t>(seed >> 24);
        }
    };
    noise();
    if (kind == Kind::png) {
        return write_png(path, frame.data(), PixelOrder::rgba, PngChannels::rgb, error);
    }
    VideoWriter* movie = video_writer_open(path, VideoSettings{}, error);
    if (movie == nullptr) return 0;
    for (int n = 0; n < 30; ++n) {
        noise();
        if (!video_writer_add_frame(movie, frame.data())) break;
    }
    return video_writer_finish(movie, error);
}

TEST(CaptureOutput, UnwritableOutputsFailWithAReasonAndLeaveNoFile) {
    const std::string scratch = testing::scratch_dir();
    // Permissions do not stop root; sysfs takes no new files from anyone.
    std::string read_only = scratch + "/read-only";
    fs::create_directory(read_only);
    ::chmod(read_only.c_str(), 0555);
    if (::geteuid() == 0) read_only = "/sys";
    fs::create_directory(scratch + "/taken.out");
    fs::create_directory(scratch + "/small");

    struct Case {
        const char* what;
        std::string folder;
        std::string name;
        const char* reason;  // part of the message
        rlim_t size_limit;   // for the file, 0 for none
    };
    const std::vector<Case> cases = {
        {"a missing folder", scratch + "/missing", "out", "No such file", 0},
        {"a read-only folder", read_only, "vorlune-out", "ermission denied", 0},
        {"the output's name taken by a folder", scratch, "taken.out", "folder", 0},
        {"a full disk", scratch + "/small", "out", "too large", 64 * 1024},
    };
    for (const Kind kind : {Kind::png, Kind::mp4}) {
        for (const Case& c : cases) {
            const std::string path = c.folder + "/" + c.name;
            rlimit saved{};
            ::getrlimit(RLIMIT_FSIZE, &saved);
            if (c.size_limit != 0) {
                ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
                rlimit limit = saved;
                limit.rlim_cur = c.size_limit;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::string error;
            const int written = write_output(kind, path, &error);
            ::setrlimit(RLIMIT_FSIZE, &saved);

            const char* kind_name = kind == Kind::png ? "still" : "movie";
            EXPECT_EQ(written, 0) << kind_name << " into " << c.what;
            EXPECT_NE(error.find(path), std::string::npos) << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << kind_name << ": " << error;
            if (c.name == std::string("taken.out")) {
                EXPECT_TRUE(fs::is_directory(path)) << "the folder in the way was replaced";
                EXPECT_EQ(files_named(c.folder, c.name), std::vector<std::string>{c.name});
            } else {
                EXPECT_TRUE(files_named(c.folder, c.name).empty())
                    << kind_name << " into " << c.what << " left a file";
            }
        }
    }

    // Refused settings, and a movie dropped on purpose, leave nothing either.
    std::string error;
    VideoSettings settings;
    settings.preset = "warp-speed";
    EXPECT_EQ(video_writer_open(scratch + "/refused.mp4", settings, &error), nullptr);
    EXPECT_NE(error.find("warp-speed"), std::string::npos) << error;
    VideoWriter* movie = video_writer_open(scratch + "/dropped.mp4", VideoSettings{}, &error);
    ASSERT_NE(movie, nullptr) << error;
    EXPECT_TRUE(video_writer_add_frame(movie, pattern_frame(0).data()));
    video_writer_abort(movie);
    movie = video_writer_open(scratch + "/empty.mp4", VideoSettings{}, &error);
    ASSERT_NE(movie, nullptr) << error;
    EXPECT_FALSE(video_writer_finish(movie, &error)) << "a movie without frames";
    for (const char* name : {"refused.mp4", "dropped.mp4", "empty.mp4"})
        EXPECT_TRUE(files_named(scratch, name).empty()) << name;
}

}  // namespace
}  // namespace vorlune::capture

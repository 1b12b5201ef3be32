// The frame-time rule: which whole millisecond each frame gets, how many frames a span holds,
// where each frame's sound starts, and the strict reading of rates and times.
#include "capture/frame_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlune::capture {
namespace {

// About 59.94 frames a second. One frame lasts 1001000 / 60000 = 16.683 ms, so after frame 0 the
// first whole frame time is frame 60, at 1001 ms.
constexpr FrameRate NTSC{60000, 1001};

TEST(FrameRate, ReadsWholeAndFractionalRatesAndRefusesTheRest) {
    struct Accepted {
        const char* text;
        FrameRate rate;
    };
    // Accepted rates run from 1 to 1000 and come back in lowest terms, so 120/2 reads as 60/1. Of
    // the refused texts below, 1001 is above that range and 1001/60000 below it.
    for (const Accepted& c : std::vector<Accepted>{{"60", {60, 1}},
                                                   {"30", {30, 1}},
                                                   {"50", {50, 1}},
                                                   {"60000/1001", NTSC},
                                                   {"120/2", {60, 1}},
                                                   {"1", {1, 1}},
                                                   {"1000", {1000, 1}}}) {
        FrameRate rate{};
        std::string error;
        ASSERT_TRUE(parse_frame_rate(c.text, &rate, &error)) << c.text << ": " << error;
        EXPECT_EQ(rate.num, c.rate.num) << c.text;
        EXPECT_EQ(rate.den, c.rate.den) << c.text;
    }
    for (const char* text :
         {"", "0", "29.97", "59,94", "60/0", "0/1", "1001/60000", "1001", "-60", "+60", " 60",
          "60 ", "60x", "60/", "/60", "6e1", "1000001", "99999999999999999999", "60/1/1"}) {
        // 7/7 is a rate none of the texts would give, so finding 7 afterwards shows that a refused
        // text left the caller's value alone.
        FrameRate rate{7, 7};
        std::string error;
        EXPECT_FALSE(parse_frame_rate(text, &rate, &error)) << '"' << text << '"';
        EXPECT_NE(error.find(std::string("\"") + text + "\""), std::string::npos) << error;
        EXPECT_EQ(rate.num, 7u) << "refused text changed the rate";
    }
    std::string error;
    FrameRate rate{};
    parse_frame_rate("29.97", &rate, &error);
    EXPECT_NE(error.find("30000/1001"), std::string::npos) << error;
}

TEST(FrameRate, FrameTimesAreTheExactTimesFlooredWithNoDrift) {
    struct Case {
        FrameRate rate;
        std::vector<uint64_t> first_times;  // frames 0, 1, 2, ...
        uint64_t frames_in_138_s;
        uint64_t last_frame_time;
    };
    // Each time is n * 1000 * den / num rounded down once, not a sum of rounded steps. At 60 fps
    // the steps go 16, 17, 17 and frame 3 is at 50, where adding 16 each time would give 48.
    const std::vector<Case> cases = {
        {{60, 1}, {0, 16, 33, 50, 66, 83, 100}, 8280, 137983},
        {{30, 1}, {0, 33, 66, 100, 133}, 4140, 137966},
        {{50, 1}, {0, 20, 40, 60}, 6900, 137980},
        {NTSC, {0, 16, 33, 50, 66, 83, 100, 116}, 8272, 137987},
    };
    for (const Case& c : cases) {
        const std::string rate = format_frame_rate(c.rate);
        for (size_t n = 0; n < c.first_times.size(); ++n) {
            EXPECT_EQ(frame_time_ms(c.rate, static_cast<uint32_t>(n)), c.first_times[n])
                << rate << " frame " << n;
        }
        // The span leaves out its end: at 60 fps frame 8280 falls on 138000 exactly and is not
        // counted, so the frames are 0 to 8279 and the last one is at 137983.
        const uint64_t frames = frames_between(c.rate, 0, 138000);
        EXPECT_EQ(frames, c.frames_in_138_s) << rate;
        EXPECT_EQ(frame_time_ms(c.rate, static_cast<uint32_t>(frames - 1)), c.last_frame_time)
            << rate;
        EXPECT_GE(frame_time_ms(c.rate, static_cast<uint32_t>(frames)), 138000u) << rate;

        // t(n) <= n * 1000 * den / num < t(n) + 1, checked without dividing, over ten runs of
        // the whole presentation and at the top of the domain.
        std::vector<uint32_t> frames_checked;
        for (uint32_t n = 0; n <= 10 * frames; ++n)
            frames_checked.push_back(n);
        for (uint32_t n : {4294967295u, 4294967294u, 3000000007u})
            frames_checked.push_back(n);
        for (uint32_t n : frames_checked) {
            // For frame 1 at 60/1, exact is 1000 and t is 16: 960 <= 1000 < 1020. The 128-bit
            // products keep the check itself from overflowing at the top frame numbers.
            const unsigned __int128 exact = static_cast<unsigned __int128>(n) * 1000 * c.rate.den;
            const unsigned __int128 t = frame_time_ms(c.rate, n);
            ASSERT_TRUE(t * c.rate.num <= exact && exact < (t + 1) * c.rate.num)
                << rate << " frame " << n;
        }
    }
    // Terms at the edge of the domain: n * 192000 * den alone would not fit in 64 bits.
    const FrameRate odd{999999, 999998};
    // The frame number fits in 32 bits but its time does not, so the result has to be 64 bits
    // wide.
    EXPECT_EQ(frame_time_ms(odd, 4294967295u), 4294963000028ull);
    EXPECT_EQ(frame_sample_position(odd, 4294967295u, 192000), 824632896005454ull);
}

TEST(FrameRate, SpansFramesOnScreenAndSoundPositionsAgreeWithTheClock) {
    for (const FrameRate rate : {FrameRate{60, 1}, FrameRate{30, 1}, FrameRate{50, 1}, NTSC}) {
        const std::string name = format_frame_rate(rate);
        for (uint32_t ms : {0u, 1u, 16u, 17u, 999u, 1000u, 1001u, 62500u, 87500u, 137999u}) {
            // The first frame at or after a time is pinned by two checks: it is not early, and the
            // frame before it is. At 60 fps and 17 ms that is frame 2 (33 ms), since frame 1 is at
            // 16. Frame 0 has none before it, so the second check is skipped.
            const uint64_t first = first_frame_at_or_after(rate, ms);
            EXPECT_GE(frame_time_ms(rate, static_cast<uint32_t>(first)), ms) << name << " " << ms;
            if (first > 0) {
                EXPECT_LT(frame_time_ms(rate, static_cast<uint32_t>(first - 1)), ms)
                    << name << " " << ms;
            }
            // The mirror of the above: the last frame whose time is not past `ms`. At 60 fps and
            // 17 ms this is frame 1, and the next frame must come strictly later, hence ms + 1.
            const uint64_t shown = frame_shown_at(rate, ms);
            EXPECT_LE(frame_time_ms(rate, static_cast<uint32_t>(shown)), ms) << name << " " << ms;
            EXPECT_GE(frame_time_ms(rate, static_cast<uint32_t>(shown + 1)), ms + 1)
                << name << " " << ms;
        }
        // A span over the field's end into the tunnel holds the frames of both parts.
        EXPECT_EQ(frames_between(rate, 60000, 65000),
                  frames_between(rate, 60000, 62500) + frames_between(rate, 62500, 65000));
        // An empty span and a reversed one both hold no frames; the difference must not wrap
        // around as an unsigned number.
        EXPECT_EQ(frames_between(rate, 5000, 5000), 0u);
        EXPECT_EQ(frames_between(rate, 6000, 5000), 0u);
    }
    EXPECT_EQ(frames_between({60, 1}, 62500, 87500), 1500u);
    EXPECT_EQ(frame_shown_at({60, 1}, 62500), 3750u);
    EXPECT_EQ(frame_shown_at({60, 1}, 15), 0u);
    EXPECT_EQ(frame_shown_at({60, 1}, 16), 1u) << "frame 1 (16.67 ms) is drawn at clock 16";
    EXPECT_EQ(frame_shown_at({60, 1}, 4294967295u), 257698037u);

    // Sound: 735 samples a frame at 60 fps; at 60000/1001 a frame holds 735.735 samples, and the
    // positions land on whole samples every 1000 frames.
    EXPECT_EQ(frame_sample_position({60, 1}, 1, 44100), 735u);
    EXPECT_EQ(frame_sample_position({60, 1}, 8280, 44100), 6085800u);
    EXPECT_EQ(frame_sample_position(NTSC, 1, 44100), 735u);
    // 2 * 735.735 = 1471.47, rounded down once. Adding 735 twice would give 1470, and the sound
    // would drift further from the pictures with each frame.
    EXPECT_EQ(frame_sample_position(NTSC, 2, 44100), 1471u);
    EXPECT_EQ(frame_sample_position(NTSC, 1000, 44100), 735735u);
    EXPECT_EQ(frame_sample_position(NTSC, 4294967295u, 192000), 13757639239344ull);
}

TEST(FrameRate, ReadsSecondsToWholeMilliseconds) {
    struct Case {
        const char* text;
        int ok;
        uint32_t ms;
    };
    // Digits are needed on both sides of a point, and a part finer than a millisecond is refused,
    // not rounded. 4294967.295 s is the largest value, 2^32 - 1 ms; one millisecond more is
    // refused.
    for (const Case& c : std::vector<Case>{{"0", 1, 0},
                                           {"62.5", 1, 62500},
                                           {"138", 1, 138000},
                                           {"0.001", 1, 1},
                                           {"87.50", 1, 87500},
                                           {"4294967.295", 1, 4294967295u},
                                           {"4294967.296", 0, 0},
                                           {"0.0005", 0, 0},
                                           {"62.", 0, 0},
                                           {".5", 0, 0},
                                           {"-1", 0, 0},
                                           {"1e3", 0, 0},
                                           {"", 0, 0},
                                           {"12 ", 0, 0},
                                           {"99999999999", 0, 0}}) {
        // Must still be 12345 after a refusal, so a parse that fails halfway may not have written
        // its result.
        uint32_t ms = 12345;
        std::string error;
        EXPECT_EQ(parse_seconds(c.text, &ms, &error), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(ms, c.ok ? c.ms : 12345u) << '"' << c.text << '"';
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
}  // namespace vorlune::capture

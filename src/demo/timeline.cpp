#include "demo/timeline.h"

#include <algorithm>

#include "scenes/feedback_tunnel_scene.h"

namespace vorlune {

using capture::first_frame_at_or_after;
using capture::frame_shown_at;
using capture::frame_time_ms;
using capture::FrameRate;

namespace {

// What a scene carries from frame to frame, as far as its pictures show it.
struct SceneHistory {
    // Frames drawn with an elapsed time in (held_after_ms, held_until_ms] show what the last
    // frame drawn at or before held_after_ms left behind; -1 for none.
    int32_t held_after_ms;
    int32_t held_until_ms;
    // Each frame shows the captures of this many frames before it; 0 for none.
    uint32_t ring_frames;
};

constexpr SceneHistory SCENE_HISTORY[TIMED_SCENE_COUNT] = {
    // The burst runs on the field time of the last frame that still settled (t <= 2000).
    {50000, INT32_MAX, 0},
    // Layer i shows the capture of 32 - i frames before; the ring slot follows the frame count.
    {-1, -1, TUNNEL_RING_SIZE},
    // Every frame is made from the rest shape and the time alone.
    {-1, -1, 0},
    // Between the fade-in and the fade-out the last fade-in colour stays.
    {2500, 17500, 0},
};

uint32_t t(FrameRate rate, uint64_t n) {
    return static_cast<uint32_t>(frame_time_ms(rate, static_cast<uint32_t>(n)));
}

}  // namespace

uint32_t scene_start_in_presentation(int scene) {
    uint32_t start = 0;
    for (int i = 0; i < scene && i < TIMED_SCENE_COUNT; ++i)
        start += static_cast<uint32_t>(TIMED_SCENES[i].length_ms);
    return start;
}

int scene_at_time(uint32_t ms) {
    int scene = 0;
    while (scene + 1 < TIMED_SCENE_COUNT && scene_start_in_presentation(scene + 1) <= ms)
        ++scene;
    return scene;
}

Timeline make_timeline(FrameRate rate) {
    Timeline timeline{};
    timeline.rate = rate;
    uint32_t first = 0;
    for (int i = 0; i < TIMED_SCENE_COUNT; ++i) {
        const uint32_t end_ms = scene_start_in_presentation(i + 1);
        const auto at_end = static_cast<uint32_t>(first_frame_at_or_after(rate, end_ms));
        // The first frame always falls inside the scene: frames are at most a second apart
        // and every scene is longer than two.
        const uint32_t last =
            TIMED_SCENES[i].refreshes_before_present ? std::max(first, at_end) : at_end - 1;
        timeline.scenes[i] = SceneFrames{i, first, last - first + 1};
        first = last + 1;
    }
    timeline.loop_frames = first;
    timeline.movie_frames = static_cast<uint32_t>(first_frame_at_or_after(rate, PRESENTATION_MS));
    return timeline;
}

SceneFrames scene_of_frame(FrameRate rate, uint32_t n) {
    const Timeline timeline = make_timeline(rate);
    for (const SceneFrames& scene : timeline.scenes) {
        if (n < scene.first + scene.count) return scene;
    }
    return timeline.scenes[TIMED_SCENE_COUNT - 1];
}

RunScript plan_run(FrameRate rate, uint32_t first, uint32_t end) {
    const SceneFrames scene = scene_of_frame(rate, first);
    const uint32_t f = scene.first;
    const uint32_t start_ms = scene_start_in_presentation(scene.scene);
    const SceneHistory& history = SCENE_HISTORY[scene.scene];
    RunScript script{scene.scene, first, end, t(rate, f), {}, false};
    if (first == f) return script;

    if (TIMED_SCENES[scene.scene].refreshes_before_present) {
        // The scene's first two frames are drawn with the clock it starts with, so one present
        // before `first` lets the clock move on as in a run from the start; a held state needs
        // its own frame before that one.
        const uint32_t drawn_at = t(rate, first - 1);
        const bool held = history.held_after_ms >= 0 &&
                          drawn_at - start_ms > static_cast<uint32_t>(history.held_after_ms) &&
                          drawn_at - start_ms <= static_cast<uint32_t>(history.held_until_ms);
        if (held) {
            const uint64_t holder =
                std::max<uint64_t>(f, frame_shown_at(rate, start_ms + history.held_after_ms));
            script.start_clock = t(rate, holder);
            script.warm_up_clock = {t(rate, first - 1), t(rate, first)};
        } else {
            script.start_clock = drawn_at;
            script.warm_up_clock = {t(rate, first)};
        }
        return script;
    }

    // A scene that presents first draws each frame with its own time, a frame behind for the
    // rest. Its ring needs the ring's length less one frames before `first`, begun where the
    // slot count lines up with a run from the scene's start.
    uint32_t warm_up = first - f;
    if (history.ring_frames > 0) {
        const uint32_t ring = history.ring_frames;
        warm_up = std::min(warm_up, ring - 1 + (first - f - (ring - 1)) % ring);
    }
    const uint32_t from = first - warm_up;
    script.start_clock = t(rate, from);
    for (uint32_t k = from + 1; k <= first; ++k)
        script.warm_up_clock.push_back(t(rate, k));
    script.captures_only = history.ring_frames > 0;
    return script;
}

std::vector<FrameRange> split_frames(FrameRate rate, uint32_t first, uint32_t end,
                                     uint32_t max_frames) {
    std::vector<FrameRange> ranges;
    const Timeline timeline = make_timeline(rate);
    max_frames = std::max(max_frames, 1u);
    for (const SceneFrames& scene : timeline.scenes) {
        const uint32_t from = std::max(first, scene.first);
        const uint32_t to = std::min(end, scene.first + scene.count);
        if (from >= to) continue;
        const uint32_t length = to - from;
        const uint32_t pieces = (length + max_frames - 1) / max_frames;
        for (uint32_t i = 0; i < pieces; ++i) {
            ranges.push_back({from + static_cast<uint32_t>(uint64_t{length} * i / pieces),
                              from + static_cast<uint32_t>(uint64_t{length} * (i + 1) / pieces)});
        }
    }
    return ranges;
}

}  // namespace vorlune

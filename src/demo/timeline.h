// Where each frame of an offline run falls: the timed scenes on presentation time, the frames
// each scene's loop presents at a frame rate, and the clock script that makes a run begun at any
// frame draw exactly what a run from the start draws there.
//
// Presentation time counts from the hexagon field's start (loading takes none of it). Scene i
// is anchored at S_i, the sum of the lengths before it (0, 62500, 87500, 98000; the whole ends
// at 138000), and frame n is presented at T_n = frame_time_ms(rate, n). The virtual clock reads
// presentation time (OFFLINE_CLOCK_BASE + T), and the scenes' own loop rules decide which scene
// presents each frame (TimedScene::refreshes_before_present):
//   - a scene that refreshes before presenting draws frame n with T_(n-1) (its first frame with
//     its start time) and ends after the first frame with T_n >= its end;
//   - one that presents first draws frame n with T_n and ends after the last frame with
//     T_n < its end.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/frame_rate.h"
#include "scenes/scenes.h"

namespace vorlune {

constexpr uint32_t PRESENTATION_MS = 138000;

// S_i; scene_start_in_presentation(TIMED_SCENE_COUNT) is the presentation's end.
uint32_t scene_start_in_presentation(int scene);
// The scene whose time holds `ms` (below PRESENTATION_MS).
int scene_at_time(uint32_t ms);

// One scene's frames at a rate: frames first .. first + count - 1.
struct SceneFrames {
    int scene;
    uint32_t first;
    uint32_t count;
};

struct Timeline {
    capture::FrameRate rate;
    SceneFrames scenes[TIMED_SCENE_COUNT];
    // Every frame the loops present; the last one is presented at or past the end.
    uint32_t loop_frames;
    // The frames presented before the end: a movie of the whole presentation.
    uint32_t movie_frames;
};

Timeline make_timeline(capture::FrameRate rate);
// The scene that presents frame n (below loop_frames), with its frames.
SceneFrames scene_of_frame(capture::FrameRate rate, uint32_t n);

// How a run that is to present frames first .. end - 1 (of one scene or several) moves the
// virtual clock: the clock reads start_clock when the first frame's scene starts; present p of
// that scene (counted from 0) sets it to warm_up_clock[p] while p < warm_up_clock.size(), and
// from then on present p shows frame k = first + p - warm_up_clock.size() and sets T_(k+1).
// The warm-up presents rebuild what the scene carries from frame to frame (the field's held
// time during its burst, the tunnel's ring of captures, the greetings' faded colour, the frame
// drawn with the time before) and are not kept; those that serve only to fill the tunnel's ring
// may be drawn inside the capture's corner alone (captures_only).
struct RunScript {
    int scene;
    uint32_t first;
    uint32_t end;
    uint32_t start_clock;  // presentation ms
    std::vector<uint32_t> warm_up_clock;
    bool captures_only;
};

RunScript plan_run(capture::FrameRate rate, uint32_t first, uint32_t end);

// The pieces of first .. end - 1 that separate processes render, each inside one scene and of
// at most max_frames frames, as even as that allows.
struct FrameRange {
    uint32_t first;
    uint32_t end;
};
std::vector<FrameRange> split_frames(capture::FrameRate rate, uint32_t first, uint32_t end,
                                     uint32_t max_frames);

}  // namespace vorlune

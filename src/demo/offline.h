// Offline runs: the presentation on the headless backend with its virtual clock moved by the
// present itself, so that every frame is drawn exactly where the frame-time rule puts it, as
// fast as the machine draws. Stills, the timedemo and every capture process render through here.
//
//   open_offline_presentation(&error);          // headless display, default GL state, loading
//   run_offline_frames(rate, first, end, [](uint32_t frame) { ...; return true; }, &error);
//   close_offline_presentation();
//
// A run begun at any frame draws what a run from the start draws there (timeline.h): scenes
// before it run their set-up with no frame, so the GL state they set flows on; the frame's own
// scene replays what it carries over with warm-up presents that are not kept. That holds while
// the runs of one opening go forward, as the presentation does: a scene's frames leave GL state
// and captures behind that an earlier scene or frame of a fresh run does not expect, so a run
// that goes back needs the presentation opened again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "capture/frame_rate.h"

namespace vorlune {

// The virtual clock's value at presentation time 0.
constexpr uint32_t OFFLINE_CLOCK_BASE = 0;

// Starts the headless platform, opens the display as the program does and runs the loading
// scene (its one frame is not a frame of the presentation, and the clock stands still). 1, or 0
// with `error` set.
int open_offline_presentation(std::string* error);
void close_offline_presentation();

// Called at each frame's present with the frame's number; the picture is still in the buffer
// (read_offline_frame). False ends the run after that frame.
using FrameVisitor = std::function<bool(uint32_t frame)>;

// Presents frames first .. end - 1 (end at most the timeline's loop_frames), across scenes as
// needed; `first` is at least the end of the opening's run before. 1, or 0 with `error` set
// when the run would go back, or the scenes did not present the frames the timeline gives them.
int run_offline_frames(capture::FrameRate rate, uint32_t first, uint32_t end,
                       const FrameVisitor& visit, std::string* error);

// The frame just presented, capture::CAPTURE_FRAME_BYTES in BGRA order, bottom row first.
void read_offline_frame(uint8_t* frame);

}  // namespace vorlune

// Frames of the presentation in order, drawn by several processes at once.
//
// Drawing, not encoding, bounds a capture on a software renderer, and the scenes' code is one
// thread on one GL context. So the frames are split into short ranges inside scenes
// (split_frames) that worker processes claim in order, each drawing its ranges with the exact
// warm-ups of an offline run (offline.h) straight into a ring of frame buffers shared with the
// caller; the caller takes the frames back in order. The frames are the same whatever the number
// of processes. With one process, the frames are drawn in this one.
//
// The workers are forked before any GL is made: call it from a process that has not opened the
// headless display (a forked copy of a GL driver does not work). A worker ends with the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "capture/frame_rate.h"

namespace vorlune {

struct RenderJob {
    capture::FrameRate rate;
    uint32_t first;  // frames first .. end - 1
    uint32_t end;
    int processes;  // 1 to 64
    // LP_NUM_THREADS for each worker (llvmpipe's drawing threads); -1 leaves the environment's.
    int drawing_threads = -1;
};

// Takes each frame in order (capture::CAPTURE_FRAME_BYTES, BGRA, bottom row first); false stops.
using FrameConsumer = std::function<bool(uint32_t frame, const uint8_t* bgra)>;

enum class RenderResult { done, stopped, failed };

// `stop_requested` is asked between frames and while waiting for them.
RenderResult render_frames(const RenderJob& job, const FrameConsumer& consume,
                           const std::function<bool()>& stop_requested, std::string* error);

// How many processes, and drawing threads in each, share `cores` with an encoder.
struct PoolShape {
    int processes;
    int drawing_threads;
};
PoolShape default_pool_shape(int cores);

}  // namespace vorlune

// Controls of the headless backend, for tests and tools that drive the demo without a display.
//
// The backend draws into an offscreen Mesa (llvmpipe) surface of exactly 640 x 480 RGBA8 with
// 16 depth bits, so glReadPixels after drawing shows what the screen would. Time is virtual by
// default: it moves only when set or advanced here. Input is whatever send_input queues. Every
// message box and audio call is recorded. reset() returns all of it to the start.
//
//   platform::init(Backend::headless, Backend::headless);
//   headless::set_failures(headless::FAIL_CREATE_CONTEXT);  // make a step fail on purpose
//   headless::set_swap_hook([] { headless::send_input(MSG_KEY_DOWN, KEY_SPACE); });
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vorlune::platform::headless {

// Clears windows, queue, timers, contexts, records, failures and hooks; the clock becomes
// virtual at 0. Needs the headless backend to be active.
void reset();

enum : uint32_t {
    FAIL_REGISTER_CLASS = 1u << 0,
    FAIL_CHANGE_DISPLAY = 1u << 1,
    FAIL_CREATE_WINDOW = 1u << 2,
    FAIL_CHOOSE_PIXEL_FORMAT = 1u << 3,
    FAIL_SET_PIXEL_FORMAT = 1u << 4,
    FAIL_CREATE_CONTEXT = 1u << 5,
    FAIL_MAKE_CURRENT = 1u << 6,
    FAIL_AUDIO_DEVICE = 1u << 7,     // audio_init finds no sound device
    FAIL_NO_MULTITEXTURE = 1u << 8,  // a driver without GL_ARB_multitexture: no entry points
};
void set_failures(uint32_t failures);

// Virtual clock (the default after reset): time_ms() returns this value until changed.
void set_clock(uint32_t ms);
void advance_clock(uint32_t ms);
// The real monotonic clock instead, as a program playing in real time wants.
void use_real_clock();

// Queues input for the first live window, as the user would cause it.
void send_input(uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0);

// Runs after every successful swap_buffers (after the frame is counted).
void set_swap_hook(std::function<void()> hook);
int swap_count();
// The mode the last window was made in (the backend draws the same offscreen picture in both).
WindowMode last_window_mode();

struct MessageBoxRecord {
    bool has_owner;
    std::string text;
    std::string caption;
    uint32_t flags;
};
const std::vector<MessageBoxRecord>& message_boxes();
// Runs after every message box is recorded: where a real box holds its caller until it is
// closed, a test can let the clock move meanwhile.
void set_message_box_hook(std::function<void()> hook);

struct AudioCall {
    std::string call;  // "init", "start", "stream_create_file", "stream_play", ...
    long long result;
    int error;
};
const std::vector<AudioCall>& audio_calls();
// The frames of the stream handed to the output by the last play call (0 after a stop of
// playing), and the frame it plays from (0 unless it played from a position).
size_t audio_playing_frames();
size_t audio_playing_offset();

}  // namespace vorlune::platform::headless

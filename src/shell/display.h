// The display window, its GL context and the frame pump.
//
// open_display_window() registers the window class, asks for the 640 x 480 x 32 display, and
// creates the window; the window procedure makes the GL context while the window is being
// created, so a context that cannot be made fails the creation. present_frame() is the one
// place frames reach the screen and window messages are handled: at most one per frame. The
// window procedure requests the quit (shell/scene_clock.h) on any key press and on closing.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vorlune {

struct DisplayState {
    platform::AppInstance* app_instance;
    platform::Window* main_window;       // null until create_window returns
    platform::DeviceContext* window_dc;  // set during the window's MSG_CREATE
    platform::GlContext* gl_context;     // current from MSG_CREATE to the end of the process
};

// 1 when the window exists with its GL context current, 0 otherwise (after any message box
// of its own). Clears the quit request.
int open_display_window(platform::AppInstance* instance);
platform::GlContext* create_gl_context();
intptr_t window_proc(platform::Window* hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam);
int close_display_window();
void present_frame();
// The GL state every scene starts from, and the start-up lookup of the multitexture entry
// points (gl/gl_extensions.h).
void set_default_gl_state();

// The window, null until it has been created; it stays set after closing.
platform::Window* display_window();
const DisplayState& display_state();
// Back to the state before the window was opened (for tests).
void reset_display_state();

}  // namespace vorlune

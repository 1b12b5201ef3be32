// The display window, its GL context and the frame pump.
//
// open_display_window() registers the window class, asks for the 640 x 480 x 32 display, and
// creates the window; the window procedure makes the GL context while the window is being
// created, so a context that cannot be made fails the creation. present_frame() is the one
// place frames reach the screen and window messages are handled: at most one per frame.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include "platform/platform.h"

namespace vorlune {

struct DisplayState {
    platform::AppInstance* app_instance;
    platform::Window* main_window;       // null until create_window returns
    platform::DeviceContext* window_dc;  // set during the window's MSG_CREATE
    platform::GlContext* gl_context;     // current from MSG_CREATE to the end of the process
    // The two GL_ARB_multitexture entry points, looked up by set_default_gl_state; null when
    // the driver lacks the extension.
    PFNGLACTIVETEXTUREARBPROC glActiveTextureARB;
    PFNGLMULTITEXCOORD2FARBPROC glMultiTexCoord2fARB;
};

extern DisplayState display;

// Back to the state before the window was opened (for tests).
void reset_display_state();

// 1 when the window exists with its GL context current, 0 otherwise (after any message box
// of its own).
int open_display_window();
platform::GlContext* create_gl_context();
intptr_t window_proc(platform::Window* hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam);
int close_display_window();
void present_frame();
int set_default_gl_state();

}  // namespace vorlune

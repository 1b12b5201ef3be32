/*
 * Opens the window, makes its GL context, and then swaps frames and handles messages, with one
 * static DisplayState shared between them. The window procedure fills in the device and GL
 * contexts while create_window is still running, so open_display_window has to succeed before
 * set_default_gl_state or any drawing. After that the scenes call present_frame once per frame,
 * and a key press handled there comes back to them as a quit request.
 */
#include "shell/display.h"

#include <GL/gl.h>

#include "gl/gl_extensions.h"
#include "shell/scene_clock.h"

namespace vorlune {

using namespace platform;

namespace {

DisplayState display{};

constexpr PixelFormatDescriptor pixel_format = {
    .size = 40,
    .version = 1,
    .flags = PIXEL_FORMAT_DRAW_TO_WINDOW | PIXEL_FORMAT_SUPPORT_OPENGL | PIXEL_FORMAT_DOUBLE_BUFFER,
    .pixel_type = PIXEL_TYPE_RGBA,
    .color_bits = 32,
    .alpha_bits = 0,
    .accum_bits = 0,
    .depth_bits = 16,
    .stencil_bits = 0,
    .aux_buffers = 0,
    .layer_type = LAYER_MAIN_PLANE,
};

constexpr int COLOR_WINDOW_BRUSH = 6;

}  // namespace

// Forgets the handles without destroying the window or the context they name.
void reset_display_state() {
    display = DisplayState{};
}

int open_display_window(AppInstance* instance) {
    display.app_instance = instance;
    // A request still set from before would make the scenes return at their first check.
    clear_quit_request();

    WindowClass window_class = {
        .style = 0,
        .proc = window_proc,
        .instance = display.app_instance,
        .background = COLOR_WINDOW_BRUSH,
        .class_name = "Vorlune",
    };
    if (!register_window_class(&window_class)) {
        message_box(nullptr, "Kunne ikke registrere vinduesklassen", "Fejl",
                    MESSAGE_BOX_ICON_ERROR);
        return 0;
    }

    DisplayMode mode = {
        .size = 148,
        .bits_per_pixel = 32,
        .width = 640,
        .height = 480,
        .fields = DISPLAY_FIELD_BITS_PER_PEL | DISPLAY_FIELD_WIDTH | DISPLAY_FIELD_HEIGHT,
    };
    if (change_display_settings(&mode) != DISPLAY_CHANGE_SUCCESSFUL) return 0;

    display.main_window = create_window("Vorlune", "Vorlune", 0, 0, 640, 480, display.app_instance);
    // The window procedure destroys the window when no context can be made, so this covers that
    // failure as well as a window that was never made.
    if (display.main_window == nullptr) return 0;

    set_focus(display.main_window);
    set_cursor(nullptr);
    return 1;
}

GlContext* create_gl_context() {
    int format = choose_pixel_format(display.window_dc, &pixel_format);
    if (format == 0) return nullptr;
    if (!set_pixel_format(display.window_dc, format, &pixel_format)) return nullptr;
    GlContext* context = create_context(display.window_dc);
    if (context == nullptr) return nullptr;
    if (make_current(display.window_dc, context)) return context;
    // The caller sees only null and could not release this context, so it is deleted here.
    delete_context(context);
    return nullptr;
}

intptr_t window_proc(Window* hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
        case MSG_CREATE:
            // Stored before the next call because create_gl_context takes the device context from
            // the shared state, not as an argument.
            display.window_dc = get_dc(hwnd);
            display.gl_context = create_gl_context();
            if (display.gl_context == nullptr) {
                message_box(nullptr, "Kunne ikke oprette en OpenGL Context.", "Fejl",
                            MESSAGE_BOX_ICON_ERROR);
                destroy_window(hwnd);
            }
            return 1;
        case MSG_DESTROY:
            post_quit_message(0);
            return 1;
        case MSG_SIZE:
            return 1;
        case MSG_CLOSE:
            // Closing the window ends the presentation as a key press would.
            request_quit();
            destroy_window(hwnd);
            return 1;
        case MSG_KEY_DOWN:
            request_quit();
            return 1;
        default:
            return def_window_proc(hwnd, message, wparam, lparam);
    }
}

int close_display_window() {
    return destroy_window(display.main_window);
}

void present_frame() {
    if (display.window_dc == nullptr || display.main_window == nullptr) return;
    glFinish();
    glFlush();
    swap_buffers(display.window_dc);
    Message msg;
    // Peeking first keeps the frame loop running, since get_message waits when the queue is empty.
    // The peek leaves the message in place and get_message then removes it. Dispatching runs
    // window_proc, so a quit it requests is visible as soon as this function returns.
    if (peek_message(&msg, nullptr, 0, 0, PEEK_NOREMOVE)) {
        get_message(&msg, nullptr, 0, 0);
        translate_message(&msg);
        dispatch_message(&msg);
    }
}

void set_default_gl_state() {
    glEnable(GL_POLYGON_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    // Texture rows are read without padding. A 24-bit image 3 pixels wide has 9 bytes to a row,
    // which GL's default alignment of 4 would take as 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    load_startup_multitexture();
}

platform::Window* display_window() {
    return display.main_window;
}

const DisplayState& display_state() {
    return display;
}

}  // namespace vorlune

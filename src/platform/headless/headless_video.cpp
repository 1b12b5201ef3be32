// The headless video backend: EGL on Mesa's surfaceless platform, one 640 x 480 pbuffer per
// window, a virtual or real clock, and input only from send_input (or from SIGINT/SIGTERM when
// a program plays in real time, so Ctrl-C ends the show like closing a window).
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/common/backend.h"
#include "platform/headless/headless.h"
#include "platform/headless/headless_internal.h"

namespace vorlune::platform {

namespace {

// Gives the platform layer windows and GL contexts that draw off screen, and lets a program script
// and inspect them. Window and context handles are pointers to records owned by one global state,
// and an EGL sentinel in a record marks it as not yet set up or already destroyed. The order is
// fixed: choose_pixel_format yields a number, set_pixel_format turns it into a surface,
// create_context needs that surface, and make_current joins the two before swap. The functions in
// namespace headless write the state that the backend functions read, so a changed failure mask,
// clock or hook counts from the next call.
struct HeadlessWindow {
    int width;
    int height;
    EGLConfig config;
    EGLSurface surface;
};

// The record outlives its EGL context: delete_context leaves EGL_NO_CONTEXT here, and the memory
// goes when stop or reset drops the list.
struct HeadlessContext {
    EGLContext context;
};

struct HeadlessState {
    // A mask of headless::FAIL_ bits; 0 refuses nothing.
    uint32_t failures = 0;
    bool real_clock = false;
    uint32_t clock_ms = 0;
    std::function<void()> swap_hook;
    std::function<void()> box_hook;
    int swaps = 0;
    WindowMode last_window_mode = WindowMode::cover_desktop;
    std::vector<headless::MessageBoxRecord> boxes;
    // Held by pointer so that a handle already given out stays valid when the vector grows.
    std::vector<std::unique_ptr<HeadlessWindow>> windows;
    std::vector<std::unique_ptr<HeadlessContext>> contexts;
};

HeadlessState headless_state;
// Kept apart from headless_state, so that reset does not forget a display that is still
// initialised.
EGLDisplay egl_display = EGL_NO_DISPLAY;
// The handler does no more than set this flag, because queueing a message is not allowed inside a
// signal handler; pump does that later.
std::atomic<bool> interrupted{false};

void on_signal(int) {
    interrupted = true;
}

// The cast keeps the low 32 bits, so the value wraps after about 49.7 days. Its starting point is
// arbitrary, so use differences between two readings.
uint32_t steady_ms() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Repeated calls return at once. egl_display is stored after every step has succeeded, so a failed
// attempt leaves it unset and a later call tries again from the start.
bool open_egl(std::string* error) {
    if (egl_display != EGL_NO_DISPLAY) return true;
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display == nullptr) {
        *error = "EGL has no eglGetPlatformDisplayEXT";
        return false;
    }
    EGLDisplay display =
        get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0;
    EGLint minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        *error = "EGL's surfaceless platform is not available";
        return false;
    }
    // EGL starts out bound to OpenGL ES; without this call eglCreateContext would not make a
    // desktop context. The binding belongs to the calling thread.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        eglTerminate(display);
        *error = "EGL cannot run desktop OpenGL";
        return false;
    }
    egl_display = display;
    return true;
}

// Turns the operation into its FAIL_ bit and tests that bit in the mask. An operation without a
// case keeps bit 0 and so is not refused.
bool refused(detail::Operation operation) {
    using detail::Operation;
    uint32_t bit = 0;
    switch (operation) {
        case Operation::register_class:
            bit = headless::FAIL_REGISTER_CLASS;
            break;
        case Operation::change_display:
            bit = headless::FAIL_CHANGE_DISPLAY;
            break;
        case Operation::create_window:
            bit = headless::FAIL_CREATE_WINDOW;
            break;
        case Operation::choose_pixel_format:
            bit = headless::FAIL_CHOOSE_PIXEL_FORMAT;
            break;
        case Operation::set_pixel_format:
            bit = headless::FAIL_SET_PIXEL_FORMAT;
            break;
        case Operation::create_context:
            bit = headless::FAIL_CREATE_CONTEXT;
            break;
        case Operation::make_current:
            bit = headless::FAIL_MAKE_CURRENT;
            break;
        case Operation::audio_device:
            bit = headless::FAIL_AUDIO_DEVICE;
            break;
    }
    return (headless_state.failures & bit) != 0;
}

int start(std::string* error) {
    return open_egl(error) ? 1 : 0;
}

// Unbinds first, since EGL puts off destroying a context or surface that is still current. Records
// already destroyed hold a sentinel and are skipped. Clearing the lists frees the records, so no
// handle may be used afterwards.
void stop() {
    // The EGL display stays initialised for the process: tests reset many times.
    eglMakeCurrent(egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    for (auto& context : headless_state.contexts) {
        if (context->context != EGL_NO_CONTEXT) eglDestroyContext(egl_display, context->context);
    }
    for (auto& window : headless_state.windows) {
        if (window->surface != EGL_NO_SURFACE) eglDestroySurface(egl_display, window->surface);
    }
    headless_state.contexts.clear();
    headless_state.windows.clear();
}

int allows(detail::Operation operation) {
    return refused(operation) ? 0 : 1;
}

// Ignores title and position. There is no EGL surface yet, because its config is unknown until
// set_pixel_format. The state owns the record; the caller gets a plain pointer.
void* create_window(const char*, int, int, int width, int height, WindowMode mode) {
    if (width <= 0 || height <= 0) return nullptr;
    headless_state.last_window_mode = mode;
    headless_state.windows.push_back(
        std::make_unique<HeadlessWindow>(HeadlessWindow{width, height, nullptr, EGL_NO_SURFACE}));
    return headless_state.windows.back().get();
}

// The record stays in the list until stop, so a later swap or make_current on it finds
// EGL_NO_SURFACE and returns 0, and a second destroy does nothing.
void destroy_window(void* os_window) {
    auto* window = static_cast<HeadlessWindow*>(os_window);
    if (window->surface != EGL_NO_SURFACE) {
        // Checking the draw surface is enough, as make_current binds the same surface for drawing
        // and reading.
        if (eglGetCurrentSurface(EGL_DRAW) == window->surface) {
            eglMakeCurrent(egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglDestroySurface(egl_display, window->surface);
        window->surface = EGL_NO_SURFACE;
    }
}

void focus(void*) {}
void hide_cursor() {}

void pump() {
    // Reads and clears the flag in one step: several signals between two pumps make one MSG_CLOSE.
    // Without a main window the request is dropped.
    if (interrupted.exchange(false)) {
        Window* window = detail::main_window();
        if (window != nullptr) post_message(window, MSG_CLOSE, 0, 0);
    }
}

// Returns 0 at once, as waiting would bring no input here; the SDL backend waits and returns 1.
int wait() {
    return 0;
}

void show_message_box(void* os_owner, const char* text, const char* caption, uint32_t flags) {
    // Recorded before the hook runs, so the hook already finds this box in message_boxes(). Of the
    // owner, only its presence is kept.
    headless_state.boxes.push_back({os_owner != nullptr, text, caption, flags});
    if (headless_state.box_hook) headless_state.box_hook();
}

uint32_t time_now() {
    return headless_state.real_clock ? steady_ms() : headless_state.clock_ms;
}

// Only configs of exactly the asked-for sizes: EGL would otherwise prefer deeper ones, and the
// pictures must match a 16-bit depth buffer.
int choose_pixel_format(void*, const PixelFormatDescriptor* descriptor) {
    if (descriptor->pixel_type != PIXEL_TYPE_RGBA ||
        (descriptor->flags & PIXEL_FORMAT_SUPPORT_OPENGL) == 0 || descriptor->color_bits != 32) {
        return 0;
    }
    // EGL takes these sizes as minimums, hence the exact comparison in the loop. With depth_bits
    // 16, a config with 24 depth bits passes here and is skipped there.
    const EGLint wanted[] = {EGL_SURFACE_TYPE,
                             EGL_PBUFFER_BIT,
                             EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_BIT,
                             EGL_RED_SIZE,
                             8,
                             EGL_GREEN_SIZE,
                             8,
                             EGL_BLUE_SIZE,
                             8,
                             EGL_ALPHA_SIZE,
                             8,
                             EGL_DEPTH_SIZE,
                             descriptor->depth_bits,
                             EGL_NONE};
    EGLConfig configs[64];
    EGLint count = 0;
    if (!eglChooseConfig(egl_display, wanted, configs, 64, &count)) return 0;
    for (EGLint i = 0; i < count; ++i) {
        EGLint red = 0, green = 0, blue = 0, alpha = 0, depth = 0;
        eglGetConfigAttrib(egl_display, configs[i], EGL_RED_SIZE, &red);
        eglGetConfigAttrib(egl_display, configs[i], EGL_GREEN_SIZE, &green);
        eglGetConfigAttrib(egl_display, configs[i], EGL_BLUE_SIZE, &blue);
        eglGetConfigAttrib(egl_display, configs[i], EGL_ALPHA_SIZE, &alpha);
        eglGetConfigAttrib(egl_display, configs[i], EGL_DEPTH_SIZE, &depth);
        if (red == 8 && green == 8 && blue == 8 && alpha == 8 && depth == descriptor->depth_bits) {
            // The format number is the EGL config ID. IDs start at 1, which leaves 0 free to mean
            // that nothing matched.
            EGLint id = 0;
            eglGetConfigAttrib(egl_display, configs[i], EGL_CONFIG_ID, &id);
            return id;
        }
    }
    return 0;
}

int set_pixel_format(void* os_window, int format, const PixelFormatDescriptor*) {
    auto* window = static_cast<HeadlessWindow*>(os_window);
    if (window->surface != EGL_NO_SURFACE) return 0;  // a surface's format is set once
    // Given a config ID, EGL ignores its other criteria, so a valid number finds exactly one
    // config and an unknown one none.
    const EGLint by_id[] = {EGL_CONFIG_ID, format, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(egl_display, by_id, &config, 1, &count) || count != 1) return 0;
    const EGLint size[] = {EGL_WIDTH, window->width, EGL_HEIGHT, window->height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(egl_display, config, size);
    if (surface == EGL_NO_SURFACE) return 0;
    // Stored after the surface exists, so a failed attempt leaves the window without a format and
    // the call can be repeated.
    window->config = config;
    window->surface = surface;
    return 1;
}

// Needs a successful set_pixel_format, since the context must use the config of the surface it
// will draw into. It shares no objects with other contexts.
void* create_context(void* os_window) {
    auto* window = static_cast<HeadlessWindow*>(os_window);
    if (window->surface == EGL_NO_SURFACE) return nullptr;
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(egl_display, window->config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) return nullptr;
    headless_state.contexts.push_back(std::make_unique<HeadlessContext>(HeadlessContext{context}));
    return headless_state.contexts.back().get();
}

// Both handles are dereferenced, so neither may be null. A destroyed window or deleted context
// gives 0.
int make_current(void* os_window, void* os_context) {
    auto* window = static_cast<HeadlessWindow*>(os_window);
    auto* context = static_cast<HeadlessContext*>(os_context);
    if (window->surface == EGL_NO_SURFACE || context->context == EGL_NO_CONTEXT) return 0;
    return eglMakeCurrent(egl_display, window->surface, window->surface, context->context) ? 1 : 0;
}

void delete_context(void* os_context) {
    auto* context = static_cast<HeadlessContext*>(os_context);
    if (context->context == EGL_NO_CONTEXT) return;
    // Unbound first so that EGL destroys the context now instead of when it stops being current.
    if (eglGetCurrentContext() == context->context) {
        eglMakeCurrent(egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(egl_display, context->context);
    context->context = EGL_NO_CONTEXT;
}

int swap(void* os_window) {
    auto* window = static_cast<HeadlessWindow*>(os_window);
    if (window->surface == EGL_NO_SURFACE) return 0;
    // A pbuffer has one buffer: the frame stays readable after the swap.
    eglSwapBuffers(egl_display, window->surface);
    // Counted before the hook, so swap_count() called from the first frame's hook returns 1. The
    // hook can also read that frame's pixels.
    ++headless_state.swaps;
    if (headless_state.swap_hook) headless_state.swap_hook();
    return 1;
}

void* proc_address(const char* name) {
    // Matches glActiveTextureARB, glClientActiveTextureARB and names beginning with the 15
    // characters of glMultiTexCoord. With FAIL_NO_MULTITEXTURE set these come back null, as from a
    // GL without the extension.
    const bool multitexture = std::strstr(name, "ActiveTextureARB") != nullptr ||
                              std::strncmp(name, "glMultiTexCoord", 15) == 0;
    if (multitexture && (headless_state.failures & headless::FAIL_NO_MULTITEXTURE) != 0) {
        return nullptr;
    }
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

}  // namespace

namespace detail {

const VideoBackend headless_video = {
    .name = "headless",
    .start = start,
    .stop = stop,
    .allows = allows,
    .create_window = create_window,
    .destroy_window = destroy_window,
    .focus = focus,
    .hide_cursor = hide_cursor,
    .pump = pump,
    .wait = wait,
    .show_message_box = show_message_box,
    .time_ms = time_now,
    .choose_pixel_format = choose_pixel_format,
    .set_pixel_format = set_pixel_format,
    .create_context = create_context,
    .make_current = make_current,
    .delete_context = delete_context,
    .swap = swap,
    .proc_address = proc_address,
};

bool headless_refuses(Operation operation) {
    return refused(operation);
}

}  // namespace detail

namespace headless {

// The new state clears failures, hooks, clock, counts and recorded boxes, and goes back to the
// virtual clock. Signal handlers installed by use_real_clock stay in place.
void reset() {
    init(Backend::headless, Backend::headless);
    headless_state = HeadlessState{};
    detail::reset_headless_audio();
}

void set_failures(uint32_t failures) {
    headless_state.failures = failures;
}

void set_clock(uint32_t ms) {
    headless_state.clock_ms = ms;
}
// Unsigned addition wraps as the system clock does: 4294967290 advanced by 10 becomes 4.
void advance_clock(uint32_t ms) {
    headless_state.clock_ms += ms;
}

// Lasts until reset. The handlers replace the default action, so Ctrl-C no longer ends the process
// itself; the program must keep pumping to notice it.
void use_real_clock() {
    headless_state.real_clock = true;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
}

void send_input(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    post_message(detail::main_window(), message, wparam, lparam);
}

void set_swap_hook(std::function<void()> hook) {
    headless_state.swap_hook = std::move(hook);
}
void set_message_box_hook(std::function<void()> hook) {
    headless_state.box_hook = std::move(hook);
}
int swap_count() {
    return headless_state.swaps;
}

WindowMode last_window_mode() {
    return headless_state.last_window_mode;
}

// A reference to the live list: another message box may move its elements, and reset empties it,
// so copy what must be kept.
const std::vector<MessageBoxRecord>& message_boxes() {
    return headless_state.boxes;
}

}  // namespace headless

}  // namespace vorlune::platform

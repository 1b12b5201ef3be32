// The SDL2 video backend: a borderless window covering the desktop (its video mode is never
// changed) or, asked for, a resizable window of the canvas's size, a compatibility GL context, and
// a canvas framebuffer of the window's asked-for size (640 x 480) that stands in for the back
// buffer. The scenes draw into the canvas exactly as into a 640 x 480 back buffer (viewport, clears
// and glCopyTexImage2D included); each swap scales it onto the screen with its aspect kept.
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/common/backend.h"

namespace vorlune::platform {

namespace {

// Shows a fixed-size picture on a window of another size. create_context builds a canvas
// framebuffer inside each GL context, make_current binds it where the scenes expect the back
// buffer, and swap copies it to the real back buffer and binds it again. Handles are pointers to
// records in one global state, and a null SDL pointer in a record marks it as destroyed. A window
// needs set_pixel_format before create_context, because the canvas takes its depth size from
// there. Input goes the other way: pump turns SDL events into messages for the window they belong
// to.
struct CanvasFunctions {
    PFNGLGENFRAMEBUFFERSPROC gen_framebuffers;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer;
    PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers;
    PFNGLGENRENDERBUFFERSPROC gen_renderbuffers;
    PFNGLBINDRENDERBUFFERPROC bind_renderbuffer;
    PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers;
    PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status;
    PFNGLBLITFRAMEBUFFERPROC blit_framebuffer;
};

// The canvas objects belong to the GL context and go with it; a null gl marks the record as
// deleted. Width and height are the canvas's and stay fixed, whatever size the window takes.
struct SdlContext {
    SDL_GLContext gl;
    CanvasFunctions fn;
    GLuint framebuffer;
    GLuint color;
    GLuint depth;
    int width;
    int height;
    // Set by the first make_current, so that later ones leave the scenes' viewport alone.
    bool was_current;
};

// Width and height are the asked-for canvas size, not the size on the screen.
struct SdlWindow {
    SDL_Window* window;
    int width;
    int height;
    int depth_bits;
    bool format_set;
    // Not owned. swap finds the canvas through it, so destroy_window and delete_context must clear
    // it.
    SdlContext* current;  // the context last made current on this window
};

// Records are held by pointer so that handles stay valid as the vectors grow, and they are kept
// after destruction until stop.
struct SdlState {
    std::vector<std::unique_ptr<SdlWindow>> windows;
    std::vector<std::unique_ptr<SdlContext>> contexts;
    // Set when a window's close was posted, so that the SDL_QUIT that follows does not post a
    // second one.
    bool close_posted = false;
};

SdlState sdl;

template <typename T>
bool load(T* slot, const char* name) {
    *slot = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
    return *slot != nullptr;
}

// Stops at the first missing name and returns false; create_context then gives up, so a context
// handed out has all of these functions.
bool load_canvas_functions(CanvasFunctions* fn) {
    return load(&fn->gen_framebuffers, "glGenFramebuffers") &&
           load(&fn->bind_framebuffer, "glBindFramebuffer") &&
           load(&fn->delete_framebuffers, "glDeleteFramebuffers") &&
           load(&fn->gen_renderbuffers, "glGenRenderbuffers") &&
           load(&fn->bind_renderbuffer, "glBindRenderbuffer") &&
           load(&fn->delete_renderbuffers, "glDeleteRenderbuffers") &&
           load(&fn->renderbuffer_storage, "glRenderbufferStorage") &&
           load(&fn->framebuffer_renderbuffer, "glFramebufferRenderbuffer") &&
           load(&fn->check_framebuffer_status, "glCheckFramebufferStatus") &&
           load(&fn->blit_framebuffer, "glBlitFramebuffer");
}

SdlWindow* as_window(void* os_window) {
    return static_cast<SdlWindow*>(os_window);
}

// SDL falls back to drivers that show nothing (offscreen, dummy); those are no display here,
// since the headless backend does that job with its own guarantees.
bool shows_pictures(const char* driver) {
    return driver != nullptr && SDL_strcasecmp(driver, "offscreen") != 0 &&
           SDL_strcasecmp(driver, "dummy") != 0 && SDL_strcasecmp(driver, "evdev") != 0;
}

int start(std::string* error) {
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // Only drivers with a chance of a screen; probing Wayland without a compositor is noisy.
    // A user's own SDL_VIDEODRIVER still wins over this hint.
    std::string drivers;
    // SDL tries the comma-separated names in order: with both variables set the list is
    // "x11,wayland,KMSDRM", with neither just "KMSDRM".
    if (SDL_getenv("DISPLAY") != nullptr) drivers += "x11,";
    if (SDL_getenv("WAYLAND_DISPLAY") != nullptr) drivers += "wayland,";
    drivers += "KMSDRM";
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        *error = SDL_GetError();
        return 0;
    }
    // The driver is known only after SDL has started, so a successful start may still have to be
    // undone here. The error text is built before the quit, while a current driver still exists to
    // be named.
    if (!shows_pictures(SDL_GetCurrentVideoDriver())) {
        *error = std::string("SDL found only its \"") + SDL_GetCurrentVideoDriver() + "\" driver";
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return 0;
    }
    return 1;
}

// Windows go before the video subsystem they belong to. Replacing the state frees every record, so
// no handle may be used afterwards.
void stop() {
    for (auto& window : sdl.windows) {
        if (window->window != nullptr) SDL_DestroyWindow(window->window);
    }
    sdl = SdlState{};
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

// Scripted failures belong to the headless backend; nothing is refused here.
int allows(detail::Operation) {
    return 1;
}

void* create_window(const char* title, int x, int y, int width, int height, WindowMode mode) {
    // SDL reads these attributes when it creates the window and again for the context, so they are
    // set first. The reset removes whatever an earlier window left behind.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    // Depth of the window's own back buffer. The scenes' depth test uses the canvas's
    // renderbuffer, whose size comes from the pixel format.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    if (mode == WindowMode::windowed) {
        // The canvas's own size to start with; each swap fits the canvas to whatever size the
        // user gives the window.
        SDL_Window* window =
            SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                             SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
        if (window == nullptr) return nullptr;
        // The 16 is a starting depth_bits, replaced by set_pixel_format, which must run before a
        // context can be made.
        sdl.windows.push_back(
            std::make_unique<SdlWindow>(SdlWindow{window, width, height, 16, false, nullptr}));
        return sdl.windows.back().get();
    }
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP |
                   SDL_WINDOW_SHOWN;
    // Made at the desktop's size from the start: without a window manager nothing would grow
    // the window, while SDL would still report the desktop's size as its own. The asked-for
    // position and size are the canvas's; the window only shows it.
    (void)x;
    (void)y;
    // Starts with the asked-for size, which remains in use if SDL cannot report the display's
    // bounds.
    SDL_Rect desktop{0, 0, width, height};
    SDL_GetDisplayBounds(0, &desktop);
    SDL_Window* window = SDL_CreateWindow(title, desktop.x, desktop.y, desktop.w, desktop.h, flags);
    if (window == nullptr) return nullptr;
    sdl.windows.push_back(
        std::make_unique<SdlWindow>(SdlWindow{window, width, height, 16, false, nullptr}));
    return sdl.windows.back().get();
}

// The record stays so that later calls on the handle find a null window and fail. Contexts are not
// deleted here; each needs its own delete_context.
void destroy_window(void* os_window) {
    SdlWindow* window = as_window(os_window);
    if (window->window == nullptr) return;
    SDL_DestroyWindow(window->window);
    window->window = nullptr;
    window->current = nullptr;
}

void focus(void* os_window) {
    SdlWindow* window = as_window(os_window);
    if (window->window != nullptr) SDL_RaiseWindow(window->window);
}

void hide_cursor() {
    SDL_ShowCursor(SDL_DISABLE);
}

// SDL's letter codes are lower-case ASCII, so 'q' gives 'A' + 16 = 0x51, the code of 'Q'. Digits
// already match, and function keys count up from KEY_F1: F5 gives 0x70 + 4 = 0x74.
uint32_t virtual_key(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return static_cast<uint32_t>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return static_cast<uint32_t>(key);
    if (key >= SDLK_F1 && key <= SDLK_F12) return KEY_F1 + static_cast<uint32_t>(key - SDLK_F1);
    switch (key) {
        case SDLK_BACKSPACE:
            return KEY_BACK;
        case SDLK_TAB:
            return KEY_TAB;
        case SDLK_RETURN:
            return KEY_RETURN;
        case SDLK_ESCAPE:
            return KEY_ESCAPE;
        case SDLK_SPACE:
            return KEY_SPACE;
        case SDLK_LEFT:
            return KEY_LEFT;
        case SDLK_UP:
            return KEY_UP;
        case SDLK_RIGHT:
            return KEY_RIGHT;
        case SDLK_DOWN:
            return KEY_DOWN;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return KEY_SHIFT;
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return KEY_CONTROL;
        case SDLK_LALT:
        case SDLK_RALT:
            return KEY_MENU;
        // Keys not listed, the keypad's Enter among them, still produce a message, so a program
        // that reacts to any key sees them.
        default:
            return KEY_OTHER;
    }
}

Window* target(Uint32 window_id) {
    SDL_Window* sdl_window = SDL_GetWindowFromID(window_id);
    for (auto& window : sdl.windows) {
        // The null test matters: SDL returns null for an unknown id, which would otherwise match a
        // destroyed window's record. Events without a match go to the main window.
        if (window->window != nullptr && window->window == sdl_window) {
            return detail::window_for_os(window.get());
        }
    }
    return detail::main_window();
}

void post_key(const SDL_KeyboardEvent& key, bool down) {
    uint32_t code = virtual_key(key.keysym.sym);
    // Keys held with Alt, Alt itself and F10 are system keys, which do not end the show.
    bool system = (key.keysym.mod & KMOD_ALT) != 0 || code == KEY_MENU || code == KEY_F10;
    // Alt is also tested by its own code, because the modifier may already be clear when Alt
    // itself is released. The repeat field travels as lparam: nonzero for auto-repeat, 0 for a
    // first press.
    uint32_t message =
        down ? (system ? MSG_SYS_KEY_DOWN : MSG_KEY_DOWN) : (system ? MSG_SYS_KEY_UP : MSG_KEY_UP);
    post_message(target(key.windowID), message, code, key.repeat);
}

// Empties SDL's event queue into the message queue in order. Nothing is handled here; the window
// procedure sees each message when it is dispatched.
void pump() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_KEYDOWN:
                post_key(event.key, true);
                break;
            case SDL_KEYUP:
                post_key(event.key, false);
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    post_message(target(event.window.windowID), MSG_CLOSE, 0, 0);
                    sdl.close_posted = true;
                } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    // Width in the low 16 bits, height above: 800 x 600 is sent as 800 + 600 *
                    // 65536 = 39322400.
                    post_message(target(event.window.windowID), MSG_SIZE, 0,
                                 event.window.data1 | (event.window.data2 << 16));
                }
                break;
            case SDL_QUIT:
                // Follows the close of the last window; alone it is a signal (Ctrl-C).
                if (!sdl.close_posted) post_message(detail::main_window(), MSG_CLOSE, 0, 0);
                // Cleared after each SDL_QUIT, so a later signal on its own is posted again.
                sdl.close_posted = false;
                break;
            case SDL_MOUSEMOTION:
                // Positions are in the window's coordinates and are not converted to the canvas's.
                post_message(target(event.motion.windowID), MSG_MOUSE_MOVE, 0,
                             event.motion.x | (event.motion.y << 16));
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                post_message(
                    target(event.button.windowID),
                    event.type == SDL_MOUSEBUTTONDOWN ? MSG_MOUSE_BUTTON_DOWN : MSG_MOUSE_BUTTON_UP,
                    event.button.button, event.button.x | (event.button.y << 16));
                break;
            default:
                break;
        }
    }
}

int wait() {
    // The null pointer leaves the event in SDL's queue for the next pump. The 100 ms limit hands
    // control back even without input, so a return of 1 does not promise that a message has
    // arrived.
    SDL_WaitEventTimeout(nullptr, 100);
    return 1;
}

void show_message_box(void* os_owner, const char* text, const char* caption, uint32_t flags) {
    // An owner whose window is already destroyed gives null, and the box then opens without a
    // parent.
    SDL_Window* owner = os_owner != nullptr ? as_window(os_owner)->window : nullptr;
    Uint32 kind =
        (flags & MESSAGE_BOX_ICON_ERROR) != 0 ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    SDL_ShowSimpleMessageBox(kind, caption, text, owner);
}

uint32_t time_now() {
    return SDL_GetTicks();
}

// Format 1 is the single format number here and stands for any descriptor that passes. The limit
// of 32 depth bits is the largest size depth_format provides.
int choose_pixel_format(void*, const PixelFormatDescriptor* descriptor) {
    bool usable = descriptor->pixel_type == PIXEL_TYPE_RGBA &&
                  (descriptor->flags & PIXEL_FORMAT_SUPPORT_OPENGL) != 0 &&
                  descriptor->color_bits == 32 && descriptor->depth_bits <= 32;
    return usable ? 1 : 0;
}

// Touches no GL; it stores the depth size for create_context. The format can be set once per
// window, so a second call returns 0.
int set_pixel_format(void* os_window, int format, const PixelFormatDescriptor* descriptor) {
    SdlWindow* window = as_window(os_window);
    if (format != 1 || window->format_set || descriptor == nullptr) return 0;
    window->depth_bits = descriptor->depth_bits;
    window->format_set = true;
    return 1;
}

// Rounds up to the next size on offer: 16 or fewer bits give 16, 17 to 24 give 24, and more give
// 32.
GLenum depth_format(int bits) {
    if (bits <= 16) return GL_DEPTH_COMPONENT16;
    if (bits <= 24) return GL_DEPTH_COMPONENT24;
    return GL_DEPTH_COMPONENT32;
}

void* create_context(void* os_window) {
    SdlWindow* window = as_window(os_window);
    if (window->window == nullptr || !window->format_set) return nullptr;
    // SDL also makes the new context current, which the function lookups and canvas calls below
    // depend on.
    SDL_GLContext gl = SDL_GL_CreateContext(window->window);
    if (gl == nullptr) return nullptr;
    // Starts zeroed, so was_current is false and the canvas names are 0 until they are generated.
    auto context = std::make_unique<SdlContext>();
    context->gl = gl;
    context->width = window->width;
    context->height = window->height;
    CanvasFunctions& fn = context->fn;
    bool ok = load_canvas_functions(&fn);
    if (ok) {
        fn.gen_framebuffers(1, &context->framebuffer);
        fn.gen_renderbuffers(1, &context->color);
        fn.gen_renderbuffers(1, &context->depth);
        fn.bind_renderbuffer(GL_RENDERBUFFER, context->color);
        fn.renderbuffer_storage(GL_RENDERBUFFER, GL_RGBA8, context->width, context->height);
        fn.bind_renderbuffer(GL_RENDERBUFFER, context->depth);
        fn.renderbuffer_storage(GL_RENDERBUFFER, depth_format(window->depth_bits), context->width,
                                context->height);
        fn.bind_renderbuffer(GL_RENDERBUFFER, 0);
        fn.bind_framebuffer(GL_FRAMEBUFFER, context->framebuffer);
        fn.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                    context->color);
        fn.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                    context->depth);
        // The one check on the canvas: a renderbuffer that got no storage or an unsupported
        // combination shows up here as an incomplete framebuffer.
        ok = fn.check_framebuffer_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        fn.bind_framebuffer(GL_FRAMEBUFFER, 0);
    }
    // Like its Win32 counterpart, a new context is not current until make_current.
    SDL_GL_MakeCurrent(window->window, nullptr);
    if (!ok) {
        // Deleting the context frees the canvas objects made in it, so they need no calls of their
        // own.
        SDL_GL_DeleteContext(gl);
        return nullptr;
    }
    sdl.contexts.push_back(std::move(context));
    return sdl.contexts.back().get();
}

int make_current(void* os_window, void* os_context) {
    SdlWindow* window = as_window(os_window);
    auto* context = static_cast<SdlContext*>(os_context);
    if (window->window == nullptr || context->gl == nullptr) return 0;
    if (SDL_GL_MakeCurrent(window->window, context->gl) != 0) return 0;
    window->current = context;
    // Done on each call, so drawing lands in the canvas. Code that binds framebuffer 0 itself
    // would draw to the window's back buffer, which swap clears.
    context->fn.bind_framebuffer(GL_FRAMEBUFFER, context->framebuffer);
    // The context was first current in create_context, so GL's initial viewport is the window's
    // size and has to be replaced once. Later calls keep what the scenes have set.
    if (!context->was_current) {
        // The first make-current sets the viewport to the surface, here the canvas.
        glViewport(0, 0, context->width, context->height);
        context->was_current = true;
    }
    return 1;
}

void delete_context(void* os_context) {
    auto* context = static_cast<SdlContext*>(os_context);
    if (context->gl == nullptr) return;
    // Without this, swap would follow a window's pointer to a deleted context.
    for (auto& window : sdl.windows) {
        if (window->current == context) window->current = nullptr;
    }
    SDL_GL_DeleteContext(context->gl);
    context->gl = nullptr;
}

// Scales the canvas onto the window with black bars, leaving every state the scenes can see
// as it was.
int swap(void* os_window) {
    SdlWindow* window = as_window(os_window);
    if (window->window == nullptr) return 0;
    SdlContext* context = window->current;
    // With no usable canvas the window's own back buffer is shown as it is, and the call still
    // succeeds.
    if (context == nullptr || context->gl == nullptr) {
        SDL_GL_SwapWindow(window->window);
        return 1;
    }
    int screen_w = 0;
    int screen_h = 0;
    // Asked on each swap, because the user may have resized the window. The size is in pixels,
    // which can differ from the window's size on dense displays.
    SDL_GL_GetDrawableSize(window->window, &screen_w, &screen_h);
    // The smaller ratio makes the whole picture fit. On 1920 x 1080 a 640 x 480 canvas gets min(3,
    // 2.25) = 2.25, so it is shown at 1440 x 1080 with left 240 and bottom 0.
    double scale = std::min(static_cast<double>(screen_w) / context->width,
                            static_cast<double>(screen_h) / context->height);
    int shown_w = static_cast<int>(context->width * scale + 0.5);
    int shown_h = static_cast<int>(context->height * scale + 0.5);
    int left = (screen_w - shown_w) / 2;
    int bottom = (screen_h - shown_h) / 2;

    // The steps below change this state, so it is read first and put back at the end. A scissor
    // box left on would cut both the clear and the blit, and a colour mask would limit the clear.
    GLfloat clear[4];
    GLboolean mask[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    const CanvasFunctions& fn = context->fn;
    fn.bind_framebuffer(GL_READ_FRAMEBUFFER, context->framebuffer);
    fn.bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glClearColor(0, 0, 0, 1);
    // Clears the whole back buffer, since its content after a swap is undefined and the blit does
    // not cover the bars.
    glClear(GL_COLOR_BUFFER_BIT);
    fn.blit_framebuffer(0, 0, context->width, context->height, left, bottom, left + shown_w,
                        bottom + shown_h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    SDL_GL_SwapWindow(window->window);
    // GL_FRAMEBUFFER binds the canvas for reading as well as drawing, so a glCopyTexImage2D in the
    // next frame copies from the canvas.
    fn.bind_framebuffer(GL_FRAMEBUFFER, context->framebuffer);

    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    return 1;
}

void* proc_address(const char* name) {
    return SDL_GL_GetProcAddress(name);
}

}  // namespace

namespace detail {

const VideoBackend sdl_video = {
    .name = "sdl",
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

}  // namespace detail

}  // namespace vorlune::platform

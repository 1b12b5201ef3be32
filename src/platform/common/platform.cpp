// Window classes, windows, the message queue, timers and dispatch: the Win32 semantics the
// shell relies on, kept once for both backends. All of it runs on the program's one thread.
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/backend.h"
#include "platform/platform.h"

namespace vorlune::platform {

struct AppInstance {
    int unused;
};

struct DeviceContext {
    Window* window;
};

// Held by unique_ptr in state.windows, so its address and that of the `dc` inside it stay put
// while the vector grows. After destruction the object remains with `alive` false, which is what
// the calls below test.
struct Window {
    bool alive;
    bool destroying;  // inside its own MSG_DESTROY
    WindowProc proc;
    void* os;
    int width;
    int height;
    DeviceContext dc;
};

// Outlives the backend's context so that a second delete_context, or a make_current after
// deletion, can be recognised and refused.
struct GlContext {
    void* os;
    bool deleted;
};

namespace {

struct RegisteredClass {
    std::string name;
    WindowProc proc;
};

struct Timer {
    Window* window;
    uint32_t id;
    uint32_t period_ms;
    uint32_t due_ms;
};

struct PlatformState {
    const detail::VideoBackend* video = nullptr;
    const detail::AudioBackend* audio = nullptr;
    std::string init_error;
    AppInstance instance{};
    std::vector<RegisteredClass> classes;
    // Handles stay valid until shutdown, so calls on a destroyed window fail cleanly.
    std::vector<std::unique_ptr<Window>> windows;
    std::vector<std::unique_ptr<GlContext>> contexts;
    std::deque<Message> queue;
    std::vector<Timer> timers;
    WindowMode window_mode = WindowMode::cover_desktop;
};

PlatformState state;

// A range of 0 to 0 means no filter, as in Win32.
bool in_range(uint32_t message, uint32_t first, uint32_t last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

bool matches(const Message& msg, Window* window, uint32_t first, uint32_t last) {
    // A window filter still lets through messages posted to no window (MSG_QUIT), as in Win32.
    return (window == nullptr || msg.window == window || msg.window == nullptr) &&
           in_range(msg.message, first, last);
}

// The signed difference keeps the order right when the 32-bit clock wraps, as long as the two
// times are less than 2^31 ms apart. With when = 0xFFFFFFF0 and now = 10 the difference is 26, so
// the timer is due; a plain now >= when would say no.
bool due(uint32_t now, uint32_t when) {
    return static_cast<int32_t>(now - when) >= 0;
}

// The next message that would be taken: queued ones first, then a due timer.
int find_message(Message* msg, Window* window, uint32_t first, uint32_t last, bool remove) {
    // Pumping first lets input that has just arrived join the queue before it is searched.
    if (state.video != nullptr) state.video->pump();
    for (auto it = state.queue.begin(); it != state.queue.end(); ++it) {
        if (!matches(*it, window, first, last)) continue;
        *msg = *it;
        if (remove) state.queue.erase(it);
        return 1;
    }
    // Timer messages are made on demand and never queued, so they come up only when no queued
    // message passes the filter. Among due timers the one set earliest wins.
    if (!in_range(MSG_TIMER, first, last) || state.video == nullptr) return 0;
    uint32_t now = state.video->time_ms();
    for (Timer& timer : state.timers) {
        if (!timer.window->alive || (window != nullptr && timer.window != window)) continue;
        if (!due(now, timer.due_ms)) continue;
        *msg = Message{timer.window, MSG_TIMER, timer.id, 0};
        // Counts from now rather than from the old due time, so missed ticks are not made up: with
        // a 30 ms period, a timer due at 100 but taken at 175 is next due at 205. A peek without
        // removal leaves the timer due.
        if (remove) timer.due_ms = now + timer.period_ms;
        return 1;
    }
    return 0;
}

// Also false while no backend runs, so the calls that ask here fail before init without a check of
// their own.
bool allows(detail::Operation operation) {
    return state.video != nullptr && state.video->allows(operation);
}

}  // namespace

namespace detail {

Window* window_for_os(void* os_window) {
    for (auto& window : state.windows) {
        // A dead window keeps its old `os` pointer, which a newer OS window may reuse, so `alive`
        // has to be tested too.
        if (window->alive && window->os == os_window) return window.get();
    }
    return nullptr;
}

Window* main_window() {
    for (auto& window : state.windows) {
        if (window->alive) return window.get();
    }
    return nullptr;
}

void* os_window_of(Window* window) {
    return window != nullptr ? window->os : nullptr;
}

}  // namespace detail

int init(Backend video, Backend audio) {
    // A repeated init starts from nothing: windows, classes, timers and a chosen window mode from
    // the previous run are dropped. If the new backend then fails to start, state.video stays null
    // and the platform counts as not running.
    shutdown();
    const detail::VideoBackend* chosen =
        video == Backend::sdl ? &detail::sdl_video : &detail::headless_video;
    std::string error;
    if (!chosen->start(&error)) {
        state.init_error = error.empty() ? std::string(chosen->name) + " could not start" : error;
        return 0;
    }
    state.video = chosen;
    state.audio = audio == Backend::sdl ? &detail::sdl_audio : &detail::headless_audio;
    state.init_error.clear();
    return 1;
}

void shutdown() {
    if (state.video == nullptr) return;
    // Audio goes first because it finds its backend through state.audio, which the reset below
    // clears. Contexts are deleted while their windows still exist, and the backend stops last.
    // Window procedures get no MSG_DESTROY on this path.
    detail::audio_shutdown();
    for (auto& context : state.contexts) {
        if (!context->deleted) state.video->delete_context(context->os);
    }
    for (auto& window : state.windows) {
        if (window->alive) state.video->destroy_window(window->os);
    }
    state.video->stop();
    // The reset would wipe the error text, so it is carried across.
    std::string error = state.init_error;
    state = PlatformState{};
    state.init_error = error;
}

// The pointer is into the stored string and holds only until the next init or shutdown.
const char* init_error() {
    return state.init_error.c_str();
}

namespace detail {
const AudioBackend* active_audio() {
    return state.audio;
}
}  // namespace detail

AppInstance* app_instance() {
    return &state.instance;
}

int register_window_class(const WindowClass* window_class) {
    if (window_class == nullptr || window_class->proc == nullptr ||
        window_class->class_name == nullptr || !allows(detail::Operation::register_class)) {
        return 0;
    }
    // Names are kept unique, so create_window's search can match at most one class.
    for (const RegisteredClass& known : state.classes) {
        if (known.name == window_class->class_name) return 0;
    }
    state.classes.push_back({window_class->class_name, window_class->proc});
    return 1;
}

int change_display_settings(const DisplayMode* mode) {
    if (state.video == nullptr || mode == nullptr) return DISPLAY_CHANGE_FAILED;
    // Nothing is switched here: 640 x 480 at 32 bits is the one mode accepted, and the backend
    // only says whether the change succeeds.
    if (mode->width != 640 || mode->height != 480 || mode->bits_per_pixel != 32) {
        return DISPLAY_CHANGE_BAD_MODE;
    }
    return allows(detail::Operation::change_display) ? DISPLAY_CHANGE_SUCCESSFUL
                                                     : DISPLAY_CHANGE_FAILED;
}

void set_window_mode(WindowMode mode) {
    // Read when a window is created, so it does not affect windows that already exist.
    state.window_mode = mode;
}

Window* create_window(const char* class_name, const char* title, int x, int y, int width,
                      int height, AppInstance* /*instance*/) {
    if (state.video == nullptr || class_name == nullptr) return nullptr;
    const RegisteredClass* window_class = nullptr;
    for (const RegisteredClass& known : state.classes) {
        if (known.name == class_name) window_class = &known;
    }
    if (window_class == nullptr || !allows(detail::Operation::create_window)) return nullptr;
    void* os = state.video->create_window(title != nullptr ? title : "", x, y, width, height,
                                          state.window_mode);
    if (os == nullptr) return nullptr;

    auto owned = std::make_unique<Window>();
    Window* window = owned.get();
    *window = Window{true, false, window_class->proc, os, width, height, {nullptr}};
    window->dc.window = window;
    // The window is listed before its procedure runs, so a MSG_CREATE handler can already use it
    // for calls such as get_dc or set_timer, and window_for_os can find it.
    state.windows.push_back(std::move(owned));

    window->proc(window, MSG_CREATE, 0, 0);
    // The handler may have destroyed the window; the object still exists, so reading `alive` is
    // valid, but the caller gets null.
    if (!window->alive) return nullptr;
    // Width sits in the low 16 bits and height above them: 640 x 480 gives 31457280 + 640 =
    // 31457920.
    window->proc(window, MSG_SIZE, 0, static_cast<intptr_t>(width | (height << 16)));
    return window->alive ? window : nullptr;
}

int destroy_window(Window* window) {
    if (window == nullptr || !window->alive || window->destroying) return 0;
    // Stops a destroy_window call from inside the MSG_DESTROY handler from recursing. `alive`
    // stays true until the handler returns, so it can still use the device context and delete its
    // GL context.
    window->destroying = true;
    window->proc(window, MSG_DESTROY, 0, 0);
    window->alive = false;
    state.video->destroy_window(window->os);
    // Messages and timers of a dead window are never delivered.
    std::erase_if(state.queue, [window](const Message& msg) { return msg.window == window; });
    // Runs after the handler, so it also catches timers set during MSG_DESTROY. A MSG_QUIT posted
    // there survives the queue purge because it belongs to no window.
    std::erase_if(state.timers, [window](const Timer& timer) { return timer.window == window; });
    return 1;
}

int set_focus(Window* window) {
    if (window == nullptr || !window->alive) return 0;
    state.video->focus(window->os);
    return 1;
}

void set_cursor(Cursor* cursor) {
    if (cursor == nullptr && state.video != nullptr) state.video->hide_cursor();
}

intptr_t def_window_proc(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    (void)lparam;
    // Alt+F4 goes straight to the window's own procedure as MSG_CLOSE, without passing through the
    // queue. A MSG_CLOSE handed back here just returns 0; destroying the window is left to that
    // procedure.
    if (message == MSG_SYS_KEY_DOWN && wparam == KEY_F4 && window != nullptr && window->alive) {
        return window->proc(window, MSG_CLOSE, 0, 0);
    }
    return 0;
}

int post_message(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // A null window is accepted and makes a message that passes every window filter, though
    // dispatch_message delivers it to nobody.
    if (window != nullptr && !window->alive) return 0;
    state.queue.push_back(Message{window, message, wparam, lparam});
    return 1;
}

void post_quit_message(int exit_code) {
    // Joins the end of the queue, so messages posted earlier are handled first.
    state.queue.push_back(Message{nullptr, MSG_QUIT, static_cast<uintptr_t>(exit_code), 0});
}

int peek_message(Message* msg, Window* window, uint32_t first, uint32_t last, uint32_t remove) {
    if (msg == nullptr) return 0;
    return find_message(msg, window, first, last, remove == PEEK_REMOVE);
}

int get_message(Message* msg, Window* window, uint32_t first, uint32_t last) {
    if (msg == nullptr) return -1;
    // Waits only when nothing matches, then searches again, since a wake-up does not promise a
    // matching message. The result is 0 for MSG_QUIT and -1 when nothing can arrive, so a loop has
    // to test for a value above 0.
    while (!find_message(msg, window, first, last, true)) {
        if (state.video == nullptr || !state.video->wait()) return -1;
    }
    return msg->message == MSG_QUIT ? 0 : 1;
}

int translate_message(const Message* msg) {
    (void)msg;
    return 0;
}

intptr_t dispatch_message(const Message* msg) {
    // The window can die between taking a message and dispatching it; its procedure must not run
    // then.
    if (msg == nullptr || msg->window == nullptr || !msg->window->alive) return 0;
    return msg->window->proc(msg->window, msg->message, msg->wparam, msg->lparam);
}

int set_timer(Window* window, uint32_t id, uint32_t period_ms) {
    if (window == nullptr || !window->alive || state.video == nullptr) return 0;
    uint32_t now = state.video->time_ms();
    // Setting an id the window already uses restarts that timer with the new period instead of
    // adding a second one.
    for (Timer& timer : state.timers) {
        if (timer.window == window && timer.id == id) {
            timer.period_ms = period_ms;
            timer.due_ms = now + period_ms;
            return 1;
        }
    }
    state.timers.push_back(Timer{window, id, period_ms, now + period_ms});
    return 1;
}

int message_box(Window* owner, const char* text, const char* caption, uint32_t flags) {
    const char* shown_text = text != nullptr ? text : "";
    const char* shown_caption = caption != nullptr ? caption : "";
    // Printed as well as shown, so the text gets out even when no backend is running, for instance
    // after a failed init.
    std::fprintf(stderr, "%s: %s\n", shown_caption, shown_text);
    std::fflush(stderr);
    if (state.video != nullptr) {
        void* os_owner = owner != nullptr && owner->alive ? owner->os : nullptr;
        state.video->show_message_box(os_owner, shown_text, shown_caption, flags);
    }
    return 1;
}

uint32_t time_ms() {
    return state.video != nullptr ? state.video->time_ms() : 0;
}

DeviceContext* get_dc(Window* window) {
    if (window == nullptr || !window->alive) return nullptr;
    return &window->dc;
}

namespace {
// Shared gate of the drawing calls: a device context lives inside its Window, so it can still be
// asked after the window is destroyed and then yields null.
void* live_os_window(DeviceContext* dc) {
    if (dc == nullptr || dc->window == nullptr || !dc->window->alive) return nullptr;
    return dc->window->os;
}
}  // namespace

int choose_pixel_format(DeviceContext* dc, const PixelFormatDescriptor* descriptor) {
    void* os = live_os_window(dc);
    if (os == nullptr || descriptor == nullptr || !allows(detail::Operation::choose_pixel_format)) {
        return 0;
    }
    return state.video->choose_pixel_format(os, descriptor);
}

int set_pixel_format(DeviceContext* dc, int format, const PixelFormatDescriptor* descriptor) {
    void* os = live_os_window(dc);
    // Format 0 is choose_pixel_format's failure result, so passing it on unchecked fails here too.
    if (os == nullptr || format <= 0 || !allows(detail::Operation::set_pixel_format)) return 0;
    return state.video->set_pixel_format(os, format, descriptor);
}

GlContext* create_context(DeviceContext* dc) {
    void* os = live_os_window(dc);
    if (os == nullptr || !allows(detail::Operation::create_context)) return nullptr;
    void* os_context = state.video->create_context(os);
    if (os_context == nullptr) return nullptr;
    state.contexts.push_back(std::make_unique<GlContext>(GlContext{os_context, false}));
    return state.contexts.back().get();
}

int make_current(DeviceContext* dc, GlContext* context) {
    void* os = live_os_window(dc);
    // A null context is refused, so this call cannot be used to release the current one.
    if (os == nullptr || context == nullptr || context->deleted ||
        !allows(detail::Operation::make_current)) {
        return 0;
    }
    return state.video->make_current(os, context->os);
}

int delete_context(GlContext* context) {
    if (context == nullptr || context->deleted || state.video == nullptr) return 0;
    state.video->delete_context(context->os);
    // The mark also keeps shutdown from deleting the same backend context twice.
    context->deleted = true;
    return 1;
}

int swap_buffers(DeviceContext* dc) {
    void* os = live_os_window(dc);
    if (os == nullptr) return 0;
    return state.video->swap(os);
}

void* get_proc_address(const char* name) {
    if (state.video == nullptr || name == nullptr) return nullptr;
    return state.video->proc_address(name);
}

}  // namespace vorlune::platform

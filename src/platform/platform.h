// The platform layer: everything the demo needs from the operating system, and nothing more.
//
// The shell is a Win32-style program: a registered window class whose procedure receives
// messages, a full-screen display change, a message queue drained one message per frame, a
// millisecond clock, a GL context made from a pixel format, message boxes, and a small streaming
// audio library. This header gives it exactly those semantics on top of two backends:
//
//   sdl/       SDL2 window and GL context, SDL audio output. The display change is a promise:
//              the scenes draw into a 640 x 480 canvas (a framebuffer object standing in for the
//              window's back buffer) that each swap scales onto the screen with black bars.
//   headless/  an offscreen Mesa context of exactly 640 x 480 RGBA8 with 16 depth bits, a
//              virtual clock, scripted input and failures, and a record of message boxes and
//              audio calls (see headless/headless.h). Every test runs here.
//
// Use: platform::init(video, audio) once, then the calls below from the one program thread.
// Nothing outside src/platform includes SDL, EGL or mpg123 headers.
#pragma once

#include <cstdint>
#include <vector>

namespace vorlune::platform {

// ---------------------------------------------------------------------------------------------
// Backends

enum class Backend { sdl, headless };

// Picks the backends for display/input/clock/GL and for audio. Returns 1, or 0 when the video
// backend cannot start (for sdl: no display); the caller may then try another. May be called
// again after shutdown().
int init(Backend video, Backend audio);
// Releases every window, context, stream and the backends themselves.
void shutdown();
// A line saying why the last init() failed, for the user.
const char* init_error();

// ---------------------------------------------------------------------------------------------
// Windows and messages

struct AppInstance;  // the program instance handed to the window class and the window
struct Window;       // opaque; stays a valid handle after destruction (calls on it then fail)

AppInstance* app_instance();

enum : uint32_t {
    MSG_NULL = 0,
    MSG_CREATE,    // sent inside create_window, before it returns
    MSG_DESTROY,   // sent inside destroy_window
    MSG_SIZE,      // lparam: width | height << 16
    MSG_CLOSE,     // the user or window manager asks the window to close
    MSG_QUIT,      // posted by post_quit_message; wparam: the exit code
    MSG_KEY_DOWN,  // wparam: virtual key; first press and auto-repeat
    MSG_KEY_UP,
    MSG_SYS_KEY_DOWN,  // a key pressed with Alt held, Alt itself, or F10
    MSG_SYS_KEY_UP,
    MSG_TIMER,              // wparam: timer id; generated only when the queue is otherwise empty
    MSG_MOUSE_MOVE,         // lparam: x | y << 16
    MSG_MOUSE_BUTTON_DOWN,  // wparam: button number
    MSG_MOUSE_BUTTON_UP,
};

// Virtual key codes, in the Win32 numbering; letters and digits are their ASCII upper case.
enum : uint32_t {
    KEY_BACK = 0x08,
    KEY_TAB = 0x09,
    KEY_RETURN = 0x0D,
    KEY_SHIFT = 0x10,
    KEY_CONTROL = 0x11,
    KEY_MENU = 0x12,  // Alt
    KEY_ESCAPE = 0x1B,
    KEY_SPACE = 0x20,
    KEY_LEFT = 0x25,
    KEY_UP = 0x26,
    KEY_RIGHT = 0x27,
    KEY_DOWN = 0x28,
    KEY_F1 = 0x70,
    KEY_F4 = 0x73,
    KEY_F10 = 0x79,
    KEY_OTHER = 0xFF,  // any key without a code of its own
};

struct Message {
    Window* window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
};

using WindowProc = intptr_t (*)(Window* window, uint32_t message, uintptr_t wparam,
                                intptr_t lparam);

struct WindowClass {
    uint32_t style;
    WindowProc proc;
    AppInstance* instance;
    int background;  // a system colour brush number; the GL picture covers it, so it is not drawn
    const char* class_name;
};

// 1 on success, 0 when the class cannot be registered (null proc or name, name taken).
int register_window_class(const WindowClass* window_class);

struct DisplayMode {
    uint32_t size;
    uint32_t bits_per_pixel;
    uint32_t width;
    uint32_t height;
    uint32_t fields;
};
enum : uint32_t {
    DISPLAY_FIELD_BITS_PER_PEL = 0x00040000,
    DISPLAY_FIELD_WIDTH = 0x00080000,
    DISPLAY_FIELD_HEIGHT = 0x00100000,
};
enum : int {
    DISPLAY_CHANGE_SUCCESSFUL = 0,
    DISPLAY_CHANGE_FAILED = -1,
    DISPLAY_CHANGE_BAD_MODE = -2,
};
// A temporary full-screen mode for this process. The desktop's real mode is never changed: the
// mode is what the scenes' canvas will be. DISPLAY_CHANGE_BAD_MODE for a mode other than
// 640 x 480 x 32.
int change_display_settings(const DisplayMode* mode);

// How the next create_window shows its picture: covering the desktop (the default), or in a
// resizable window of the asked-for size, the picture scaled into it with its aspect kept.
enum class WindowMode { cover_desktop, windowed };
void set_window_mode(WindowMode mode);

// A borderless, visible popup window of the registered class (or a framed one, see
// set_window_mode). The class's procedure receives
// MSG_CREATE (and then MSG_SIZE) before this returns; if the procedure destroys the window
// during MSG_CREATE, or the system cannot make the window, the result is null.
Window* create_window(const char* class_name, const char* title, int x, int y, int width,
                      int height, AppInstance* instance);
// Sends MSG_DESTROY to the window's procedure and removes the window. 1, or 0 for a window
// that is null or already destroyed.
int destroy_window(Window* window);
int set_focus(Window* window);
// A null cursor hides the pointer over the program's windows.
struct Cursor;
void set_cursor(Cursor* cursor);

// What a window procedure passes on for the messages it does not handle. Alt-F4 becomes
// MSG_CLOSE, as on Windows; everything else returns 0.
intptr_t def_window_proc(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

int post_message(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
void post_quit_message(int exit_code);

enum : uint32_t { PEEK_NOREMOVE = 0, PEEK_REMOVE = 1 };
// Takes in the system's pending input first. 1 when a message is waiting (copied to msg, and
// taken off the queue with PEEK_REMOVE), 0 when none. window, first and last filter as in
// Win32: null and 0, 0 mean any.
int peek_message(Message* msg, Window* window, uint32_t first, uint32_t last, uint32_t remove);
// Takes the next message off the queue. 0 when it is MSG_QUIT, 1 for any other, -1 when the
// queue is empty and nothing could arrive (the headless backend never blocks).
int get_message(Message* msg, Window* window, uint32_t first, uint32_t last);
// Produces no character messages: nothing reads them. The pump calls it as a Win32 pump does.
int translate_message(const Message* msg);
// Calls the procedure of msg->window; 0 for a message without a live window.
intptr_t dispatch_message(const Message* msg);

// Every period_ms a MSG_TIMER for (window, id) becomes due; due timers are reported, one
// message per timer however late, when the queue holds nothing else. 1, or 0 for a dead window.
int set_timer(Window* window, uint32_t id, uint32_t period_ms);

enum : uint32_t {
    MESSAGE_BOX_OK = 0x00,
    MESSAGE_BOX_ICON_ERROR = 0x10,
};
// Shows a modal box where there is a display and returns when it is closed; always writes
// "caption: text" to stderr first. Never blocks where there is no display. Returns 1.
int message_box(Window* owner, const char* text, const char* caption, uint32_t flags);

// The system's millisecond clock; wraps at 2^32.
uint32_t time_ms();

// ---------------------------------------------------------------------------------------------
// GL

struct DeviceContext;
struct GlContext;

struct PixelFormatDescriptor {
    uint16_t size;
    uint16_t version;
    uint32_t flags;
    uint8_t pixel_type;
    uint8_t color_bits;
    uint8_t alpha_bits;
    uint8_t accum_bits;
    uint8_t depth_bits;
    uint8_t stencil_bits;
    uint8_t aux_buffers;
    uint8_t layer_type;
};
enum : uint32_t {
    PIXEL_FORMAT_DRAW_TO_WINDOW = 0x04,
    PIXEL_FORMAT_SUPPORT_OPENGL = 0x20,
    PIXEL_FORMAT_DOUBLE_BUFFER = 0x01,
};
enum : uint8_t { PIXEL_TYPE_RGBA = 0, LAYER_MAIN_PLANE = 0 };

// The window's drawing surface; null for a dead window.
DeviceContext* get_dc(Window* window);
// A format number (1 or more) that satisfies the descriptor, or 0.
int choose_pixel_format(DeviceContext* dc, const PixelFormatDescriptor* descriptor);
// 1, or 0 when the format is not one choose_pixel_format gave or the surface cannot take it.
int set_pixel_format(DeviceContext* dc, int format, const PixelFormatDescriptor* descriptor);
// A compatibility-profile context for the surface's format, or null.
GlContext* create_context(DeviceContext* dc);
// 1 when the context is current on this thread, drawing into the surface; 0 otherwise.
int make_current(DeviceContext* dc, GlContext* context);
int delete_context(GlContext* context);
// Shows the finished frame. 1, or 0 for a dead surface.
int swap_buffers(DeviceContext* dc);
// An entry point of the current GL, or null.
void* get_proc_address(const char* name);

// ---------------------------------------------------------------------------------------------
// Audio: one output device and MP3 streams decoded whole at creation.

using AudioStream = uint32_t;  // 0 is no stream

// Error codes, as audio_error_code() reports them after a failed call.
enum : int {
    AUDIO_OK = 0,
    AUDIO_ERROR_NO_DEVICE = 1,        // no sound output could be opened
    AUDIO_ERROR_NOT_INITIALISED = 2,  // the call needs a successful audio_init first
    AUDIO_ERROR_ALREADY = 3,          // audio_init while already initialised
    AUDIO_ERROR_FILE_OPEN = 4,        // the file is missing or cannot be read
    AUDIO_ERROR_FILE_FORMAT = 5,      // the file holds no decodable MP3 audio
    AUDIO_ERROR_HANDLE = 6,           // no stream has that handle
    AUDIO_ERROR_MEMORY = 7,
    AUDIO_ERROR_DECODER = 8,   // the MP3 decoder could not be set up
    AUDIO_ERROR_ARGUMENT = 9,  // an argument out of range
};

// Opens the output: device -1 is the default one; frequency in Hz; flags and owner as the
// caller's library expects (kept, not used). 1, or 0 with AUDIO_ERROR_NO_DEVICE.
int audio_init(int device, uint32_t frequency, uint32_t flags, Window* owner);
// Starts (or resumes) the output. 1 or 0.
int audio_start();
// Decodes the whole MP3 file now; a handle, or 0.
AudioStream audio_stream_create_file(const char* path);
// Plays the stream from its beginning, replacing whatever played. 1 or 0.
int audio_stream_play(AudioStream stream);
// The same from `ms` milliseconds into the stream; past its end nothing is heard. 1 or 0.
int audio_stream_play_from(AudioStream stream, uint32_t ms);
// Output volume, 0 (silent) to 100. 1 or 0.
int audio_set_volume(int volume);
// Stops the output; streams keep their place. 1 or 0.
int audio_stop();
int audio_stream_free(AudioStream stream);
// Closes the output and frees every stream. 1 or 0.
int audio_free();
// The code of the last failed call, AUDIO_OK after a successful one.
int audio_error_code();

// An MP3 file decoded whole, as a stream would play it, without any output: interleaved signed
// 16-bit stereo at `rate` Hz (1 to 192000). AUDIO_OK, or an AUDIO_ERROR_ code with `samples`
// left empty. Needs no audio_init (a capture writes the sound into a movie).
int decode_mp3_pcm(const char* path, uint32_t rate, std::vector<int16_t>* samples);

}  // namespace vorlune::platform

// What a backend provides to the platform layer. The Win32-like semantics (classes, windows,
// the queue, timers, dispatch, audio handles and error codes) live once, in common/; a backend
// only does what differs per system: make and drop OS windows, turn OS input into messages,
// keep time, run GL and play PCM. Internal to src/platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vorlune::platform::detail {

// Operations a backend may refuse on purpose (the headless backend scripts failures with them).
enum class Operation {
    register_class,
    change_display,
    create_window,
    choose_pixel_format,
    set_pixel_format,
    create_context,
    make_current,
    audio_device,
};

struct VideoBackend {
    const char* name;
    int (*start)(std::string* error);
    void (*stop)();
    int (*allows)(Operation operation);

    // An OS window (opaque to the common layer) or null.
    void* (*create_window)(const char* title, int x, int y, int width, int height, WindowMode mode);
    void (*destroy_window)(void* os_window);
    void (*focus)(void* os_window);
    void (*hide_cursor)();
    // Turns pending OS input into post_message calls.
    void (*pump)();
    // Waits until OS input may be pending; 0 when nothing can ever arrive.
    int (*wait)();
    void (*show_message_box)(void* os_owner, const char* text, const char* caption, uint32_t flags);
    uint32_t (*time_ms)();

    int (*choose_pixel_format)(void* os_window, const PixelFormatDescriptor* descriptor);
    int (*set_pixel_format)(void* os_window, int format, const PixelFormatDescriptor* descriptor);
    void* (*create_context)(void* os_window);
    int (*make_current)(void* os_window, void* os_context);
    void (*delete_context)(void* os_context);
    int (*swap)(void* os_window);
    void* (*proc_address)(const char* name);
};

struct AudioBackend {
    const char* name;
    // Opens the output at the given rate for 16-bit stereo; 1 or 0.
    int (*open)(uint32_t frequency);
    void (*close)();
    void (*start)();
    void (*stop)();
    void (*set_volume)(int volume);
    // Plays `frames` frames from frame `first` on (first <= frames), replacing what played; null
    // stops playing anything. The samples stay valid until the next play call.
    void (*play)(const int16_t* samples, size_t frames, size_t first);
    // Told about every public audio call and its outcome (the headless backend records them).
    void (*record)(const char* call, long long result, int error);
};

extern const VideoBackend sdl_video;
extern const VideoBackend headless_video;
extern const AudioBackend sdl_audio;
extern const AudioBackend headless_audio;

// The live window that owns an OS window, or null.
Window* window_for_os(void* os_window);
// The first live window, or null (input without a window of its own goes there).
Window* main_window();
void* os_window_of(Window* window);

// The audio backend chosen by init(), or null before it.
const AudioBackend* active_audio();
// Closes audio and drops every stream; used by shutdown().
void audio_shutdown();
// MP3 file to 16-bit stereo PCM at the given rate. AUDIO_OK or an AUDIO_ERROR_ code.
int decode_mp3_file(const char* path, uint32_t rate, std::vector<int16_t>* samples);

}  // namespace vorlune::platform::detail

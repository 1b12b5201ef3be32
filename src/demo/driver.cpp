#include "demo/driver.h"

#include <cstdio>

#include "scenes/scenes.h"
#include "shell/display.h"
#include "shell/scene_clock.h"

namespace vorlune {

void report_audio_error(const char* text) {
    int code = platform::audio_error_code();
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, "%s\n(error code: %d)", text, code);
    platform::message_box(display_window(), buffer, "Error", platform::MESSAGE_BOX_OK);
}

int demo_main(platform::AppInstance* instance, const PlayerOptions& options) {
    platform::set_window_mode(options.windowed ? platform::WindowMode::windowed
                                               : platform::WindowMode::cover_desktop);
    if (!open_display_window(instance)) {
        platform::message_box(nullptr, "Kunne ikke starte OpenGL", "Fejl",
                              platform::MESSAGE_BOX_ICON_ERROR);
        return 1;
    }
    if (!platform::audio_init(-1, 44100, 16, display_window())) {
        report_audio_error("Can't initialize digital sound system");
    }
    platform::audio_start();
    // Nothing handles its messages, but they take their turn in the one-message-per-frame pump.
    platform::set_timer(display_window(), 1, 250);
    // 0 when "demo.mp3" could not be made a stream; the calls below then fail and say so.
    const platform::AudioStream music_stream = platform::audio_stream_create_file("demo.mp3");
    if (music_stream == 0) report_audio_error("Can't create stream");
    if (!platform::audio_stream_play(music_stream)) report_audio_error("Can't play stream");

    set_default_gl_state();
    start_scene_clock();
    run_loading_scene();

    // Played again from its start, the music is in step with the first timed scene.
    const int playing = options.from_ms == 0
                            ? platform::audio_stream_play(music_stream)
                            : platform::audio_stream_play_from(music_stream, options.from_ms);
    if (!playing) report_audio_error("Can't play stream");
    uint32_t scene_start = 0;  // in presentation time
    for (const TimedScene& scene : TIMED_SCENES) {
        const auto length = static_cast<uint32_t>(scene.length_ms);
        if (options.from_ms >= scene_start + length) {
            // Its set-up only, so the GL state it sets flows on: its time is already up.
            set_next_scene_start(platform::time_ms() - length);
        } else if (options.from_ms > scene_start) {
            set_next_scene_start(platform::time_ms() - (options.from_ms - scene_start));
        }
        scene.run();
        scene_start += length;
    }

    platform::audio_set_volume(0);
    platform::audio_stop();
    platform::audio_stream_free(music_stream);
    platform::audio_free();
    close_display_window();
    return 0;
}

}  // namespace vorlune

// Capture speed on the headless backend (Mesa llvmpipe, 640 x 480), with frames of the hexagon
// field drawn at 60 fps steps of its clock:
//   - drawing a frame, and reading it back with glReadPixels as RGBA and as BGRA, in ms;
//   - the whole capture loop (draw, read back as BGRA, hand to the movie writer, whose encoder
//     thread works meanwhile), in frames per second and as a ratio to real time at 60 fps;
//   - the encoder alone on frames drawn beforehand, for every x264 preset and a few thread
//     counts: frames per second, processor time per frame (all threads) and the bit rate at
//     the writer's crf. Best of two runs: the machine may be shared.
// Drawing runs again with LP_NUM_THREADS=2 (llvmpipe's thread count), as on a small machine.
//   capture_bench [--drawing-only]
//
// With --whole DIR it times the program itself: `vorlune capture` of the whole presentation at
// 60 fps in DIR (the demo's data, see scripts/stage.sh), with llvmpipe's default threads and with
// LP_NUM_THREADS=2 in every drawing process, RUNS times each (2 by default), and prints the
// capture's speed as a ratio to real time (138 s) with the machine's load beside it.
//   capture_bench --whole DIR [--runs N] [--jobs N]
#include <GL/gl.h>
#include <GL/glext.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/frame_rate.h"
#include "capture/video_writer.h"
#include "platform/platform.h"
#include "scenes/hexagon_field_scene.h"
#include "shell/display.h"

using namespace vorlune;
using namespace vorlune::capture;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One frame of the field at the given clock value, drawn and finished.
void draw_field_at(uint64_t clock_ms) {
    draw_hexagon_field_frame(static_cast<float>(clock_ms) * 0.04f, 0);
    glFinish();
}

void read_back(std::vector<uint8_t>* frame, GLenum order = GL_BGRA) {
    glReadPixels(0, 0, CAPTURE_WIDTH, CAPTURE_HEIGHT, order, GL_UNSIGNED_BYTE, frame->data());
}

double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A 440 Hz tone, the samples of frame n at 60 fps.
void add_tone(VideoWriter* movie, uint32_t n, std::vector<int16_t>* samples) {
    const uint64_t from = frame_sample_position(DEFAULT_FRAME_RATE, n, CAPTURE_SAMPLE_RATE);
    const uint64_t to = frame_sample_position(DEFAULT_FRAME_RATE, n + 1, CAPTURE_SAMPLE_RATE);
    samples->clear();
    for (uint64_t i = from; i < to; ++i) {
        const auto value = static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 44100));
        samples->push_back(value);
        samples->push_back(value);
    }
    video_writer_add_audio(movie, samples->data(), to - from);
}

std::string scratch_movie() {
    return (std::filesystem::temp_directory_path() /
            ("capture_bench-" + std::to_string(::getpid()) + ".mp4"))
        .string();
}

void bench_drawing() {
    std::vector<uint8_t> frame(CAPTURE_FRAME_BYTES);
    for (uint32_t n = 0; n < 10; ++n)
        draw_field_at(frame_time_ms(DEFAULT_FRAME_RATE, n));  // warm up
    double draw_ms = 0;
    double rgba_ms = 0;
    double bgra_ms = 0;
    const int frames = 240;
    for (int i = 0; i < frames; ++i) {
        // Spread over the scene: the field tumbling, flat, and flying apart.
        const uint64_t clock = static_cast<uint64_t>(i) * 62500 / frames;
        auto start = Clock::now();
        draw_field_at(clock);
        draw_ms += ms_since(start);
        start = Clock::now();
        read_back(&frame, GL_RGBA);
        rgba_ms += ms_since(start);
        start = Clock::now();
        read_back(&frame, GL_BGRA);
        bgra_ms += ms_since(start);
    }
    std::printf("  draw + glFinish                 %7.2f ms/frame\n", draw_ms / frames);
    std::printf("  glReadPixels 640x480 GL_RGBA    %7.2f ms/frame\n", rgba_ms / frames);
    std::printf("  glReadPixels 640x480 GL_BGRA    %7.2f ms/frame\n", bgra_ms / frames);
}

// The capture loop over the field's first `frames` frames at 60 fps.
void bench_capture_loop(uint32_t frames, int encoder_threads) {
    VideoSettings settings;
    settings.pixels = PixelOrder::bgra;
    settings.encoder_threads = encoder_threads;
    const std::string path = scratch_movie();
    std::string error;
    std::vector<uint8_t> frame(CAPTURE_FRAME_BYTES);
    std::vector<int16_t> samples;
    double draw_ms = 0;
    double read_ms = 0;
    double hand_ms = 0;
    const auto start = Clock::now();
    VideoWriter* movie = video_writer_open(path, settings, &error);
    if (movie == nullptr) {
        std::printf("  %s\n", error.c_str());
        return;
    }
    for (uint32_t n = 0; n < frames; ++n) {
        auto step = Clock::now();
        draw_field_at(frame_time_ms(DEFAULT_FRAME_RATE, n));
        draw_ms += ms_since(step);
        step = Clock::now();
        read_back(&frame);
        read_ms += ms_since(step);
        step = Clock::now();
        add_tone(movie, n, &samples);
        video_writer_add_frame(movie, frame.data());
        hand_ms += ms_since(step);
    }
    const auto finish_start = Clock::now();
    const int ok = video_writer_finish(movie, &error);
    const double finish_ms = ms_since(finish_start);
    const double total_s = ms_since(start) / 1000;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (!ok) {
        std::printf("  %s\n", error.c_str());
        return;
    }
    const double fps = frames / total_s;
    std::printf(
        "  x264 threads %-2s  %6.1f fps  %5.2fx real time  per frame: draw %5.2f  read %4.2f  "
        "hand-off %5.2f ms;  final flush %4.0f ms\n",
        encoder_threads == 0 ? "auto" : std::to_string(encoder_threads).c_str(), fps, fps / 60,
        draw_ms / frames, read_ms / frames, hand_ms / frames, finish_ms);
}

// The encoder alone: `frames` frames cycled from `source` as fast as the writer takes them.
// Best of two runs.
void bench_encoder(const std::vector<std::vector<uint8_t>>& source, int frames, const char* preset,
                   int threads) {
    VideoSettings settings;
    settings.pixels = PixelOrder::bgra;
    settings.preset = preset;
    settings.encoder_threads = threads;
    const std::string path = scratch_movie();
    double best_ms = 1e30;
    double best_cpu_ms = 1e30;
    uintmax_t bytes = 0;
    for (int run = 0; run < 2; ++run) {
        std::string error;
        const auto start = Clock::now();
        const double cpu_start = cpu_ms();
        VideoWriter* movie = video_writer_open(path, settings, &error);
        if (movie == nullptr) {
            std::printf("  %s\n", error.c_str());
            return;
        }
        for (int n = 0; n < frames; ++n)
            video_writer_add_frame(movie, source[static_cast<size_t>(n) % source.size()].data());
        if (!video_writer_finish(movie, &error)) {
            std::printf("  %s\n", error.c_str());
            return;
        }
        best_ms = std::min(best_ms, ms_since(start));
        best_cpu_ms = std::min(best_cpu_ms, cpu_ms() - cpu_start);
        std::error_code ignored;
        bytes = std::filesystem::file_size(path, ignored);
        std::filesystem::remove(path, ignored);
    }
    const double movie_seconds = frames / 60.0;
    std::printf(
        "  %-10s threads %-4s %7.1f fps  %6.2f ms/frame  cpu %6.2f ms/frame  %6.0f kbit/s\n",
        preset, threads == 0 ? "auto" : std::to_string(threads).c_str(), frames * 1000 / best_ms,
        best_ms / frames, best_cpu_ms / frames,
        static_cast<double>(bytes) * 8 / 1000 / movie_seconds);
}

}  // namespace

std::string load_average() {
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    char text[64] = "?";
    if (file != nullptr) {
        if (std::fgets(text, sizeof text, file) == nullptr) std::snprintf(text, sizeof text, "?");
        std::fclose(file);
    }
    std::string line = text;
    // The three averages only.
    size_t spaces = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ' && ++spaces == 3) return line.substr(0, i);
    }
    return line;
}

// The whole presentation captured by the program, timed from outside.
int bench_whole_capture(const std::string& dir, int runs, const std::string& jobs) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string program = (self.parent_path() / "vorlune").string();
    const std::string movie = scratch_movie();
    std::printf("whole presentation (138 s) at 60 fps, vorlune capture in %s, %ld cores%s\n",
                dir.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN),
                jobs.empty() ? "" : (", --jobs " + jobs).c_str());
    for (const char* threads : {"", "2"}) {
        for (int run = 0; run < runs; ++run) {
            const std::string load_before = load_average();
            std::string command = "cd '" + dir + "' && ";
            command += threads[0] != '\0' ? std::string("LP_NUM_THREADS=") + threads + " "
                                          : std::string("env -u LP_NUM_THREADS ");
            command += "'" + program + "' capture " + (jobs.empty() ? "" : "--jobs " + jobs + " ") +
                       "'" + movie + "' 2>/dev/null";
            const auto start = Clock::now();
            const int status = std::system(command.c_str());
            const double seconds = ms_since(start) / 1000;
            if (status != 0) {
                std::printf("  the capture failed (status %d): %s\n", status, command.c_str());
                return 1;
            }
            const auto bytes = std::filesystem::file_size(movie, error);
            std::filesystem::remove(movie, error);
            std::printf(
                "  LP_NUM_THREADS=%-9s %6.1f s  %5.2fx real time  %6.1f fps  %5.1f MB  load "
                "before %s\n",
                threads[0] != '\0' ? threads : "(default)", seconds, 138 / seconds, 8280 / seconds,
                static_cast<double>(bytes) / 1e6, load_before.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--whole") == 0) {
        int runs = 2;
        std::string jobs;
        for (int i = 3; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
            if (std::strcmp(argv[i], "--jobs") == 0) jobs = argv[i + 1];
        }
        return bench_whole_capture(argv[2], runs, jobs);
    }
    const bool drawing_only = argc > 1 && std::strcmp(argv[1], "--drawing-only") == 0;
    if (!platform::init(platform::Backend::headless, platform::Backend::headless)) {
        std::fprintf(stderr, "capture_bench: no headless GL: %s\n", platform::init_error());
        return 1;
    }
    if (!open_display_window(platform::app_instance())) return 1;
    set_default_gl_state();
    reset_hexagon_field_state();
    glViewport(0, 0, CAPTURE_WIDTH, CAPTURE_HEIGHT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    const char* lp = std::getenv("LP_NUM_THREADS");
    const GLubyte* renderer = glGetString(GL_RENDERER);
    std::printf("renderer: %s, LP_NUM_THREADS=%s, %ld cores\n",
                renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "?",
                lp != nullptr ? lp : "(default)", ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("drawing the hexagon field and reading it back\n");
    bench_drawing();
    std::printf("capture loop, 1200 frames (20 s) at 60 fps, veryfast crf 18, with sound\n");
    for (int threads : {0, 8, 4})
        bench_capture_loop(1200, threads);

    if (!drawing_only) {
        // 120 frames from four places of the scene, 30 in a row each, cycled.
        std::vector<std::vector<uint8_t>> source;
        for (uint32_t first : {600u, 1500u, 2700u, 3400u}) {
            for (uint32_t n = first; n < first + 30; ++n) {
                draw_field_at(frame_time_ms(DEFAULT_FRAME_RATE, n));
                source.emplace_back(CAPTURE_FRAME_BYTES);
                read_back(&source.back());
            }
        }
        std::printf("encoder alone, 600 frames, crf 18\n");
        for (const char* preset :
             {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium"})
            bench_encoder(source, 600, preset, 0);
        for (int threads : {8, 4, 2})
            bench_encoder(source, 600, "veryfast", threads);
    }
    platform::shutdown();

    if (lp == nullptr) {
        std::fflush(stdout);
        std::error_code error;
        const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
        const std::string again = "LP_NUM_THREADS=2 '" + self + "' --drawing-only";
        std::printf("\n");
        std::fflush(stdout);
        if (error || std::system(again.c_str()) != 0) return 1;
    }
    return 0;
}

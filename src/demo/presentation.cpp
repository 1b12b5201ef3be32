/*
 * Carries out the three offline commands: a movie, a still and a table of frame times. For a
 * movie, render_frames() hands finished pictures to a consumer that adds each frame's sound and
 * picture to the writer, while `stop_signal` is polled for an interruption. The still and the
 * timedemo draw in this process instead, through one opening and one run of the offline
 * presentation. Each command returns the program's exit code, with messages on stderr.
 */
#include "demo/presentation.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "capture/frame_format.h"
#include "capture/output_file.h"
#include "capture/png_writer.h"
#include "capture/video_writer.h"
#include "demo/offline.h"
#include "demo/progress.h"
#include "demo/render_pool.h"
#include "demo/timeline.h"
#include "platform/platform.h"

namespace vorlune {

using namespace capture;

namespace {

using Clock = std::chrono::steady_clock;

// Written by the signal handler and read by normal code, hence the type C++ allows for that. 0
// means no signal; otherwise it is the signal's number, needed later for the exit code.
volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal_number) {
    stop_signal = signal_number;
}

// Ctrl-C and SIGTERM end a capture cleanly: no half-written movie is left.
void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a wait for frames wakes up to look
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Returns the exit code 1, so that a command can report and leave in one statement.
int fail(const std::string& why) {
    std::fprintf(stderr, "vorlune: %s\n", why.c_str());
    return 1;
}

// Creates and removes a file beside `path`, so that an output that cannot be written is said
// before any frame is drawn.
bool output_writable(const std::string& path, std::string* error) {
    PendingOutput output;
    const int fd = begin_output(path, &output, error);
    if (fd < 0) return false;
    ::close(fd);
    discard_output(&output);
    return true;
}

// The music as the player plays it from the hexagon field's start; silence, said once, when
// it cannot be had.
std::vector<int16_t> presentation_music() {
    // A failed decode does not stop the capture: add_frame_sound() writes zeros wherever this
    // vector has no samples.
    std::vector<int16_t> samples;
    const int code = platform::decode_mp3_pcm("demo.mp3", CAPTURE_SAMPLE_RATE, &samples);
    if (code == platform::AUDIO_ERROR_FILE_OPEN) {
        std::fprintf(stderr, "vorlune: demo.mp3 is missing or unreadable; the movie is silent\n");
    } else if (code != platform::AUDIO_OK) {
        std::fprintf(stderr,
                     "vorlune: demo.mp3 could not be decoded (error code %d); the movie is "
                     "silent\n",
                     code);
    }
    return samples;
}

// The samples of frame n, [frame_sample_position(n), frame_sample_position(n + 1)), silence
// past the music's end.
void add_frame_sound(VideoWriter* movie, FrameRate rate, uint32_t n,
                     const std::vector<int16_t>& music, std::vector<int16_t>* chunk) {
    // Both ends come from the frame number, not from a running sum, so rounding cannot build up.
    // At 44100 Hz and 60000/1001 fps a frame lasts 735.735 samples, so some get 735 and others
    // 736. As n counts from the presentation's start, a capture from the middle gets the music of
    // that moment.
    const uint64_t from = frame_sample_position(rate, n, CAPTURE_SAMPLE_RATE);
    const uint64_t to = frame_sample_position(rate, n + 1, CAPTURE_SAMPLE_RATE);
    // The vector holds interleaved channels, while positions count one step for all channels
    // together.
    const uint64_t have = music.size() / CAPTURE_CHANNELS;
    // Zeroed first, so a frame that straddles the music's end is silent after it: from 1000 to
    // 1735 with 1200 available, 200 are copied and 535 stay zero.
    chunk->assign((to - from) * CAPTURE_CHANNELS, 0);
    if (from < have) {
        const uint64_t count = std::min(to, have) - from;
        std::copy_n(music.begin() + static_cast<ptrdiff_t>(from * CAPTURE_CHANNELS),
                    count * CAPTURE_CHANNELS, chunk->begin());
    }
    video_writer_add_audio(movie, chunk->data(), to - from);
}

int cores() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf() gives -1 when it cannot tell; one core is then assumed.
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

// Returns 0 for a finished movie, 1 for a failure and 128 plus the signal number when interrupted.
int capture_presentation(const CaptureCommand& command) {
    const FrameRate rate = command.rate;
    // Both limits become the first frame at or after them, and `end` is exclusive. A capture up to
    // 10 s and another from 10 s therefore meet without a doubled or lost frame.
    const auto first = static_cast<uint32_t>(first_frame_at_or_after(rate, command.from_ms));
    const auto end = static_cast<uint32_t>(first_frame_at_or_after(rate, command.to_ms));
    if (first >= end) return fail("no frame is presented in that time");
    stop_signal = 0;
    catch_stop_signals();

    std::string error;
    if (!output_writable(command.out, &error)) return fail(error);
    const std::vector<int16_t> music = presentation_music();

    const PoolShape shape = default_pool_shape(cores());
    // --jobs replaces the number of processes only; the thread count still comes from the shape.
    // When LP_NUM_THREADS, the thread setting of Mesa's llvmpipe, is in the environment, -1 is
    // passed in place of that count.
    RenderJob job{rate, first, end, command.jobs > 0 ? command.jobs : shape.processes,
                  std::getenv("LP_NUM_THREADS") != nullptr ? -1 : shape.drawing_threads};

    VideoSettings settings;
    settings.rate = rate;
    settings.pixels = PixelOrder::bgra;
    VideoWriter* movie = nullptr;
    std::vector<int16_t> chunk;
    Progress progress = start_progress(stderr, isatty(STDERR_FILENO) != 0, end - first);
    // render_frames() sees the same false for any refusal, so this records that `error` came from
    // the writer.
    bool writer_failed = false;
    // Relies on frames arriving in ascending order without gaps, since n + 1 - first is reported
    // as the number done.
    const FrameConsumer take = [&](uint32_t n, const uint8_t* bgra) {
        // Opened with the first frame: the drawing processes are forked by then, so none of
        // them inherits the encoder's threads.
        if (movie == nullptr) {
            movie = video_writer_open(command.out, settings, &error);
            if (movie == nullptr) {
                writer_failed = true;
                return false;
            }
        }
        add_frame_sound(movie, rate, n, music, &chunk);
        if (!video_writer_add_frame(movie, bgra)) {
            writer_failed = true;
            // Copied now, because the writer that holds the text is aborted further down.
            error = video_writer_error(movie);
            return false;
        }
        report_progress(&progress, n + 1 - first, TIMED_SCENES[scene_of_frame(rate, n).scene].name,
                        n);
        return true;
    };
    const RenderResult result = render_frames(
        job, take, [] { return stop_signal != 0; }, &error);
    end_progress(&progress);
    if (result == RenderResult::done) {
        // `first < end` was checked at the start, so a completed render has delivered a frame and
        // opened the movie.
        if (!video_writer_finish(movie, &error)) return fail(error);
        return 0;
    }
    // Still null when rendering stopped before the first frame arrived.
    if (movie != nullptr) video_writer_abort(movie);
    if (writer_failed) return fail(error);
    if (stop_signal != 0) {
        std::fprintf(stderr, "vorlune: interrupted; %s was not written\n", command.out.c_str());
        // The shell's convention: 130 after SIGINT (2), 143 after SIGTERM (15).
        return 128 + stop_signal;
    }
    return fail("capture failed: " + error);
}

int write_still(const StillCommand& command) {
    std::string error;
    if (!output_writable(command.out, &error)) return fail(error);
    const auto n = static_cast<uint32_t>(frame_shown_at(command.rate, command.at_ms));
    if (!open_offline_presentation(&error)) return fail(error);
    std::vector<uint8_t> frame(CAPTURE_FRAME_BYTES);
    const int drawn = run_offline_frames(
        command.rate, n, n + 1,
        [&frame](uint32_t) {
            // Has to happen inside the visitor, while the picture is still in the buffer.
            read_offline_frame(frame.data());
            return true;
        },
        &error);
    // Closed before the result is looked at, so that both outcomes release the display.
    close_offline_presentation();
    if (!drawn) return fail("the still could not be drawn: " + error);
    // A short write: hold Ctrl-C until the file is whole or gone.
    sigset_t stops;
    sigset_t before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, &before);
    const int written =
        write_png(command.out, frame.data(), PixelOrder::bgra, PngChannels::rgb, &error);
    // A signal that came during the write has been pending and takes effect here, with the file
    // already complete or given up.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return written ? 0 : fail(error);
}

int run_timedemo(std::FILE* out, FrameRate rate) {
    const Timeline timeline = make_timeline(rate);
    std::string error;
    if (!open_offline_presentation(&error)) return fail(error);
    std::vector<double> frame_ms;
    frame_ms.reserve(timeline.loop_frames);
    // Taken after the opening, so loading is not counted. Each entry is the time from one present
    // to the next; the first also holds the set-up of the run.
    Clock::time_point last = Clock::now();
    const int ran = run_offline_frames(
        rate, 0, timeline.loop_frames,
        [&](uint32_t) {
            const Clock::time_point now = Clock::now();
            frame_ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            return true;
        },
        &error);
    close_offline_presentation();
    if (!ran) return fail("the timedemo could not run: " + error);

    // Takes its times by value because it sorts them, while `frame_ms` has to keep its frame order
    // for the slices below.
    auto row = [out](const char* name, std::vector<double> times) {
        double sum = 0;
        for (double t : times)
            sum += t;
        std::sort(times.begin(), times.end());
        // The nearest-rank percentile: the time 99 % of the frames stay within.
        const size_t rank =
            static_cast<size_t>(std::ceil(0.99 * static_cast<double>(times.size())));
        // The rank counts from 1, the index from 0: 150 frames give 148.5, rounded up to 149, so
        // times[148].
        const double p99 = times.empty() ? 0 : times[std::max<size_t>(rank, 1) - 1];
        const double mean = times.empty() ? 0 : sum / static_cast<double>(times.size());
        // `sum` is in milliseconds: 300 frames in 2000 ms print as 2.0 seconds and 150.0 fps. A
        // sum of 0 prints 0 instead of dividing.
        std::fprintf(out, "%-16s %7zu %10.2f %10.2f %9.1f %8.1f\n", name, times.size(), mean, p99,
                     sum / 1000, sum > 0 ? static_cast<double>(times.size()) * 1000 / sum : 0);
    };
    std::fprintf(out,
                 "timedemo: the presentation at %s fps steps of its clock, drawn as fast as "
                 "it goes\n",
                 format_frame_rate(rate).c_str());
    std::fprintf(out, "%-16s %7s %10s %10s %9s %8s\n", "scene", "frames", "mean ms", "99% ms",
                 "seconds", "fps");
    // The run began at frame 0, so a frame's number is also its index in `frame_ms`, and a scene's
    // range can be cut out directly.
    for (const SceneFrames& scene : timeline.scenes) {
        row(TIMED_SCENES[scene.scene].name,
            std::vector<double>(frame_ms.begin() + scene.first,
                                frame_ms.begin() + scene.first + scene.count));
    }
    row("total", frame_ms);
    return 0;
}

}  // namespace vorlune

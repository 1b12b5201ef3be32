/*
 * Gives tests a known starting state, pixel readback, fixture lookup and a place for temporary
 * files. The static state in `scratch_dir` ties the file helpers together: scratch files, the
 * encoded tone and the output of run tools all land in the folder of the test running at that
 * moment. The GL fixture class resets before opening the display and again afterwards, so nothing
 * carries over between its tests.
 */
#include "support/headless_test.h"

#include <GL/gl.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "gl/gl_extensions.h"
#include "platform/headless/headless.h"
#include "shell/display.h"
#include "shell/scene_clock.h"

namespace vorlune::testing {

void reset_all() {
    platform::headless::reset();
    reset_scene_clock();
    reset_display_state();
    reset_startup_multitexture();
}

bool open_demo_display() {
    // The window comes first because GL calls need a current context; without one, no state is
    // set.
    if (!open_display_window(platform::app_instance())) return false;
    set_default_gl_state();
    return true;
}

std::vector<uint8_t> read_frame() {
    std::vector<uint8_t> frame(640 * 480 * 4);
    // Rows are packed without padding, 640 * 4 = 2560 bytes each, which is the layout `pixel_at`
    // indexes. The setting stays in the context afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    return frame;
}

Rgba pixel_at(const std::vector<uint8_t>& frame, int x, int y) {
    // Pixel (2, 1) starts at byte (640 + 2) * 4 = 2568. Coordinates are not checked: x must stay
    // below 640 and y below 480.
    const uint8_t* p = &frame[(static_cast<size_t>(y) * 640 + x) * 4];
    return Rgba{p[0], p[1], p[2], p[3]};
}

std::string fixture_dir(const char* kind) {
    std::filesystem::path dir = std::filesystem::path(VORLUNE_FIXTURES_DIR) / kind;
    std::error_code error;
    // The error_code overload turns a lookup error into "" instead of an exception.
    return std::filesystem::is_directory(dir, error) ? dir.string() : std::string();
}

bool fixtures_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::string scratch_dir() {
    static std::filesystem::path current;
    static std::string owner;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                       : std::string("test");
    for (char& c : name) {
        // Parameterized tests have slashes in their names, which would make nested folders:
        // "Sizes/Tga.Loads/0" becomes "Sizes_Tga.Loads_0".
        if (c == '/') c = '_';
    }
    // A new name means another test is running, so the previous folder goes, and paths kept from
    // it are dead.
    if (!current.empty() && owner == name) return current.string();
    std::error_code error;
    if (!current.empty()) std::filesystem::remove_all(current, error);
    owner = name;
    // The process id keeps test programs running side by side apart; the removal below clears what
    // an earlier process with the same id may have left.
    current = std::filesystem::temp_directory_path() /
              ("vorlune-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(current, error);
    std::filesystem::create_directories(current);
    static bool cleanup_registered = false;
    if (!cleanup_registered) {
        cleanup_registered = true;
        // Registered after `current` was constructed, so it runs before that static is destroyed.
        // It removes whichever folder is the last one in use.
        std::atexit([] {
            std::error_code ignored;
            if (!current.empty()) std::filesystem::remove_all(current, ignored);
        });
    }
    return current.string();
}

std::vector<uint8_t> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool write_whole_file(const std::string& path, const void* bytes, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so a write error that appears only then still shows in the
    // stream state returned below.
    out.close();
    return static_cast<bool>(out);
}

std::string write_scratch_file(const std::string& name, const void* bytes, size_t size) {
    const std::string path = scratch_dir() + "/" + name;
    write_whole_file(path, bytes, size);
    return path;
}

std::string make_scratch_mp3(const std::string& name, double seconds) {
    if (std::system("command -v lame >/dev/null 2>&1") != 0) return "";
    std::string wav;
    // Appends the low `bytes` bytes of a value, lowest first, as WAV needs: 44100 in four bytes is
    // 44 AC 00 00.
    auto put = [&wav](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav.push_back(static_cast<char>(value >> (8 * i)));
    };
    const auto frames = static_cast<uint32_t>(seconds * 44100);
    wav += "RIFF";
    // The RIFF size counts what follows it: 36 header bytes plus four per stereo frame. A quarter
    // second is 11025 frames, giving 44136.
    put(36 + frames * 4, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(44100, 4);
    put(44100 * 4, 4);
    put(4, 2);
    put(16, 2);
    wav += "data";
    put(frames * 4, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        // The sign changes every 50 frames, a period of 100 frames or 441 Hz. The same sample goes
        // to left and right.
        const auto sample = static_cast<uint16_t>((i / 50) % 2 ? 8000 : -8000);
        put(sample, 2);
        put(sample, 2);
    }
    const std::string wav_path = write_scratch_file(name + ".wav", wav);
    const std::string mp3_path = scratch_dir() + "/" + name;
    // Single quotes let the paths contain spaces, but `name` must not contain a single quote
    // itself.
    const std::string command = "lame --quiet '" + wav_path + "' '" + mp3_path + "'";
    return std::system(command.c_str()) == 0 ? mp3_path : "";
}

ToolRun run_in_scratch(const std::string& program, const std::string& args) {
    const std::string dir = scratch_dir();
    // `args` is left unquoted so that the shell splits it. Each call overwrites .out and .err, and
    // a relative program path is resolved after the cd.
    const std::string command = "cd '" + dir + "' && '" + program + "' " + args + " >'" + dir +
                                "/.out' 2>'" + dir + "/.err'";
    const int status = std::system(command.c_str());
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, {}};
    const auto out = read_whole_file(dir + "/.out");
    const auto err = read_whole_file(dir + "/.err");
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
}

void HeadlessGlTest::SetUp() {
    reset_all();
    // A fatal failure here keeps the test body from running; TearDown still runs and resets.
    ASSERT_TRUE(open_demo_display()) << "the headless GL context could not be made";
}

void HeadlessGlTest::TearDown() {
    reset_all();
}

}  // namespace vorlune::testing

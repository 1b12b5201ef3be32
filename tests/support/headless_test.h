// Test support: a fresh headless platform per test, the demo's own display opened on it, and
// helpers to read back what was drawn.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlune::testing {

// Headless platform back at its start (virtual clock at 0, nothing recorded) and the shell's
// state reset (scene clock and quit flag, display, start-up GL entry points). A test of a
// module with state of its own also resets that module.
void reset_all();

// Opens the display window exactly as the demo does, with its GL context current, then sets
// the default GL state. False when either step failed.
bool open_demo_display();

// The 640 x 480 frame as RGBA bytes, bottom row first (GL's order).
std::vector<uint8_t> read_frame();
// The pixel at (x, y), y counted from the bottom.
struct Rgba {
    uint8_t r, g, b, a;
};
Rgba pixel_at(const std::vector<uint8_t>& frame, int x, int y);

// The folder of shared fixtures of the given kind ("rar", "tga", "3ds"), or "" when absent.
std::string fixture_dir(const char* kind);

// Whether a missing fixture folder fails the test instead of skipping it: under CI (CI=true),
// where the folder is always laid out, its absence means the run would test less than it
// claims.
bool fixtures_required();

// The whole file's bytes; empty when it cannot be read.
std::vector<uint8_t> read_whole_file(const std::string& path);

// Writes `size` bytes to `path`; false when the file cannot be written whole.
bool write_whole_file(const std::string& path, const void* bytes, size_t size);
inline bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    return write_whole_file(path, bytes.data(), bytes.size());
}

// Writes `bytes` to `name` in the test's scratch folder and returns the file's path.
std::string write_scratch_file(const std::string& name, const void* bytes, size_t size);
inline std::string write_scratch_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    return write_scratch_file(name, bytes.data(), bytes.size());
}
inline std::string write_scratch_file(const std::string& name, const std::string& bytes) {
    return write_scratch_file(name, bytes.data(), bytes.size());
}

// A short MP3 (a square-wave tone, 44.1 kHz stereo, `seconds` long) encoded by lame into the
// scratch folder under `name`; "" where lame is missing or fails.
std::string make_scratch_mp3(const std::string& name, double seconds);

// Runs `program args` in the test's scratch folder and collects its exit code and output.
struct ToolRun {
    int code;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};
ToolRun run_in_scratch(const std::string& program, const std::string& args);

// A scratch folder of the running test's own (the same for every call within one test),
// removed when another test asks for one, or at exit.
std::string scratch_dir();

// For tests that draw: a fresh platform and the demo's display for each test.
class HeadlessGlTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace vorlune::testing

// Skips the test with a message when a fixture folder is missing; fails it under CI.
#define REQUIRE_FIXTURES(dir_var, kind)                                                       \
    const std::string dir_var = ::vorlune::testing::fixture_dir(kind);                        \
    if (dir_var.empty() && ::vorlune::testing::fixtures_required())                           \
        FAIL() << "fixture folder shared/fixtures/" << kind << " is absent, and CI needs it"; \
    else if (dir_var.empty())                                                                 \
    GTEST_SKIP() << "fixture folder shared/fixtures/" << kind << " is absent; skipping"

// Frame times of the timed scenes on the headless backend (Mesa llvmpipe, 640 x 480): what a
// machine without a GPU can show. Draws each scene's frame at a few scene times, finishing the
// GL work each time, and prints milliseconds per frame.
#include <GL/gl.h>

#include <chrono>
#include <cstdio>

#include "headless_display.h"
#include "platform/platform.h"
#include "scenes/hexagon_field_scene.h"
#include "shell/display.h"

using namespace vorlune;

namespace {

template <typename Draw>
double ms_per_frame(int frames, Draw draw) {
    draw();  // warm up: first use compiles shaders and lists
    glFinish();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        draw();
        glFinish();
    }
    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / frames;
}

}  // namespace

int main() {
    if (!bench::open_headless_display("scene_frame_bench")) return 1;

    hexagon_field.camera = Camera{0, 0, -80, 0, 0, 0, 0, 1, 0, 1.3333334f, 65, 0.5f, 512};
    std::printf("%-34s %10s\n", "hexagon field frame", "ms/frame");
    for (float t : {0.0f, 400.0f, 1000.0f, 1750.0f, 2100.0f, 2450.0f}) {
        double ms = ms_per_frame(40, [t] { draw_hexagon_field_frame(t); });
        std::printf("  t = %-28.0f %10.2f\n", t, ms);
    }
    platform::shutdown();
    return 0;
}

// Frame times of the timed scenes on the headless backend (Mesa llvmpipe, 640 x 480): what a
// machine without a GPU can show. Draws each scene's frame at a few scene times, finishing the
// GL work each time, and prints milliseconds per frame.
#include <GL/gl.h>

#include <chrono>
#include <cstdio>

#include "platform/headless/headless.h"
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
    if (!platform::init(platform::Backend::headless, platform::Backend::headless)) {
        std::fprintf(stderr, "scene_frame_bench: no headless GL: %s\n", platform::init_error());
        return 1;
    }
    if (!open_display_window(platform::app_instance())) return 1;
    set_default_gl_state();
    const GLubyte* renderer = glGetString(GL_RENDERER);
    std::printf("renderer: %s\n",
                renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "?");

    reset_hexagon_field_state();
    std::printf("%-34s %10s\n", "hexagon field frame", "ms/frame");
    for (float t : {0.0f, 400.0f, 1000.0f, 1750.0f, 2100.0f, 2450.0f}) {
        double ms = ms_per_frame(40, [t] { draw_hexagon_field_frame(t, 0); });
        std::printf("  t = %-28.0f %10.2f\n", t, ms);
    }
    platform::shutdown();
    return 0;
}

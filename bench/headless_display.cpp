/*
 * Brings up GL without a screen: the platform first, then the display window, then the default GL
 * state. A failure in either of the first two steps ends it with false.
 */
#include "headless_display.h"

#include <GL/gl.h>

#include <cstdio>

#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "shell/display.h"

namespace vorlune::bench {

bool open_headless_display(const char* program) {
    if (!platform::init(platform::Backend::headless, platform::Backend::headless)) {
        std::fprintf(stderr, "%s: no headless GL: %s\n", program, platform::init_error());
        return false;
    }
    if (!open_display_window(platform::app_instance())) {
        std::fprintf(stderr, "%s: the display could not be opened\n", program);
        return false;
    }
    set_default_gl_state();
    // glGetString returns null on error, so the "?" below keeps a null from reaching printf's %s.
    const GLubyte* renderer = glGetString(GL_RENDERER);
    std::printf("renderer: %s\n",
                renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "?");
    return true;
}

}  // namespace vorlune::bench

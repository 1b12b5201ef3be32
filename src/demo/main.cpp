// The program's entry: picks the real display, or plays headless in real time where there is
// none, and hands over to the driver.
#include <cstdio>

#include "demo/driver.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

int main() {
    using namespace vorlune;
    if (!platform::init(platform::Backend::sdl, platform::Backend::sdl)) {
        std::fprintf(stderr,
                     "vorlune: there is no display to show the presentation on (%s);\n"
                     "vorlune: playing it on the headless backend, in real time.\n",
                     platform::init_error());
        if (platform::init(platform::Backend::headless, platform::Backend::sdl)) {
            platform::headless::use_real_clock();
        }
    }
    int exit_code = demo_main(platform::app_instance());
    platform::shutdown();
    return exit_code;
}

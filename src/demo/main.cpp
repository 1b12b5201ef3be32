// The program's entry: the command line, then the player (the real display, or headless in real
// time where there is none) or one of the offline commands, which always run headless.
#include <cstdio>

#include "demo/command_line.h"
#include "demo/driver.h"
#include "demo/presentation.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

namespace {

// Falls back to a headless display by changing only the first backend and asking for the second
// again as before. The headless clock must then be switched to real time, because demo_main() does
// not move it the way the offline runs do.
int play(const vorlune::PlayerOptions& options) {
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
    int exit_code = demo_main(platform::app_instance(), options);
    platform::shutdown();
    return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorlune;
    CommandLine line;
    std::string error;
    // A refused command line exits with 2, apart from the 1 of a command that started and failed.
    if (!parse_command_line(argc, argv, &line, &error)) {
        std::fprintf(stderr, "vorlune: %s\n%s", error.c_str(), usage_text());
        return 2;
    }
    // Without a default label, a compiler that checks enum switches can point out a CommandKind
    // added later.
    switch (line.kind) {
        case CommandKind::help:
            std::fputs(usage_text(), stdout);
            return 0;
        case CommandKind::version:
            std::fputs(version_text(), stdout);
            return 0;
        case CommandKind::capture:
            return capture_presentation(line.capture);
        case CommandKind::still:
            return write_still(line.still);
        case CommandKind::timedemo:
            return run_timedemo(stdout);
        case CommandKind::play:
            // Playing leaves the switch, so the function ends in a return for every path.
            break;
    }
    return play(line.play);
}

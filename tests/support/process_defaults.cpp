// Settings every test process starts with, made before main so that Mesa reads them when it
// starts; a value already in the environment wins.
#include <cstdlib>

namespace {

struct ProcessDefaults {
    ProcessDefaults() {
        // Tests write nothing into the home folder.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
#if defined(__SANITIZE_ADDRESS__)
        // Two drawing threads, not one per core: under the sanitizers fifteen test processes
        // with thirty threads each only wait on each other, and the fewer threads there are when
        // a process exits, the less LeakSanitizer's exit-time stop of every thread has to catch.
        setenv("LP_NUM_THREADS", "2", 0);
#endif
    }
};

const ProcessDefaults process_defaults;

}  // namespace

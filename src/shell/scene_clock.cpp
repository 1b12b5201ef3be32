// The scene clock and quit flag. Elapsed time is a modular difference read as signed, so a
// scene runs through a wrap of the 32-bit millisecond clock unharmed.
#include "shell/driver.h"

namespace vorlune {

DriverState driver{};

void reset_driver_state() {
    driver = DriverState{};
}

void start_scene_clock() {
    driver.scene_start_ms = platform::time_ms();
    driver.scene_elapsed_ms = static_cast<int32_t>(platform::time_ms() - driver.scene_start_ms);
}

void refresh_scene_clock() {
    driver.scene_elapsed_ms = static_cast<int32_t>(platform::time_ms() - driver.scene_start_ms);
}

}  // namespace vorlune

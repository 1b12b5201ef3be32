// Shared between the two halves of the headless backend.
#pragma once

#include "platform/common/backend.h"

namespace vorlune::platform::detail {

// Whether a scripted failure (headless::set_failures) refuses the operation.
bool headless_refuses(Operation operation);
// Clears the recorded audio calls and what was playing.
void reset_headless_audio();

}  // namespace vorlune::platform::detail

#include "scenes/scenes.h"

namespace vorlune {

// Not built yet: the scene returns at once and the show moves on.
void run_greetings_scene() {}

}  // namespace vorlune

#include "scenes/scenes.h"

namespace vorlune {

// Not built yet: the scene returns at once and the show moves on.
void run_deformed_mesh_scene() {}

}  // namespace vorlune

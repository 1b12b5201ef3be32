#include "scenes/scenes.h"

namespace vorlune {

// Not built yet: the scene returns at once and the show moves on.
void run_feedback_tunnel_scene() {}

}  // namespace vorlune

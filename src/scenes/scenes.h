// The scene entries the driver calls in turn. Each blocks until its scene is over: the loading
// scene when every asset is loaded, a timed scene when its time is up or quit_requested is set.
#pragma once

namespace vorlune {

void run_loading_scene();
void run_hexagon_field_scene();
void run_feedback_tunnel_scene();
void run_deformed_mesh_scene();
void run_greetings_scene();

}  // namespace vorlune

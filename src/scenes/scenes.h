// The scene entries the driver calls in turn. Each blocks until its scene is over: the loading
// scene when every asset is loaded, a timed scene when its time is up or a quit is requested.
#pragma once

#include <cstdint>

namespace vorlune {

void run_loading_scene();
void run_hexagon_field_scene();
void run_feedback_tunnel_scene();
void run_deformed_mesh_scene();
void run_greetings_scene();

// How long each timed scene runs on the scene clock.
inline constexpr int32_t HEXAGON_FIELD_LENGTH_MS = 62500;
inline constexpr int32_t FEEDBACK_TUNNEL_LENGTH_MS = 25000;
inline constexpr int32_t DEFORMED_MESH_LENGTH_MS = 10500;
inline constexpr int32_t GREETINGS_LENGTH_MS = 40000;

struct TimedScene {
    const char* name;
    int32_t length_ms;
    void (*run)();
    // Whether a frame refreshes the clock before presenting. Such a scene draws each frame with
    // the time read in the frame before and ends after the first frame presented at or past its
    // length; one that presents first (the feedback tunnel) draws with the time read after the
    // last present and ends after the last frame presented before its length.
    bool refreshes_before_present;
};

// The presentation after loading, in order.
inline constexpr TimedScene TIMED_SCENES[] = {
    {"hexagon field", HEXAGON_FIELD_LENGTH_MS, run_hexagon_field_scene, true},
    {"feedback tunnel", FEEDBACK_TUNNEL_LENGTH_MS, run_feedback_tunnel_scene, false},
    {"deformed mesh", DEFORMED_MESH_LENGTH_MS, run_deformed_mesh_scene, true},
    {"greetings", GREETINGS_LENGTH_MS, run_greetings_scene, true},
};
inline constexpr int TIMED_SCENE_COUNT = 4;

}  // namespace vorlune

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
};

// The presentation after loading, in order.
inline constexpr TimedScene TIMED_SCENES[] = {
    {"hexagon field", HEXAGON_FIELD_LENGTH_MS, run_hexagon_field_scene},
    {"feedback tunnel", FEEDBACK_TUNNEL_LENGTH_MS, run_feedback_tunnel_scene},
    {"deformed mesh", DEFORMED_MESH_LENGTH_MS, run_deformed_mesh_scene},
    {"greetings", GREETINGS_LENGTH_MS, run_greetings_scene},
};

}  // namespace vorlune

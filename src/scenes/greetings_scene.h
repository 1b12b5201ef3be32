// The greetings: the last timed scene, 40 s. Six textured cube meshes turn about the origin with
// the depth test on, then four greet meshes are added on top without it, each pass through a
// field of view that swells and shrinks at its own slow rate. The meshes are read again from
// their files before the clock starts. The picture fades in from black over 2.5 s through the
// current colour and back to black between 17.5 s and 27.5 s; the rest of the scene is black.
//
// GL state: face culling is turned off for the scene; every frame leaves blending on with
// (GL_ONE, GL_ONE) and the depth test on, so from the second frame on the cube pass blends too.
#pragma once

#include <cstdint>

#include "shell/camera.h"

namespace vorlune {

struct GreetingsState {
    Camera camera;  // only its fovy changes from frame to frame
};

const GreetingsState& greetings_state();
// Back to the state before the scene first ran, its camera as the scene sets it up (for tests).
void reset_greetings_state();

// One frame at that scene time, without presenting it, from the meshes of the asset table; a
// mesh slot that is empty, or a mesh whose texture did not load, is left out.
void draw_greetings_frame(int32_t elapsed_ms);

}  // namespace vorlune

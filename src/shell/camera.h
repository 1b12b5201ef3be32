// The camera record every scene looks through, and the full-screen overlay some scenes lay
// over the finished picture (a quad just in front of a camera moved close to it, blended over
// the frame: the credits image fading, or a flat fade from white or to black).
#pragma once

#include <cstdint>

namespace vorlune {

struct Camera {
    float eye_x, eye_y, eye_z;
    float center_x, center_y, center_z;
    float up_x, up_y, up_z;
    float aspect;  // the scenes use 1.3333334, the float nearest 4/3
    float fovy;    // degrees
    float z_near;
    float z_far;
};

// Loads the projection and the view; leaves GL_MODELVIEW current.
void set_camera(const Camera* camera);

// The overlay quad, (-1, -1) to (1, 1) at z = 0, counter-clockwise seen from +z, with texture
// coordinates 0..1, between glBegin(GL_QUADS) and glEnd().
void draw_overlay_quad();

// The full-screen overlay: moves the camera's eye to (0, 0, eye_distance) looking at the origin
// (the rest of the camera as the scene set it), draws the quad blended with colour (r, g, b)
// and alpha = fade, then leaves the depth test on and blending off. The textured form binds
// texture_name and turns texturing on (and leaves it on); the flat form draws untextured and
// turns texturing back on afterwards. Lighting and the current normal are left alone.
void draw_textured_overlay(Camera* camera, float eye_distance, float r, float g, float b,
                           float fade, uint32_t texture_name);
void draw_flat_overlay(Camera* camera, float eye_distance, float r, float g, float b, float fade);

}  // namespace vorlune

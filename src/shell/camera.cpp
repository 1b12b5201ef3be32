/*
 * Loads a camera record into GL's projection and view matrices, and blends a quad over a finished
 * frame. Both overlay forms run begin_overlay, then the shared quad, then put depth testing on and
 * blending off. The overlay rewrites the caller's camera, so a scene that draws again afterwards
 * has to set its own eye and centre first.
 */
#include "shell/camera.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace vorlune {

void set_camera(const Camera* camera) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(camera->fovy, camera->aspect, camera->z_near, camera->z_far);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(camera->eye_x, camera->eye_y, camera->eye_z, camera->center_x, camera->center_y,
              camera->center_z, camera->up_x, camera->up_y, camera->up_z);
}

void draw_overlay_quad() {
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(-1, -1, 0);
    glTexCoord2f(1, 0);
    glVertex3f(1, -1, 0);
    glTexCoord2f(1, 1);
    glVertex3f(1, 1, 0);
    glTexCoord2f(0, 1);
    glVertex3f(-1, 1, 0);
    glEnd();
}

namespace {

// The up vector, aspect, fovy and clip planes are used as the scene left them. The quad lies
// eye_distance in front of the eye, so that distance must fall between z_near and z_far.
void begin_overlay(Camera* camera, float eye_distance, float r, float g, float b, float fade) {
    camera->eye_x = 0;
    camera->eye_y = 0;
    camera->eye_z = eye_distance;
    camera->center_x = 0;
    camera->center_y = 0;
    camera->center_z = 0;
    set_camera(camera);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glColor4f(r, g, b, fade);
}

}  // namespace

void draw_textured_overlay(Camera* camera, float eye_distance, float r, float g, float b,
                           float fade, uint32_t texture_name) {
    begin_overlay(camera, eye_distance, r, g, b, fade);
    glBindTexture(GL_TEXTURE_2D, texture_name);
    glEnable(GL_TEXTURE_2D);
    draw_overlay_quad();
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
}

void draw_flat_overlay(Camera* camera, float eye_distance, float r, float g, float b, float fade) {
    begin_overlay(camera, eye_distance, r, g, b, fade);
    glDisable(GL_TEXTURE_2D);
    draw_overlay_quad();
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
}

}  // namespace vorlune

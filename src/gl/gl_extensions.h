// The GL_ARB_multitexture entry points, the only ones beyond OpenGL 1.1 the demo calls.
//
// look_up_multitexture() asks the platform's proc lookup for both; a driver without the
// extension gives nulls. The display looks them up once at start-up for mesh drawing
// (load_startup_multitexture, read back with startup_multitexture); the feedback tunnel looks
// up copies of its own.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

namespace vorlune {

struct MultitextureEntryPoints {
    PFNGLACTIVETEXTUREARBPROC glActiveTextureARB;
    PFNGLMULTITEXCOORD2FARBPROC glMultiTexCoord2fARB;
};

MultitextureEntryPoints look_up_multitexture();
// Both entry points are there.
bool has_multitexture(const MultitextureEntryPoints& entry_points);

void load_startup_multitexture();
const MultitextureEntryPoints& startup_multitexture();
// Back to nulls, as before start-up (for tests).
void reset_startup_multitexture();

}  // namespace vorlune

/*
 * Resolves two driver functions by name and keeps one shared copy in `startup`, null until
 * load_startup_multitexture runs. Readers get a reference to that copy, so a later load or reset
 * shows through it.
 */
#include "gl/gl_extensions.h"

#include "platform/platform.h"

namespace vorlune {

namespace {

MultitextureEntryPoints startup{};

}  // namespace

// With no video backend running, get_proc_address returns null, so a lookup made before
// platform::init yields two nulls.
MultitextureEntryPoints look_up_multitexture() {
    return MultitextureEntryPoints{
        reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(
            platform::get_proc_address("glActiveTextureARB")),
        reinterpret_cast<PFNGLMULTITEXCOORD2FARBPROC>(
            platform::get_proc_address("glMultiTexCoord2fARB")),
    };
}

bool has_multitexture(const MultitextureEntryPoints& entry_points) {
    return entry_points.glActiveTextureARB != nullptr &&
           entry_points.glMultiTexCoord2fARB != nullptr;
}

void load_startup_multitexture() {
    startup = look_up_multitexture();
}

const MultitextureEntryPoints& startup_multitexture() {
    return startup;
}

void reset_startup_multitexture() {
    startup = MultitextureEntryPoints{};
}

}  // namespace vorlune

// draw_mesh() in its four modes, and compute_vertex_normals().
#include "assets/mesh_draw.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>

#include "gl/gl_extensions.h"
#include "gl/gl_names.h"

namespace vorlune {

namespace {

// The index is widened before the multiply, since a 32-bit product would wrap from vertex
// 1431655766 on. There is no bounds check here or in the two accessors below: they rely on each
// face index being below vertex_count.
const float* position_of(const Mesh& mesh, uint32_t vertex) {
    return &mesh.positions[static_cast<size_t>(vertex) * 3];
}
const float* normal_of(const Mesh& mesh, uint32_t vertex) {
    return &mesh.normals[static_cast<size_t>(vertex) * 3];
}
const float* tex_coord_of(const Mesh& mesh, uint32_t vertex) {
    return &mesh.tex_coords[static_cast<size_t>(vertex) * 2];
}

// Acts on whichever texture unit is active, and leaves generation enabled. Callers select the unit
// first and disable S and T once their triangles are done.
void sphere_map_generation_on() {
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glEnable(GL_TEXTURE_GEN_S);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glEnable(GL_TEXTURE_GEN_T);
}

void draw_textured(const Mesh& mesh) {
    bind_texture(mesh.texture);
    // Stays with the texture object: every later use of it has t clamped.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i < static_cast<size_t>(mesh.face_count) * 3; ++i) {
        const uint32_t vertex = mesh.faces[i];
        const float* uv = tex_coord_of(mesh, vertex);
        const float* p = position_of(mesh, vertex);
        glTexCoord2f(uv[0], uv[1]);
        glVertex3f(p[0], p[1], p[2]);
    }
    glEnd();
}

// Each triangle a, b, c becomes three separate lines, a-b, b-c and c-a, so an edge shared by two
// triangles is drawn twice.
void draw_wireframe(const Mesh& mesh) {
    bind_texture(nullptr);
    glBegin(GL_LINES);
    for (uint32_t face = 0; face < mesh.face_count; ++face) {
        const uint32_t* corner = &mesh.faces[static_cast<size_t>(face) * 3];
        const uint32_t edges[6] = {corner[0], corner[1], corner[1],
                                   corner[2], corner[2], corner[0]};
        for (uint32_t vertex : edges) {
            const float* p = position_of(mesh, vertex);
            glVertex3f(p[0], p[1], p[2]);
        }
    }
    glEnd();
}

// Sends no texture coordinates, because GL derives them from the normal and the eye-space
// position. compute_vertex_normals must therefore have run since the positions last changed.
void draw_sphere_mapped(const Mesh& mesh) {
    bind_texture(mesh.texture);
    sphere_map_generation_on();
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i < static_cast<size_t>(mesh.face_count) * 3; ++i) {
        const uint32_t vertex = mesh.faces[i];
        const float* n = normal_of(mesh, vertex);
        const float* p = position_of(mesh, vertex);
        glNormal3f(n[0], n[1], n[2]);
        glVertex3f(p[0], p[1], p[2]);
    }
    glEnd();
    // Left on, generation would override the coordinates that draw_textured passes for a later
    // mesh.
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
}

// Calls both entry points unchecked, so the caller must have tested has_multitexture first, as
// draw_mesh does.
void draw_textured_sphere_mapped(const Mesh& mesh, const MultitextureEntryPoints& multitexture) {
    const PFNGLACTIVETEXTUREARBPROC active_texture = multitexture.glActiveTextureARB;
    const PFNGLMULTITEXCOORD2FARBPROC multi_tex_coord = multitexture.glMultiTexCoord2fARB;

    // Texture enables, environment, binding and coordinate generation are kept per unit, so
    // everything from here to the switch back sets up unit 1 alone.
    active_texture(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_2D);
    // A driver without the combiner refuses the second call and keeps GL_MODULATE.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
    glBindTexture(GL_TEXTURE_2D, SPHERE_MAP_TEXTURE_NAME);
    sphere_map_generation_on();
    active_texture(GL_TEXTURE0_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    bind_texture(mesh.texture);

    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i < static_cast<size_t>(mesh.face_count) * 3; ++i) {
        const uint32_t vertex = mesh.faces[i];
        const float* uv = tex_coord_of(mesh, vertex);
        const float* n = normal_of(mesh, vertex);
        const float* p = position_of(mesh, vertex);
        // Only unit 0 is given coordinates, as unit 1 generates its own from the normal.
        // glVertex3f comes last because it emits the vertex with the attributes current at that
        // moment.
        multi_tex_coord(GL_TEXTURE0_ARB, uv[0], uv[1]);
        glNormal3f(n[0], n[1], n[2]);
        glVertex3f(p[0], p[1], p[2]);
    }
    glEnd();

    // Unit 1 must stop texturing, or its sphere map would also be laid over whatever is drawn
    // next. Unit 0 is made active again because the other modes never select a unit themselves.
    active_texture(GL_TEXTURE1_ARB);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_2D);
    active_texture(GL_TEXTURE0_ARB);
}

}  // namespace

int draw_mesh(const Mesh* mesh) {
    if (mesh == nullptr) return 0;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // GL applies the last call to a vertex first: rotation about x, then y, then z, then the
    // translation. With x and z both at 90 degrees, (0, 1, 0) goes to (0, 0, 1) and stays there;
    // the opposite order would give (-1, 0, 0).
    glTranslatef(mesh->translation_x, mesh->translation_y, mesh->translation_z);
    glRotatef(mesh->rotation_z, 0.0f, 0.0f, 1.0f);
    glRotatef(mesh->rotation_y, 0.0f, 1.0f, 0.0f);
    glRotatef(mesh->rotation_x, 1.0f, 0.0f, 0.0f);
    switch (mesh->draw_mode) {
        case DRAW_TEXTURED:
            draw_textured(*mesh);
            break;
        case DRAW_WIREFRAME:
            draw_wireframe(*mesh);
            break;
        case DRAW_SPHERE_MAP:
            draw_sphere_mapped(*mesh);
            break;
        case DRAW_TEXTURED_SPHERE_MAP:
            // Without the second unit only the textured layer can be drawn.
            if (has_multitexture(startup_multitexture())) {
                draw_textured_sphere_mapped(*mesh, startup_multitexture());
            } else {
                draw_textured(*mesh);
            }
            break;
        default:
            break;
    }
    glPopMatrix();
    return 1;
}

// Uses the normals array itself as the accumulator: clear, add up face normals, then scale to unit
// length. Clearing first lets it be called again after positions are rewritten.
int compute_vertex_normals(Mesh* mesh) {
    if (mesh == nullptr) return 0;
    float* normals = mesh->normals;
    for (size_t i = 0; i < static_cast<size_t>(mesh->vertex_count) * 3; ++i)
        normals[i] = 0.0f;

    for (uint32_t face = 0; face < mesh->face_count; ++face) {
        const uint32_t* corner = &mesh->faces[static_cast<size_t>(face) * 3];
        const uint32_t a = corner[0];
        const uint32_t b = corner[1];
        const uint32_t c = corner[2];
        const float* pa = position_of(*mesh, a);
        const float* pb = position_of(*mesh, b);
        const float* pc = position_of(*mesh, c);
        // Both edges start at b. For a = (1, 0, 0), b = (0, 0, 0), c = (0, 1, 0) the product below
        // is (0, 0, 1), and the last pass turns it into (0, 0, -1).
        const float d1[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
        const float d2[3] = {pc[0] - pb[0], pc[1] - pb[1], pc[2] - pb[2]};
        // Not normalised: a triangle counts in proportion to its area.
        const float n[3] = {d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2],
                            d1[0] * d2[1] - d1[1] * d2[0]};
        // Smoothing follows indices, not positions: two vertices at the same point under different
        // indices keep separate normals, leaving a visible seam.
        for (uint32_t vertex : {a, b, c}) {
            float* sum = &normals[static_cast<size_t>(vertex) * 3];
            sum[0] += n[0];
            sum[1] += n[1];
            sum[2] += n[2];
        }
    }

    for (uint32_t vertex = 0; vertex < mesh->vertex_count; ++vertex) {
        float* n = &normals[static_cast<size_t>(vertex) * 3];
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // d1 x d2 points to the back of the triangle, hence the -1. A zero sum has no
        // direction and stays zero rather than becoming NaN.
        if (length > 0.0f) {
            const float scale = -1.0f / length;
            n[0] *= scale;
            n[1] *= scale;
            n[2] *= scale;
        } else {
            // Also reached when the length is NaN, since that comparison is false, so a NaN sum is
            // replaced by zeros here.
            n[0] = n[1] = n[2] = 0.0f;
        }
    }
    return 1;
}

}  // namespace vorlune

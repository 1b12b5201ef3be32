// Mesh drawing, checked through GL's feedback mode (what each mode sends, where it lands) and
// the state each mode leaves; and the vertex normals.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "support/asset_builders.h"
#include "assets/mesh.h"
#include "assets/mesh_draw.h"
#include "assets/texture.h"
#include "gl/gl_extensions.h"
#include "platform/headless/headless.h"
#include "support/headless_test.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro and Clang through __has_feature. The Clang test
// sits in an #if of its own because a compiler without __has_feature could not parse the call,
// even behind a defined() check.
#define VORLUNE_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLUNE_LEAK_CHECKED 1
#endif
#endif
#ifdef VORLUNE_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace vorlune {
namespace {

using Vec3 = std::array<float, 3>;
using Face = std::array<uint32_t, 3>;

struct MeshDeleter {
    void operator()(Mesh* mesh) const { mesh_free(mesh); }
};
using MeshPtr = std::unique_ptr<Mesh, MeshDeleter>;

// Fills positions, texture coordinates and faces. Normals, texture, placement and draw mode stay
// as mesh_alloc left them, so a test that depends on one of these sets it or calls
// compute_vertex_normals first.
MeshPtr make_mesh(const std::vector<Vec3>& positions, const std::vector<Face>& faces) {
    MeshPtr mesh(
        mesh_alloc(static_cast<uint32_t>(positions.size()), static_cast<uint32_t>(faces.size())));
    for (size_t i = 0; i < positions.size(); ++i) {
        for (int k = 0; k < 3; ++k)
            mesh->positions[i * 3 + k] = positions[i][k];
        // Each vertex gets its own pair, so a swapped or missing coordinate shows: vertex 0 has
        // (0.125, 1), vertex 1 (0.25, 0.75), vertex 2 (0.375, 0.5). These are exact binary
        // fractions and pass through GL without rounding.
        mesh->tex_coords[i * 2 + 0] = 0.125f * static_cast<float>(i + 1);
        mesh->tex_coords[i * 2 + 1] = 1.0f - 0.25f * static_cast<float>(i);
    }
    for (size_t i = 0; i < faces.size(); ++i) {
        for (int k = 0; k < 3; ++k)
            mesh->faces[i * 3 + k] = faces[i][k];
    }
    return mesh;
}

// There is no range check, so vertex must be below the mesh's vertex count.
Vec3 normal_at(const Mesh& mesh, uint32_t vertex) {
    return {mesh.normals[vertex * 3], mesh.normals[vertex * 3 + 1], mesh.normals[vertex * 3 + 2]};
}

// ---------------------------------------------------------------------------------------------
// Feedback

struct SentVertex {
    float x, y, z;  // window coordinates
    float s, t;     // texture coordinates of unit 0
};
struct Primitive {
    GLenum kind;  // GL_POLYGON_TOKEN or GL_LINE_TOKEN (resets folded in)
    std::vector<SentVertex> vertices;
};

// Runs draw in GL's feedback mode, where primitives are transformed and clipped but written to a
// buffer instead of being rasterised, then decodes that buffer. Matrices, bindings and other state
// changed by draw remain afterwards, which is what lets the tests check them.
std::vector<Primitive> feedback_of(const std::function<void()>& draw) {
    std::vector<GLfloat> buffer(1 << 14);
    // The buffer has to be registered before feedback mode is entered, otherwise GL refuses the
    // switch. It must also stay alive and keep its size until the mode is left.
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    // Leaving feedback mode returns the number of floats written, or a negative number if they did
    // not fit. In that case the loop below does not run and the result is empty.
    const GLint used = glRenderMode(GL_RENDER);
    EXPECT_GE(used, 0) << "feedback buffer too small";
    // GL_3D_COLOR_TEXTURE in RGBA mode: x, y, z, then 4 colour and 4 texture components.
    constexpr int VERTEX_FLOATS = 11;
    // Offsets 7 and 8 are s and t: three position floats and four colour floats come before them.
    auto vertex_at = [&](GLint at) {
        return SentVertex{buffer[at], buffer[at + 1], buffer[at + 2], buffer[at + 7],
                          buffer[at + 8]};
    };
    std::vector<Primitive> out;
    for (GLint at = 0; at < used;) {
        const auto token = static_cast<GLenum>(buffer[at++]);
        int count = 0;
        GLenum kind = token;
        if (token == GL_POLYGON_TOKEN) {
            count = static_cast<int>(buffer[at++]);
        } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            count = 2;
            // GL uses the reset token for a line that restarts the stipple pattern. Its data has
            // the same layout, so both become one kind and the tests need not care which was sent.
            kind = GL_LINE_TOKEN;
        } else if (token == GL_POINT_TOKEN) {
            count = 1;
        } else {
            ADD_FAILURE() << "unexpected feedback token " << token;
            // The length of an unknown record is not known either, so there is no way to find the
            // next token.
            break;
        }
        Primitive primitive{kind, {}};
        for (int i = 0; i < count; ++i, at += VERTEX_FLOATS) {
            primitive.vertices.push_back(vertex_at(at));
        }
        out.push_back(primitive);
    }
    return out;
}

std::array<GLfloat, 16> modelview() {
    std::array<GLfloat, 16> m{};
    glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
    return m;
}

GLint gl_integer(GLenum name) {
    // A query that GL rejects leaves the value untouched. Starting at -1 keeps such a failure from
    // passing as 0, which several tests expect as a real answer.
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

GLint wrap_t_of(const Texture* texture) {
    // The wrap mode belongs to the texture object and can be read only while it is bound. The
    // earlier binding is put back so that later binding checks still see what the draw left. Both
    // steps act on the active texture unit.
    GLint previous = gl_integer(GL_TEXTURE_BINDING_2D);
    glBindTexture(GL_TEXTURE_2D, texture->name);
    GLint value = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return value;
}

Vec3 current_normal() {
    Vec3 n{};
    glGetFloatv(GL_CURRENT_NORMAL, n.data());
    return n;
}

// The environment mode is kept per texture unit, so this answers for whichever unit is active at
// the call.
GLint env_mode() {
    GLint mode = -1;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    return mode;
}

// Window z of an eye-space z under the fixture's projection.
float window_z(float z) {
    // glOrtho with near -10 and far 10 maps z to -z / 10, and the default depth range maps that to
    // 0..1. So z = 3 gives 0.35, z = 0 gives 0.5 and z = -1 gives 0.55.
    return (1.0f - z / 10.0f) / 2.0f;
}

// Turns leak recording off for its scope. Without the leak checker it has no members and does
// nothing, hence the maybe_unused where it is created.
struct ContextAllocationsUnchecked {
#ifdef VORLUNE_LEAK_CHECKED
    ContextAllocationsUnchecked() {
        // The sanitizer counts disables and enables per thread, and each must be matched. Tying
        // them to a scope keeps the pair complete even if the set-up inside returns early.
        __lsan_disable();
    }
    ~ContextAllocationsUnchecked() {
        __lsan_enable();
    }
#endif
};

class MeshDrawTest : public testing::HeadlessGlTest {
  protected:
    void SetUp() override {
        {
            // Once feedback mode has been used, Mesa loses a buffer it made with the context.
            // The context's allocations are Mesa's, so the leak check looks past them.
            [[maybe_unused]] const ContextAllocationsUnchecked unchecked;
            // The base class has to run first because the matrix calls below need its context. The
            // block closes right after it, so what the tests allocate is still checked for leaks.
            HeadlessGlTest::SetUp();
        }
        // Window coordinates equal eye x and y; eye z from -10 to 10 is in view.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 640, 0, 480, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_CULL_FACE);  // the draws are counted whichever way they face
    }
    void TearDown() override {
        // The test body's meshes, which point at this texture, are already gone here. A test that
        // never asked for a texture passes null, which free accepts.
        std::free(texture_);
        HeadlessGlTest::TearDown();
    }

    // A small texture for the textured modes, made after texture name 1 is taken so that it
    // can be told apart from the fixed name that mode 4 binds on its second unit.
    Texture* texture() {
        // Made on first use and then shared, so the meshes of one test all draw with the same
        // texture name.
        if (texture_ == nullptr) {
            GLuint taken = 0;
            // The name is reserved without being bound. That is enough to keep glGenTextures from
            // handing it out again.
            glGenTextures(1, &taken);
            const testing::Bytes tga = testing::build_tga({.width = 2, .height = 2});
            texture_ = texture_from_tga(tga.data(), tga.size());
        }
        return texture_;
    }

    // One triangle in the middle of the window, facing +z, with its normals.
    MeshPtr triangle(int32_t draw_mode) {
        MeshPtr mesh = make_mesh({{100, 100, 0}, {200, 100, 0}, {100, 200, 0}}, {{0, 1, 2}});
        compute_vertex_normals(mesh.get());
        mesh->texture = texture();
        mesh->draw_mode = draw_mode;
        return mesh;
    }

  private:
    Texture* texture_ = nullptr;
};

// All modes run in one context and are compared with the matrix and stack depth taken before the
// loop, so an unbalanced push in one mode would show. Modes 0 and 5 send nothing yet still report
// success and still select the model-view matrix.
TEST_F(MeshDrawTest, EachModeSendsItsPrimitivesAndRestoresTheMatrix) {
    struct Case {
        int32_t mode;
        size_t primitives;
        size_t vertices;
    };
    // Two triangles: mode 2 sends each of their six edges as a line.
    const Case cases[] = {{0, 0, 0},
                          {DRAW_TEXTURED, 2, 6},
                          {DRAW_WIREFRAME, 6, 12},
                          {DRAW_SPHERE_MAP, 2, 6},
                          {DRAW_TEXTURED_SPHERE_MAP, 2, 6},
                          {5, 0, 0}};
    // With an identity matrix, a draw that reset the matrix instead of restoring it would go
    // unnoticed.
    glTranslatef(1, 2, 0);
    const auto before = modelview();
    const GLint depth = gl_integer(GL_MODELVIEW_STACK_DEPTH);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
        // The triangles share the edge between vertices 1 and 2. Wireframe does not merge it, so 2
        // * 3 = 6 lines with 12 ends are expected.
        MeshPtr mesh = make_mesh({{100, 100, 0}, {200, 100, 0}, {100, 200, 0}, {200, 200, 0}},
                                 {{0, 1, 2}, {1, 3, 2}});
        compute_vertex_normals(mesh.get());
        mesh->texture = texture();
        mesh->draw_mode = c.mode;
        glMatrixMode(GL_PROJECTION);  // the draw makes the model-view matrix current
        // Neither of draw_mesh's two answers, 0 and 1, so a result that was never assigned cannot
        // pass.
        int result = -1;
        const auto sent = feedback_of([&] { result = draw_mesh(mesh.get()); });
        EXPECT_EQ(result, 1);
        size_t vertices = 0;
        for (const Primitive& p : sent)
            vertices += p.vertices.size();
        EXPECT_EQ(sent.size(), c.primitives);
        EXPECT_EQ(vertices, c.vertices);
        EXPECT_EQ(gl_integer(GL_MATRIX_MODE), GL_MODELVIEW);
        EXPECT_EQ(modelview(), before);
        EXPECT_EQ(gl_integer(GL_MODELVIEW_STACK_DEPTH), depth);
    }
}

TEST_F(MeshDrawTest, NullMeshMakesNoGlCall) {
    // A real draw switches to the model-view matrix. Finding the projection matrix still selected
    // shows that the null check came first.
    glMatrixMode(GL_PROJECTION);
    EXPECT_EQ(draw_mesh(nullptr), 0);
    EXPECT_EQ(gl_integer(GL_MATRIX_MODE), GL_PROJECTION);
}

TEST_F(MeshDrawTest, WireframeSendsEveryEdgeInOrderUntextured) {
    MeshPtr mesh = triangle(DRAW_WIREFRAME);
    // Binding the texture beforehand gives the final check its meaning: the 0 found there must
    // come from the draw unbinding it.
    bind_texture(mesh->texture);
    const auto sent = feedback_of([&] { draw_mesh(mesh.get()); });
    ASSERT_EQ(sent.size(), 3u);
    const float corners[3][2] = {{100, 100}, {200, 100}, {100, 200}};
    // The outline closes from the last corner back to the first, and line e starts at corner e.
    // The placement test below relies on that order to read off the three corners.
    const int edges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (int e = 0; e < 3; ++e) {
        EXPECT_EQ(sent[e].kind, static_cast<GLenum>(GL_LINE_TOKEN));
        for (int end = 0; end < 2; ++end) {
            EXPECT_FLOAT_EQ(sent[e].vertices[end].x, corners[edges[e][end]][0]) << e;
            EXPECT_FLOAT_EQ(sent[e].vertices[end].y, corners[edges[e][end]][1]) << e;
        }
    }
    EXPECT_EQ(gl_integer(GL_TEXTURE_BINDING_2D), 0);
}

TEST_F(MeshDrawTest, TexturedSendsCoordinatesAndClampsTForGood) {
    MeshPtr mesh = triangle(DRAW_TEXTURED);
    // The triangle's own normals are (0, 0, 1), so this different value survives only if the draw
    // sends none.
    glNormal3f(1, 0, 0);
    const auto sent = feedback_of([&] { draw_mesh(mesh.get()); });
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].vertices.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(sent[0].vertices[i].x, mesh->positions[i * 3]);
        EXPECT_FLOAT_EQ(sent[0].vertices[i].y, mesh->positions[i * 3 + 1]);
        EXPECT_FLOAT_EQ(sent[0].vertices[i].s, mesh->tex_coords[i * 2]);
        EXPECT_FLOAT_EQ(sent[0].vertices[i].t, mesh->tex_coords[i * 2 + 1]);
    }
    EXPECT_EQ(current_normal(), (Vec3{1, 0, 0})) << "no normal is sent";
    EXPECT_EQ(gl_integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(mesh->texture->name));
    GLint wrap_s = -1;
    // Reads whichever texture is bound, so it depends on the draw having left the mesh's texture
    // bound, as checked just above.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
    EXPECT_EQ(wrap_s, GL_REPEAT);
    // The clamp is a property of the texture object, so it is still there after unbinding, and a
    // later draw in another mode would meet it too.
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(wrap_t_of(mesh->texture), GL_CLAMP);
}

TEST_F(MeshDrawTest, TranslationAndRotationPlaceTheMesh) {
    struct Case {
        const char* what;
        Vec3 translation;
        Vec3 rotation;  // x, y, z in degrees
        std::array<Vec3, 3> corners;
        std::array<Vec3, 3> expected;  // eye coordinates
    };
    // The corners are chosen to give whole numbers. In the first case (1, 0, 0) turns about z to
    // (0, 1, 0) and moves to (1, 3, 3). In the last, (0, 1, 0) turns about x to (0, 0, 1), which z
    // leaves alone, giving (100, 100, 1); turning about z first would give (99, 100, 0) instead.
    const Case cases[] = {
        {"translation (1, 2, 3), 90 degrees about z",
         {1, 2, 3},
         {0, 0, 90},
         {{{1, 0, 0}, {1, -1, 0}, {2, 0, 0}}},
         {{{1, 3, 3}, {2, 3, 3}, {1, 4, 3}}}},
        {"90 degrees about y",
         {100, 100, 0},
         {0, 90, 0},
         {{{1, 0, 0}, {1, 1, 0}, {0, 0, 1}}},
         {{{100, 100, -1}, {100, 101, -1}, {101, 100, 0}}}},
        {"turned about x first, then about z",
         {100, 100, 0},
         {90, 0, 90},
         {{{0, 1, 0}, {1, 1, 0}, {0, 1, -1}}},
         {{{100, 100, 1}, {100, 101, 1}, {99, 100, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeshPtr mesh = make_mesh({c.corners[0], c.corners[1], c.corners[2]}, {{0, 1, 2}});
        mesh->translation_x = c.translation[0];
        mesh->translation_y = c.translation[1];
        mesh->translation_z = c.translation[2];
        mesh->rotation_x = c.rotation[0];
        mesh->rotation_y = c.rotation[1];
        mesh->rotation_z = c.rotation[2];
        const auto sent = feedback_of([&] { draw_mesh(mesh.get()); });
        ASSERT_EQ(sent.size(), 3u);  // wireframe: the edges start at a, b and c
        for (int i = 0; i < 3; ++i) {
            const SentVertex& v = sent[i].vertices[0];
            // The sine and cosine of 90 degrees are not exact in floating point, so a small error
            // is allowed. It is far below the step being tested, since one eye unit is a whole
            // pixel in x and y and 0.05 in window z.
            EXPECT_NEAR(v.x, c.expected[i][0], 1e-3) << i;
            EXPECT_NEAR(v.y, c.expected[i][1], 1e-3) << i;
            EXPECT_NEAR(v.z, window_z(c.expected[i][2]), 1e-4) << i;
        }
    }
}

TEST_F(MeshDrawTest, SphereMapGeneratesCoordinatesFromNormals) {
    MeshPtr mesh = triangle(DRAW_SPHERE_MAP);
    glNormal3f(1, 0, 0);
    const auto sent = feedback_of([&] { draw_mesh(mesh.get()); });
    ASSERT_EQ(sent.size(), 1u);
    // At eye position (100, 100, 0) with normal (0, 0, 1) the reflection is (1, 1, 0) / sqrt 2,
    // which sphere mapping puts at s = t = 0.75; the mesh's own coordinates are not used.
    EXPECT_NEAR(sent[0].vertices[0].s, 0.75f, 1e-4);
    // Sphere mapping divides by m = 2 * sqrt(rx² + ry² + (rz + 1)²), here 2 * sqrt 2, and adds one
    // half: 0.7071 / 2.8284 + 0.5 = 0.75. The vertex's own pair is (0.125, 1), so the two cannot
    // be confused.
    EXPECT_NEAR(sent[0].vertices[0].t, 0.75f, 1e-4);
    EXPECT_EQ(current_normal(), normal_at(*mesh, 2)) << "the last corner's normal";
    // If generation stayed on, a later textured draw would have its own coordinates replaced.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_T));
    EXPECT_EQ(gl_integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(mesh->texture->name));
}

TEST_F(MeshDrawTest, TexturedSphereMapUsesBothUnitsAndLeavesTheSecondOff) {
    const PFNGLACTIVETEXTUREARBPROC active_texture = startup_multitexture().glActiveTextureARB;
    ASSERT_NE(active_texture, nullptr) << "the test driver has GL_ARB_multitexture";
    MeshPtr mesh = triangle(DRAW_TEXTURED_SPHERE_MAP);
    // (0.6, 0, 0.8) still has length 1, as 0.36 + 0.64 = 1, but differs from the (0, 0, 1) of the
    // other two corners.
    mesh->normals[2 * 3 + 0] = 0.6f;  // the last corner's normal, so it can be recognised
    mesh->normals[2 * 3 + 2] = 0.8f;
    // Set to something else first, so that the GL_MODULATE found on this unit afterwards must come
    // from the draw.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    const auto sent = feedback_of([&] { draw_mesh(mesh.get()); });
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].vertices.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(sent[0].vertices[i].s, mesh->tex_coords[i * 2]);
        EXPECT_FLOAT_EQ(sent[0].vertices[i].t, mesh->tex_coords[i * 2 + 1]);
    }
    EXPECT_EQ(current_normal(), normal_at(*mesh, 2));

    // Checked before the rest because the binding, environment and wrap queries below all read the
    // active unit.
    EXPECT_EQ(gl_integer(GL_ACTIVE_TEXTURE_ARB), GL_TEXTURE0_ARB);
    EXPECT_EQ(gl_integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(mesh->texture->name));
    EXPECT_EQ(env_mode(), GL_MODULATE);
    EXPECT_EQ(wrap_t_of(mesh->texture), GL_REPEAT) << "this mode leaves the wrap alone";

    active_texture(GL_TEXTURE1_ARB);
    // The fixed name 1. The fixture's texture has another name, so this cannot be the mesh's
    // texture bound on the wrong unit.
    EXPECT_EQ(gl_integer(GL_TEXTURE_BINDING_2D), 1);
    EXPECT_EQ(env_mode(), GL_COMBINE_ARB);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_T));
    active_texture(GL_TEXTURE0_ARB);
}

TEST_F(MeshDrawTest, TexturedSphereMapWithoutMultitextureDrawsTheTexturedLayer) {
    // Fetched before the failure is switched on, because the reload below leaves a table without
    // multitexture. The saved pointer still reaches the driver, and the test needs it to look at
    // the second unit.
    const PFNGLACTIVETEXTUREARBPROC active_texture = startup_multitexture().glActiveTextureARB;
    ASSERT_NE(active_texture, nullptr);
    MeshPtr mesh = triangle(DRAW_TEXTURED_SPHERE_MAP);
    platform::headless::set_failures(platform::headless::FAIL_NO_MULTITEXTURE);
    load_startup_multitexture();
    ASSERT_FALSE(has_multitexture(startup_multitexture()));
    const auto sent = feedback_of([&] { EXPECT_EQ(draw_mesh(mesh.get()), 1); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FLOAT_EQ(sent[0].vertices[0].s, mesh->tex_coords[0]);
    EXPECT_EQ(gl_integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(mesh->texture->name));
    // The clamp shows that the fallback takes the same path as the plain textured mode; with
    // multitexture this mode leaves GL_REPEAT in place.
    EXPECT_EQ(wrap_t_of(mesh->texture), GL_CLAMP);
    active_texture(GL_TEXTURE1_ARB);
    EXPECT_EQ(gl_integer(GL_TEXTURE_BINDING_2D), 0) << "the second unit is not touched";
    active_texture(GL_TEXTURE0_ARB);
}

// ---------------------------------------------------------------------------------------------
// Normals

void expect_near(const Vec3& got, const Vec3& want) {
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], want[k], 1e-6) << "component " << k;
}

TEST(VertexNormals, SingleTriangleFacesItsCounterClockwiseSide) {
    // The edges (1, 0, 0) and (0, 1, 0) have the cross product (0, 0, 1), already of unit length,
    // so an exact comparison is possible.
    MeshPtr mesh = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    EXPECT_EQ(compute_vertex_normals(mesh.get()), 1);
    for (uint32_t v = 0; v < 3; ++v)
        EXPECT_EQ(normal_at(*mesh, v), (Vec3{0, 0, 1})) << v;
}

TEST(VertexNormals, SharedVertexWeighsTrianglesByArea) {
    // Triangle A (area 1) faces +z, triangle B (area 1/2) faces +y; they share vertex 0.
    MeshPtr mesh =
        make_mesh({{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 1, 2}, {0, 3, 4}});
    compute_vertex_normals(mesh.get());
    // The unnormalised cross products are (0, 0, 2) for A and (0, 1, 0) for B. Their sum (0, 1, 2)
    // has length sqrt 5. Equal weights would give (0, 1, 1) / sqrt 2 instead.
    const float root5 = std::sqrt(5.0f);
    expect_near(normal_at(*mesh, 0), {0, 1 / root5, 2 / root5});
    // Vertices 1 and 3 each belong to a single triangle and simply take its direction.
    expect_near(normal_at(*mesh, 1), {0, 0, 1});
    expect_near(normal_at(*mesh, 3), {0, 1, 0});
}

TEST(VertexNormals, VerticesWithoutDirectionGetZero) {
    // Vertices 0-2 only in a degenerate triangle, vertex 3 in none.
    MeshPtr mesh = make_mesh({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5, 5}}, {{0, 1, 2}});
    // Stale values in all 4 * 3 components make sure that the zeros are written by the function
    // and were not there already.
    for (uint32_t i = 0; i < 12; ++i)
        mesh->normals[i] = 7.0f;
    compute_vertex_normals(mesh.get());
    for (uint32_t v = 0; v < 4; ++v) {
        const Vec3 n = normal_at(*mesh, v);
        EXPECT_EQ(n, (Vec3{0, 0, 0})) << v;
        // The three points lie on one line, so their cross product is zero, and dividing it by its
        // own length would give NaN.
        EXPECT_FALSE(std::isnan(n[0]) || std::isnan(n[1]) || std::isnan(n[2])) << v;
    }
}

TEST(VertexNormals, NullMeshIsRefused) {
    EXPECT_EQ(compute_vertex_normals(nullptr), 0);
}

}  // namespace
}  // namespace vorlune

// The loading scene: its one plain frame, the asset table it fills (texture names in loading
// order, repeated images as separate objects, meshes with their textures and draw modes), and
// the one report of whatever could not be loaded.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "assets/mesh.h"
#include "platform/headless/headless.h"
#include "scenes/asset_table.h"
#include "scenes/scene_folder_test.h"
#include "scenes/scenes.h"
#include "shell/scene_clock.h"
#include "support/demo_folder.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using namespace platform;

using LoadingSceneTest = testing::SceneFolderTest;

// The colour of a texture's first texel.
testing::Rgb texture_colour(uint32_t name) {
    GLint width = 0, height = 0;
    // The binding is left on this texture afterwards, so code that follows a call must not count
    // on an earlier binding.
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    // The three extra bytes keep texels[0] to texels[2] readable even for a texture without an
    // image: its width and height come back as 0, the vector holds just three zeros, and the
    // colour reads as black.
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 3 + 3);
    // With GL's default pack alignment of 4, each RGB row starts on a 4-byte boundary. A 3 by 3
    // image would then reach 12 + 12 + 9 = 33 bytes and overrun the 30 allotted here; alignment 1
    // packs the rows as the size above assumes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    return testing::Rgb{texels[0], texels[1], texels[2]};
}

// Identifies an image by its first texel alone, which is compared with the colour the demo folder
// gives to that member index. The channels are checked separately so that a failure shows which
// one differs, and the label tells the many calls apart.
void expect_colour(uint32_t name, size_t member, const char* what) {
    const testing::Rgb want = testing::demo_member_colour(member);
    const testing::Rgb got = texture_colour(name);
    EXPECT_EQ(got.r, want.r) << what;
    EXPECT_EQ(got.g, want.g) << what;
    EXPECT_EQ(got.b, want.b) << what;
}

// Normals lie three floats to a vertex, so vertex v starts at index v * 3. Lengths may differ from
// 1 by up to 1e-4, which leaves room for float rounding.
bool has_unit_normals(const Mesh& mesh) {
    for (uint32_t v = 0; v < mesh.vertex_count; ++v) {
        const float* n = &mesh.normals[v * 3];
        if (std::fabs(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) - 1) > 1e-4f) return false;
    }
    // The loop passes trivially over an empty mesh, so a mesh without vertices is turned down
    // here.
    return mesh.vertex_count > 0;
}

// Expects the normals array to exist and to be zeroed: it reads vertex_count * 3 floats from it.
// An empty mesh counts as having none, which is why the caller checks the vertex count as well.
bool has_no_normals(const Mesh& mesh) {
    for (uint32_t i = 0; i < mesh.vertex_count * 3; ++i)
        if (mesh.normals[i] != 0) return false;
    return true;
}

TEST_F(LoadingSceneTest, OneUniformFrameThenEveryTextureAndMeshInItsSlot) {
    // The fixture has already changed into the scratch folder, so "." is that folder and the
    // scene's relative paths find these files.
    ASSERT_TRUE(testing::write_demo_folder("."));
    std::vector<uint8_t> frame;
    // The pixels are copied during the first swap only, so a later frame could not replace them;
    // it would show in the swap count below. The hook refers to the local vector and is valid only
    // while this test body runs.
    headless::set_swap_hook([&frame] {
        if (headless::swap_count() == 1) frame = testing::read_frame();
    });
    run_loading_scene();
    EXPECT_EQ(headless::swap_count(), 1) << "one frame, before loading";
    EXPECT_TRUE(headless::message_boxes().empty());
    // Four bytes a pixel. A wrong size has to stop the test here, because the loop below indexes
    // by whole pixels.
    ASSERT_EQ(frame.size(), 640u * 480 * 4);
    for (size_t i = 0; i < frame.size(); i += 4) {
        ASSERT_EQ(frame[i], 166) << "pixel " << i / 4;  // 0.65 of 255
        ASSERT_EQ(frame[i + 1], 0);
        ASSERT_EQ(frame[i + 2], 255);
    }

    const AssetTable& t = asset_table();
    ASSERT_NE(t.credits_texture, nullptr);
    ASSERT_NE(t.env_texture, nullptr);
    // Names in loading order, the credits first: 1 credits, 2-3 clouds, 4 and 5-36 recurse,
    // 37-42 cube maps, 43-46 greet maps.
    EXPECT_EQ(t.credits_texture->name, 1u);
    EXPECT_EQ(t.env_texture_name, 2u);
    EXPECT_EQ(t.env_texture->name, 3u);
    EXPECT_EQ(t.recurse_texture_name, 4u);
    // Starts with the four names just checked by number. The loops add 32 + 6 + 4, giving 46; a
    // set drops duplicates, so a name used twice would leave it smaller.
    std::set<uint32_t> names = {1, 2, 3, 4};
    for (int i = 0; i < 32; ++i) {
        ASSERT_NE(t.ring_textures[i], nullptr);
        EXPECT_EQ(t.ring_textures[i]->name, 5u + i);
        names.insert(t.ring_textures[i]->name);
    }
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(t.cube_textures[i], nullptr);
        EXPECT_EQ(t.cube_textures[i]->name, 37u + i);
        names.insert(t.cube_textures[i]->name);
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(t.greet_textures[i], nullptr);
        EXPECT_EQ(t.greet_textures[i]->name, 43u + i);
        names.insert(t.greet_textures[i]->name);
    }
    EXPECT_EQ(names.size(), 46u) << "46 distinct texture objects";

    // Each holds its member's image; repeated images are copies, not shared objects.
    expect_colour(t.credits_texture->name, 0, "credits");
    expect_colour(t.env_texture_name, 1, "first clouds");
    expect_colour(t.env_texture->name, 1, "second clouds");
    expect_colour(t.recurse_texture_name, 2, "recurse");
    // One member fills 33 slots: the single recurse name above and these 32 ring textures, each
    // under its own texture name.
    for (int i = 0; i < 32; ++i)
        expect_colour(t.ring_textures[i]->name, 2, "ring");
    for (int i = 0; i < 6; ++i)
        expect_colour(t.cube_textures[i]->name, 3 + i, "cube map");
    // The member index runs on through the groups: cube maps take 3 to 8, so greet map i is member
    // 9 + i, ending at 12.
    for (int i = 0; i < 4; ++i)
        expect_colour(t.greet_textures[i]->name, 9 + i, "greet map");

    // Three reads of the body: the first as read, two sphere-mapped with the second clouds;
    // none has normals yet (their scene makes them).
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(t.deform_meshes[i], nullptr);
        EXPECT_EQ(t.deform_meshes[i]->vertex_count, 6u);
        EXPECT_TRUE(has_no_normals(*t.deform_meshes[i])) << i;
    }
    // The meshes have to be separate objects, since the first stays an untextured wireframe while
    // the others get a texture and another draw mode.
    EXPECT_NE(t.deform_meshes[0], t.deform_meshes[1]);
    EXPECT_NE(t.deform_meshes[1], t.deform_meshes[2]);
    EXPECT_EQ(t.deform_meshes[0]->texture, nullptr);
    EXPECT_EQ(t.deform_meshes[0]->draw_mode, DRAW_WIREFRAME);
    for (int i = 1; i < 3; ++i) {
        // Compares pointers, not contents: the mesh refers to the very texture object in the
        // table, so resetting the table affects both.
        EXPECT_EQ(t.deform_meshes[i]->texture, t.env_texture);
        EXPECT_EQ(t.deform_meshes[i]->draw_mode, DRAW_SPHERE_MAP);
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(t.greet_meshes[i], nullptr);
        EXPECT_EQ(t.greet_meshes[i]->texture, t.greet_textures[i]);
        EXPECT_EQ(t.greet_meshes[i]->draw_mode, DRAW_TEXTURED);
        EXPECT_TRUE(has_unit_normals(*t.greet_meshes[i])) << i;
    }
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(t.cube_meshes[i], nullptr);
        EXPECT_EQ(t.cube_meshes[i]->texture, t.cube_textures[i]);
        EXPECT_EQ(t.cube_meshes[i]->draw_mode, DRAW_TEXTURED);
        EXPECT_TRUE(has_unit_normals(*t.cube_meshes[i])) << i;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(LoadingSceneTest, KeyWaitingInTheQueueDoesNotShortenTheLoading) {
    ASSERT_TRUE(testing::write_demo_folder("."));
    // The frame's pump handles the first of two messages; the key waits behind it.
    headless::set_swap_hook([] {
        headless::send_input(MSG_MOUSE_MOVE);
        headless::send_input(MSG_KEY_DOWN, KEY_SPACE);
    });
    run_loading_scene();
    // A key-down that reached the window procedure would have set the quit flag, so a clear flag
    // shows that it was not dispatched.
    EXPECT_FALSE(quit_requested());
    EXPECT_NE(asset_table().cube_meshes[5], nullptr) << "the last slot was filled";
    Message msg;
    // Looks without removing. Finding the key at the head of the queue also shows that the mouse
    // move before it was taken.
    ASSERT_NE(peek_message(&msg, nullptr, 0, 0, PEEK_NOREMOVE), 0);
    EXPECT_EQ(msg.message, static_cast<uint32_t>(MSG_KEY_DOWN)) << "the key waits for a scene";
}

TEST_F(LoadingSceneTest, EveryFailureIsListedInOneBoxAndItsSlotsStayEmpty) {
    testing::DemoFolderOptions options;
    // The three options lead to different messages. A left-out file is reported as missing, a
    // damaged archive member fails its CRC, a damaged loose mesh fails to parse, and a refused
    // image is read but has an unsupported format.
    options.leave_out = {"cubemap/up.tga", "greet2.3ds"};
    options.damage = {"kredit.tga", "cube1.3ds"};
    options.refuse = {"recurse.tga"};
    ASSERT_TRUE(testing::write_demo_folder(".", options));
    run_loading_scene();

    ASSERT_EQ(headless::message_boxes().size(), 1u);
    const auto& box = headless::message_boxes()[0];
    EXPECT_EQ(box.caption, "Error");
    EXPECT_TRUE(box.has_owner);
    // The lines follow the loading order, textures before meshes and greet meshes before cube
    // meshes. The recurse image is wanted by 33 slots, yet its failure is listed once.
    EXPECT_EQ(box.text,
              "Some of the demo's files could not be loaded; it plays without them:\n"
              "demo.rar: kredit.tga: CRC mismatch\n"
              "demo.rar: recurse.tga: not an uncompressed 24- or 32-bit TGA image\n"
              "demo.rar: cubemap/up.tga: no such member\n"
              "greet2.3ds: cannot be opened: No such file or directory\n"
              "cube1.3ds: not a 3DS file with a triangle mesh\n");

    const AssetTable& t = asset_table();
    EXPECT_EQ(t.credits_texture, nullptr);
    // GL never hands out 0 as a texture name, so 0 can mark the slot as empty.
    EXPECT_EQ(t.recurse_texture_name, 0u);
    for (const Texture* ring : t.ring_textures)
        EXPECT_EQ(ring, nullptr);
    EXPECT_EQ(t.cube_textures[5], nullptr);
    EXPECT_EQ(t.greet_meshes[2], nullptr);
    EXPECT_EQ(t.cube_meshes[1], nullptr);
    ASSERT_NE(t.cube_meshes[5], nullptr) << "its file is fine; only its texture is missing";
    EXPECT_EQ(t.cube_meshes[5]->texture, nullptr);
    EXPECT_NE(t.env_texture, nullptr) << "the rest loads as usual";
    EXPECT_NE(t.cube_meshes[0], nullptr);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(LoadingSceneTest, AMissingArchiveIsReportedOnceNotPerMember) {
    testing::DemoFolderOptions options;
    ASSERT_TRUE(testing::write_demo_folder(".", options));
    // Removes only the archive. The mesh files lie beside it in the folder, which is why a cube
    // mesh is still expected at the end.
    ASSERT_EQ(unlink("demo.rar"), 0);
    run_loading_scene();
    ASSERT_EQ(headless::message_boxes().size(), 1u);
    EXPECT_EQ(headless::message_boxes()[0].text,
              "Some of the demo's files could not be loaded; it plays without them:\n"
              "demo.rar: cannot open the file\n");
    EXPECT_NE(asset_table().cube_meshes[0], nullptr);
}

}  // namespace
}  // namespace vorlune

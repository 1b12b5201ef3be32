/*
 * Turns the scene clock into one amount per frame and draws a grid of prisms from it.
 * run_hexagon_field_scene converts milliseconds to t and calls draw_hexagon_field_frame, which
 * sets the camera and then draws the field. Each field drawing compiles one prism into a display
 * list, fixes the shared values in a FieldPass and replays the list under a separate tint and
 * matrix for each prism. The sign of the amount picks the motion: tumbling in place from 0 up,
 * flight below 0. The camera and held_time persist between frames, and the flight relies on the
 * held_time that an earlier frame or the scene's start has stored.
 */
#include "scenes/hexagon_field_scene.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>

#include "gl/gl_names.h"
#include "scenes/asset_table.h"
#include "scenes/scenes.h"
#include "shell/scene_loop.h"

namespace vorlune {

namespace {

// '#' is black, '+' a grey shadow, ' ' white. Rows from the top, as the image is stored.
constexpr const char* FIELD_ART[FIELD_IMAGE_HEIGHT] = {
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "               ##      ##    ######    ########                 ",
    "               ##+     ##+ ## +++++##  ##++++++##               ",
    "               ##+     ##+ ##+     ##+ ##+     ##+              ",
    "               ##+     ##+ ##+     ##+ ##+     ##+              ",
    "               ##+     ##+ ##+     ##+ ######## ++              ",
    "               ##+     ##+ ##+     ##+ ########+                ",
    "               ##+     ##+ ##+     ##+ ##++##+++                ",
    "                +##  ## ++ ##+     ##+ ##+  +##                 ",
    "                 ##+ ##+   ##+     ##+ ##+   ##+                ",
    "                  +## ++    +###### ++ ##+    +##               ",
    "                    ++        ++++++    ++      ++              ",
    "                                                                ",
    "         ##          ##      ##  ##      ##  ##########         ",
    "         ##+         ##+     ##+ ####    ##+ ##+++++++++        ",
    "         ##+         ##+     ##+ ####+   ##+ ##+                ",
    "         ##+         ##+     ##+ ##++##  ##+ ##+                ",
    "         ##+         ##+     ##+ ##+  +####+ ########           ",
    "         ##+         ##+     ##+ ##+   ####+ ########+          ",
    "         ##+         ##+     ##+ ##+    +##+ ##+++++++          ",
    "         ##+         ##+     ##+ ##+     ##+ ##+                ",
    "         ##+         ##+     ##+ ##+     ##+ ##+                ",
    "         ##########   +###### ++ ##+     ##+ ##########         ",
    "          ++++++++++    ++++++    ++      ++  ++++++++++        ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
};

// These greys end up as prism scales: 0 collapses a prism to nothing, 112 gives about 0.44 of full
// size and 255 gives full size.
constexpr uint8_t grey(char c) {
    return c == '#' ? 0 : c == '+' ? 112 : 255;
}

// Pixel (row, column) lands at row * 64 + column, the order in which tint_and_place_prism reads
// it. Every art string must keep its 64 characters, since the loop indexes them without looking
// for the end.
constexpr std::array<uint8_t, FIELD_IMAGE_WIDTH * FIELD_IMAGE_HEIGHT> make_field_image() {
    std::array<uint8_t, FIELD_IMAGE_WIDTH * FIELD_IMAGE_HEIGHT> image{};
    for (int row = 0; row < FIELD_IMAGE_HEIGHT; ++row) {
        for (int column = 0; column < FIELD_IMAGE_WIDTH; ++column) {
            image[row * FIELD_IMAGE_WIDTH + column] = grey(FIELD_ART[row][column]);
        }
    }
    return image;
}

// One column fewer than the image is wide, because odd rows read one pixel further along: the last
// prism, n = 62 with p = 1, reads column 63 - 62 - 1 = 0. A 64th column would read column -1 in
// odd rows.
constexpr int FIELD_ROWS = 31;
constexpr int FIELD_COLUMNS = 63;

constexpr Camera SET_UP_CAMERA = {
    .eye_x = 0,
    .eye_y = 0,
    .eye_z = -80,
    .center_x = 0,
    .center_y = 0,
    .center_z = 0,
    .up_x = 0,
    .up_y = 1,
    .up_z = 0,
    .aspect = 1.3333334f,
    .fovy = 65,
    .z_near = 0.5f,
    .z_far = 512,
};

HexagonFieldState hexagon_field{SET_UP_CAMERA, 0};

void vertex(const float* corner, float ox, float oy, float oz, float dz) {
    glVertex3f(ox + corner[0], oy + corner[1], oz + corner[2] + dz);
}

}  // namespace

// The pieces meet without a step: both sides give 1 at t = 500 and t = 1500, and 0 at t = 2000.
// Halfway through the settle, t = 1750 gives 1 - 250 * 0.002 = 0.5. Only t above 2000 gives a
// negative amount, which is what switches the field to the burst.
float hexagon_phase_amount(float t) {
    if (t < 500) return t * 0.002f;
    if (t <= 1500) return 1;
    if (t <= 2000) return 1 - (t - 1500) * 0.002f;
    return (t - 2000) * -0.001f;
}

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to its own translation unit.
const std::array<uint8_t, FIELD_IMAGE_WIDTH* FIELD_IMAGE_HEIGHT> field_image = make_field_image();

const HexagonFieldState& hexagon_field_state() {
    return hexagon_field;
}

void reset_hexagon_field_state() {
    hexagon_field = HexagonFieldState{SET_UP_CAMERA, 0};
}

HexagonShape* make_hexagon_shape(float radius, float half_thickness) {
    auto* shape = static_cast<HexagonShape*>(std::malloc(sizeof(HexagonShape)));
    if (shape == nullptr) return nullptr;
    for (int i = 0; i < 6; ++i) {
        // Steps of a sixth of a turn, starting at +y: corner 0 is (0, radius) and corner 1 about
        // (0.866, 0.5) * radius. The corners therefore run clockwise seen from +z, and the
        // windings in build_hexagon_list depend on that order.
        double angle = i * 0.16666667 * 6.283;
        shape->corners[i][0] = static_cast<float>(std::sin(angle) * radius);
        shape->corners[i][1] = static_cast<float>(std::cos(angle) * radius);
        shape->corners[i][2] = 0;
    }
    shape->half_thickness = half_thickness;
    shape->apothem = static_cast<float>(std::sqrt(0.75));
    return shape;
}

void build_hexagon_list(const HexagonShape* shape, float ox, float oy, float oz) {
    const float h = shape->half_thickness;
    const auto& c = shape->corners;
    auto bottom = [&](int k) { vertex(c[k], ox, oy, oz, -h); };
    auto top = [&](int k) { vertex(c[k], ox, oy, oz, h); };

    // GL_COMPILE records without drawing, and reusing the same list number replaces the prism of
    // the previous frame. The offset and thickness are baked into the recorded vertices.
    glNewList(PRISM_LIST, GL_COMPILE);
    // Ambient and diffuse track the prism's colour, so GL ignores these two; they come before
    // glBegin because Mesa applies a material given inside glBegin in a display list even to
    // tracked properties, which would turn every prism grey.
    const GLfloat face_ambient[] = {0.1f, 0.1f, 0.1f, 1.0f};
    const GLfloat face_diffuse[] = {0.5f, 0.5f, 0.5f, 1.0f};
    const GLfloat face_specular[] = {0.8f, 0.8f, 0.8f, 1.0f};
    glMaterialfv(GL_FRONT, GL_AMBIENT, face_ambient);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, face_diffuse);
    glBegin(GL_TRIANGLES);
    // Specular and shininess are set here on every replay because the list ends with the side
    // faces' values, which would otherwise carry over to the next prism's caps.
    glMaterialfv(GL_FRONT, GL_SPECULAR, face_specular);
    glMaterialf(GL_FRONT, GL_SHININESS, 100.0f);
    // The bottom cap faces the scene's camera.
    for (int k = 1; k <= 4; ++k) {
        // Each cap is a fan of four triangles around corner 0. The top swaps k and k + 1, so both
        // caps wind counter-clockwise seen from outside.
        glNormal3f(0, 0, -1);
        bottom(0);
        bottom(k);
        bottom(k + 1);
        glNormal3f(0, 0, 1);
        top(0);
        top(k + 1);
        top(k);
    }
    const GLfloat side_specular[] = {0.2f, 0.2f, 0.2f, 1.0f};
    glMaterialfv(GL_FRONT, GL_SPECULAR, side_specular);
    glMaterialf(GL_FRONT, GL_SHININESS, 1.0f);
    for (int k = 0; k < 6; ++k) {
        int j = (k + 1) % 6;
        // Not the face's own normal: towards corner k, tilted to +z, and not normalised.
        glNormal3f(c[k][0], c[k][1], 1);
        // Two triangles make up each side, both counter-clockwise seen from outside. All six
        // vertices share one normal, so a side has no gradient from differing normals.
        bottom(j);
        bottom(k);
        top(k);
        top(j);
        bottom(j);
        top(k);
    }
    glEnd();
    glEndList();
}

float wrap_angle(float x) {
    return x > 3.1415f ? x - 3.1415f : x;
}

void draw_hexagon_field(float time, float amount) {
    const GLfloat position[] = {1, 1, -100, 0};
    const GLfloat ambient[] = {0, 0, 0, 1};
    const GLfloat diffuse[] = {0.5f, 0.5f, 0.5f, 1};
    const GLfloat specular[] = {0.8f, 0.8f, 0.8f, 1};
    const GLfloat local_viewer[] = {0.5f, 0.5f, 0.5f, 1};
    // GL transforms a light position by the model-view matrix current at this call, so the camera
    // has to be set beforehand. The w of 0 makes it a directional light, shining almost straight
    // along +z from the camera's side.
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    // GL reads only the first element for this parameter, and any non-zero value turns the local
    // viewer on.
    glLightModelfv(GL_LIGHT_MODEL_LOCAL_VIEWER, local_viewer);
    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHT0);

    HexagonShape* shape = make_hexagon_shape(1.0f, 0.2f);
    if (shape == nullptr) return;
    build_hexagon_list(shape, 0, 0, 0);
    const float apothem = shape->apothem;
    std::free(shape);  // the list holds all the field needs of it

    const FieldPass pass = begin_field_pass(time, amount, apothem);
    for (int r = 0; r < FIELD_ROWS; ++r) {
        for (int n = 0; n < FIELD_COLUMNS; ++n) {
            // This call leaves one matrix pushed, and the glPopMatrix below must match it for each
            // of the 31 * 63 = 1953 prisms, or the small model-view stack overflows.
            tint_and_place_prism(pass, r, n);
            glCallList(PRISM_LIST);
            glPopMatrix();
        }
    }
}

FieldPass begin_field_pass(float time, float amount, float apothem) {
    // The burst runs on the settle phase's last time: tints and phases stand still.
    if (amount >= 0) hexagon_field.held_time = time;
    const float t = amount >= 0 ? time : hexagon_field.held_time;
    // The centres are in grid units, compared with column n and row r: x swings over 0..32 and y
    // over 0..64, so a centre can lie outside the grid. At time 0 both stand at (16, 64).
    return FieldPass{
        .time = t,
        .amount = amount,
        .c1x = (std::sin(0.1f * t) + 1) * 16,
        .c1y = (std::cos(0.1f * t) + 1) * 32,
        .c2x = (std::sin(0.31f * t) + 1) * 16,
        .c2y = (std::cos(0.42f * t) + 1) * 32,
        .apothem = apothem,
    };
}

void tint_and_place_prism(const FieldPass& pass, int r, int n) {
    const float t = pass.time;
    const float amount = pass.amount;
    const int p = r % 2;
    // With a radius of 1 this is a honeycomb: columns are 1.732 apart, rows 1.5 apart, and odd
    // rows shift by half a column. The neighbour at (0.866, 1.5) is then also sqrt(0.75 + 2.25) =
    // 1.732 away.
    const float x = (n - 32) * (2 * pass.apothem) + p * pass.apothem;
    const float y = (r - 16) * 1.5f;
    const float d1 = std::sqrt((n - pass.c1x) * (n - pass.c1x) + (r - pass.c1y) * (r - pass.c1y));
    const float d2 = std::sqrt((n - pass.c2x) * (n - pass.c2x) + (r - pass.c2y) * (r - pass.c2y));
    // The components are not limited here: red reaches 62 / 32 = 1.9375 in the last column, and
    // blue passes 1 beyond a distance of 10 from the first centre.
    glColor4f(n * 0.03125f, r * 0.03125f, d1 * 0.1f, d2 * 0.1f);
    glPushMatrix();
    // Row 31 of the image is field row 0, so the image shows upright through a camera that
    // looks along +z (where +x runs to the left of the screen).
    const float s = field_image[(31 - r) * FIELD_IMAGE_WIDTH + (63 - n - p)] * 0.003921569f;
    // Translating before scaling keeps the grid pitch and shrinks each prism about its own centre.
    // Prisms equally far from a centre share an angle, so the turning spreads in rings, and an
    // amount of 0 leaves every prism flat.
    if (amount >= 0) {
        const float tilt = (d1 + t) * 10;
        const float turn = d2 * 9 + t * 10;
        glTranslatef(x, y, 0);
        glRotatef(wrap_angle(tilt) * amount, 1, 0, 0);
        glRotatef(wrap_angle(turn) * amount, 0, 1, 0);
        glScalef(s, s, s);
    } else {
        // A pseudo-random flight per prism; the argument reaches 1e9, so double.
        const double scatter =
            (static_cast<double>(d2) * 2394587 + static_cast<double>(d1) * 23489) * 4.1;
        // Adding 6 keeps the factor within 5..7, so z takes the sign of the amount and every
        // visible prism flies towards -z, where the camera is. At t = 2050 the amount is -0.05:
        // white prisms are at z -50 to -70, with the camera at -83.
        const float z = static_cast<float>((std::sin(scatter) + 6) * amount * 200);
        // Time counts eight times as much here as in the settle, yet the angles do not jump: both
        // are multiplied by the amount, which is 0 where the two phases meet.
        const float tilt = d1 * 10 + t * 80;
        const float turn = d2 * 9 + t * 80;
        // Scaled first, so the flight is scaled too: dark prisms stay near the axis.
        glScalef(s, s, s);
        glTranslatef(x, y, z);
        glRotatef(wrap_angle(tilt) * amount, 1, 0, 0);
        glRotatef(wrap_angle(turn) * amount, 0, 1, 0);
    }
}

void draw_hexagon_field_frame(float t, uint32_t credits_texture_name) {
    Camera& camera = hexagon_field.camera;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    camera.eye_x = 0;
    camera.eye_y = 0;
    // The eye backs away from z = -1 at the start to -81 when the burst begins and -101 at t =
    // 2500.
    camera.eye_z = -1 - t * 0.04f;
    set_camera(&camera);
    // The prisms have no texture coordinates, so with texturing left on each would be coloured by
    // a single texel of whatever texture is bound.
    glDisable(GL_TEXTURE_2D);
    draw_hexagon_field(t * 0.02f, hexagon_phase_amount(t));
    // Without its picture the overlay would be a white sheet; the field plays to its end bare.
    if (t > 2300 && credits_texture_name != 0) {
        // The strength starts at 0 at t = 2300 (57.5 s), reaches 1 at t = 2400 (60 s) and runs on
        // towards 2, with no clamp here.
        draw_textured_overlay(&camera, 0.73f, 1, 1, 1, (t - 2300) * 0.01f, credits_texture_name);
    }
}

void run_hexagon_field_scene() {
    hexagon_field.camera = SET_UP_CAMERA;
    // A run begun inside the burst (--from past 50 s) draws no settled frame: it holds the
    // settle's last time, where a run from the start holds within a frame of it.
    hexagon_field.held_time = 2000 * 0.02f;
    glViewport(0, 0, 640, 480);
    start_scene_clock();
    if (quit_requested()) return;
    const Texture* credits = asset_table().credits_texture;
    const uint32_t credits_name = credits != nullptr ? credits->name : 0;
    while (scene_frame_due(HEXAGON_FIELD_LENGTH_MS)) {
        // One unit of t is 25 ms, so 62500 ms gives t = 2500. Motion follows elapsed time and not
        // the frame count, so a slow machine shows fewer frames at the same speed.
        const float t = scene_elapsed_ms() * 0.04f;
        draw_hexagon_field_frame(t, credits_name);
        refresh_scene_clock();
        if (!present_and_continue()) return;
    }
}

}  // namespace vorlune

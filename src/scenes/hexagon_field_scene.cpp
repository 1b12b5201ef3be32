#include "scenes/hexagon_field_scene.h"

#include <GL/gl.h>

#include <cmath>

#include "scenes/asset_table.h"
#include "scenes/scenes.h"
#include "shell/display.h"
#include "shell/driver.h"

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

constexpr uint8_t grey(char c) {
    return c == '#' ? 0 : c == '+' ? 112 : 255;
}

constexpr std::array<uint8_t, FIELD_IMAGE_WIDTH * FIELD_IMAGE_HEIGHT> make_field_image() {
    std::array<uint8_t, FIELD_IMAGE_WIDTH * FIELD_IMAGE_HEIGHT> image{};
    for (int row = 0; row < FIELD_IMAGE_HEIGHT; ++row) {
        for (int column = 0; column < FIELD_IMAGE_WIDTH; ++column) {
            image[row * FIELD_IMAGE_WIDTH + column] = grey(FIELD_ART[row][column]);
        }
    }
    return image;
}

constexpr int FIELD_ROWS = 31;
constexpr int FIELD_COLUMNS = 63;
constexpr GLuint PRISM_LIST = 1;

void vertex(const float* corner, float ox, float oy, float oz, float dz) {
    glVertex3f(ox + corner[0], oy + corner[1], oz + corner[2] + dz);
}

float phase_amount(float t) {
    if (t < 500) return t * 0.002f;
    if (t <= 1500) return 1;
    if (t <= 2000) return 1 - (t - 1500) * 0.002f;
    return (t - 2000) * -0.001f;
}

}  // namespace

const std::array<uint8_t, FIELD_IMAGE_WIDTH* FIELD_IMAGE_HEIGHT> field_image = make_field_image();

HexagonFieldState hexagon_field{};

void reset_hexagon_field_state() {
    hexagon_field = HexagonFieldState{};
}

HexagonShape* make_hexagon_shape(float radius, float half_thickness) {
    auto* shape = new HexagonShape{};
    for (int i = 0; i < 6; ++i) {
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
    glMaterialfv(GL_FRONT, GL_SPECULAR, face_specular);
    glMaterialf(GL_FRONT, GL_SHININESS, 100.0f);
    // The bottom cap faces the scene's camera.
    for (int k = 1; k <= 4; ++k) {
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
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightModelfv(GL_LIGHT_MODEL_LOCAL_VIEWER, local_viewer);
    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHT0);

    HexagonShape* shape = make_hexagon_shape(1.0f, 0.2f);
    build_hexagon_list(shape, 0, 0, 0);
    const float apothem = shape->apothem;
    delete shape;  // the list holds all the field needs of it

    // The burst runs on the settle phase's last time: tints and phases stand still.
    float t = time;
    if (amount >= 0) {
        hexagon_field.held_time = time;
    } else {
        t = hexagon_field.held_time;
    }
    const float c1x = (std::sin(0.1f * t) + 1) * 16;
    const float c1y = (std::cos(0.1f * t) + 1) * 32;
    const float c2x = (std::sin(0.31f * t) + 1) * 16;
    const float c2y = (std::cos(0.42f * t) + 1) * 32;
    const float dx = 2 * apothem;

    for (int r = 0; r < FIELD_ROWS; ++r) {
        const int p = r % 2;
        for (int n = 0; n < FIELD_COLUMNS; ++n) {
            const float x = (n - 32) * dx + p * apothem;
            const float y = (r - 16) * 1.5f;
            const float d1 = std::sqrt((n - c1x) * (n - c1x) + (r - c1y) * (r - c1y));
            const float d2 = std::sqrt((n - c2x) * (n - c2x) + (r - c2y) * (r - c2y));
            glColor4f(n * 0.03125f, r * 0.03125f, d1 * 0.1f, d2 * 0.1f);
            glPushMatrix();
            // Row 31 of the image is field row 0, so the image shows upright through a camera
            // that looks along +z (where +x runs to the left of the screen).
            const float s = field_image[(31 - r) * FIELD_IMAGE_WIDTH + (63 - n - p)] * 0.003921569f;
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
                const float z = static_cast<float>((std::sin(scatter) + 6) * amount * 200);
                const float tilt = d1 * 10 + t * 80;
                const float turn = d2 * 9 + t * 80;
                glScalef(s, s, s);
                glTranslatef(x, y, z);
                glRotatef(wrap_angle(tilt) * amount, 1, 0, 0);
                glRotatef(wrap_angle(turn) * amount, 0, 1, 0);
            }
            glCallList(PRISM_LIST);
            glPopMatrix();
        }
    }
}

void draw_hexagon_field_frame(float t) {
    Camera& camera = hexagon_field.camera;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    camera.eye_x = 0;
    camera.eye_y = 0;
    camera.eye_z = -1 - t * 0.04f;
    set_camera(&camera);
    glDisable(GL_TEXTURE_2D);
    draw_hexagon_field(t * 0.02f, phase_amount(t));
    if (t > 2300) {
        uint32_t credits = assets.credits_texture != nullptr ? assets.credits_texture->name : 0;
        draw_textured_overlay(&camera, 0.73f, 1, 1, 1, (t - 2300) * 0.01f, credits);
    }
}

void run_hexagon_field_scene() {
    hexagon_field.camera = Camera{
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
    glViewport(0, 0, 640, 480);
    start_scene_clock();
    if (driver.quit_requested) return;
    while (driver.scene_elapsed_ms < 62500) {
        const float t = driver.scene_elapsed_ms * 0.04f;
        draw_hexagon_field_frame(t);
        refresh_scene_clock();
        present_frame();
        if (driver.quit_requested) return;
    }
}

}  // namespace vorlune

#include "shapes.h"

#include <algorithm>
#include <cmath>

namespace vorlune::demo_data {

const BoxSide SKY_FACES[SKY_FACE_COUNT] = {
    {"out", {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},   {"right", {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {"in", {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},    {"left", {-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {"down", {0, -1, 0}, {1, 0, 0}, {0, 0, -1}}, {"up", {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
};

const BoxSide GREET_SIDES[GREET_PANEL_COUNT] = {
    {"out", {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    {"right", {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {"in", {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    {"left", {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
};

Vec3 sky_face_point(const BoxSide& side, float fx, float fy) {
    const float a = 2 * fx - 1, b = 2 * fy - 1;
    return {side.centre.x + a * side.right.x + b * side.up.x,
            side.centre.y + a * side.right.y + b * side.up.y,
            side.centre.z + a * side.right.z + b * side.up.z};
}

namespace {

void push(std::vector<float>& v, float a, float b) {
    v.push_back(a);
    v.push_back(b);
}

void push(std::vector<float>& v, Vec3 p) {
    v.push_back(p.x);
    v.push_back(p.y);
    v.push_back(p.z);
}

void push_triangle(std::vector<uint32_t>& faces, uint32_t a, uint32_t b, uint32_t c) {
    faces.push_back(a);
    faces.push_back(b);
    faces.push_back(c);
}

// A grid over a box side, counter-clockwise seen by the side's viewer: positions at
// scale * (centre + (2fx - 1) right * half_w + (2fy - 1) up * half_h), coordinates from
// (s0, t0) at the bottom left to (s1, t1) at the top right.
ShapeMesh make_grid(const BoxSide& side, float depth, float half_w, float half_h, int cells_x,
                    int cells_y, float s0, float s1, float t0, float t1) {
    ShapeMesh mesh;
    for (int j = 0; j <= cells_y; ++j) {
        for (int i = 0; i <= cells_x; ++i) {
            const float fx = static_cast<float>(i) / static_cast<float>(cells_x);
            const float fy = static_cast<float>(j) / static_cast<float>(cells_y);
            const float a = (2 * fx - 1) * half_w, b = (2 * fy - 1) * half_h;
            push(mesh.positions, Vec3{side.centre.x * depth + a * side.right.x + b * side.up.x,
                                      side.centre.y * depth + a * side.right.y + b * side.up.y,
                                      side.centre.z * depth + a * side.right.z + b * side.up.z});
            push(mesh.tex_coords, s0 + (s1 - s0) * fx, t0 + (t1 - t0) * fy);
        }
    }
    const auto row = static_cast<uint32_t>(cells_x + 1);
    for (int j = 0; j < cells_y; ++j) {
        for (int i = 0; i < cells_x; ++i) {
            const uint32_t v = static_cast<uint32_t>(j) * row + static_cast<uint32_t>(i);
            push_triangle(mesh.faces, v, v + 1, v + row + 1);
            push_triangle(mesh.faces, v, v + row + 1, v + row);
        }
    }
    return mesh;
}

}  // namespace

ShapeMesh make_sky_face(int face, float half_size, int cells, int texture_size) {
    // Texel centres run from one edge of the face to the other (see the sky pictures), so the
    // edges sit on the first and last texel centres: half a texel inside 0..1.
    const float inset = 0.5f / static_cast<float>(texture_size);
    return make_grid(SKY_FACES[face], half_size, half_size, half_size, cells, cells, inset,
                     1 - inset, inset, 1 - inset);
}

ShapeMesh make_greet_panel(int panel, float half_width, float half_height, int cells) {
    return make_grid(GREET_SIDES[panel], half_width, half_width, half_height, cells,
                     std::max(1, cells / 2), 0, 1, 0, 1);
}

ShapeMesh make_hexagon_body(const HexagonBodyShape& shape) {
    // The body is the set where a soft maximum over its eight face planes (six sides, two
    // caps) stays below 1; along a direction d its surface lies at 1 / smax(n_k . d / a_k).
    constexpr double PI = 3.14159265358979323846;
    auto radius = [&](double x, double y, double z) {
        double sum = 0;
        for (int k = 0; k < 6; ++k) {
            const double angle = PI / 6 + k * PI / 3;  // normals between the corners
            const double along = (x * std::cos(angle) + z * std::sin(angle)) / shape.apothem;
            if (along > 0) sum += std::pow(along, shape.roundness);
        }
        sum += std::pow(std::fabs(y) / shape.half_height, shape.roundness);
        return 1.0 / std::pow(sum, 1.0 / shape.roundness);
    };
    ShapeMesh mesh;
    const float extent =
        std::max(shape.apothem / std::cos(static_cast<float>(PI) / 6), shape.half_height);
    auto add_vertex = [&](double x, double y, double z) {
        const double r = radius(x, y, z);
        const Vec3 p{static_cast<float>(x * r), static_cast<float>(y * r),
                     static_cast<float>(z * r)};
        push(mesh.positions, p);
        push(mesh.tex_coords, 0.5f + p.x / (2 * extent), 0.5f + p.y / (2 * extent));
    };
    add_vertex(0, 1, 0);  // top pole
    for (int ring = 1; ring < shape.rings; ++ring) {
        const double polar = PI * ring / shape.rings;
        for (int s = 0; s < shape.sectors; ++s) {
            const double around = 2 * PI * s / shape.sectors;
            add_vertex(std::sin(polar) * std::cos(around), std::cos(polar),
                       std::sin(polar) * std::sin(around));
        }
    }
    add_vertex(0, -1, 0);  // bottom pole
    const auto sectors = static_cast<uint32_t>(shape.sectors);
    const auto inner_rings = static_cast<uint32_t>(shape.rings - 1);
    auto ring_vertex = [&](uint32_t ring, uint32_t s) { return 1 + ring * sectors + s % sectors; };
    const uint32_t bottom = 1 + inner_rings * sectors;
    // Seen from outside with y up, the angle `around` runs clockwise (from +x towards +z), so
    // a counter-clockwise triangle goes against it.
    for (uint32_t s = 0; s < sectors; ++s) {
        push_triangle(mesh.faces, 0, ring_vertex(0, s + 1), ring_vertex(0, s));
        for (uint32_t r = 0; r + 1 < inner_rings; ++r) {
            push_triangle(mesh.faces, ring_vertex(r, s), ring_vertex(r, s + 1),
                          ring_vertex(r + 1, s + 1));
            push_triangle(mesh.faces, ring_vertex(r, s), ring_vertex(r + 1, s + 1),
                          ring_vertex(r + 1, s));
        }
        push_triangle(mesh.faces, bottom, ring_vertex(inner_rings - 1, s),
                      ring_vertex(inner_rings - 1, s + 1));
    }
    return mesh;
}

}  // namespace vorlune::demo_data

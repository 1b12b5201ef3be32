// Fuzz target for the 3DS reader: any image is either refused, handing back nothing, or yields
// lists whose face indices all name a vertex. Each input is walked without and with an object
// name filter, so both ways through the objects are reached.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "assets/reader_3ds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Larger inputs only repeat what small ones reach, at a higher cost per input.
    if (size > 65536) return 0;
    for (const char* filter : {static_cast<const char*>(nullptr), "Box01"}) {
        vorlune::RawVertex* vertices = nullptr;
        uint32_t* faces = nullptr;
        uint32_t vertex_count = 0;
        uint32_t face_count = 0;
        if (vorlune::parse_3ds(data, size, filter, &vertices, &faces, &vertex_count, &face_count)) {
            for (size_t i = 0; i < static_cast<size_t>(face_count) * 3; ++i) {
                if (faces[i] >= vertex_count) __builtin_trap();
            }
            volatile float sink = 0;
            for (uint32_t i = 0; i < vertex_count; ++i)
                sink = sink + vertices[i].x + vertices[i].u;
        } else if (vertices != nullptr || faces != nullptr || vertex_count != 0 ||
                   face_count != 0) {
            __builtin_trap();
        }
        std::free(vertices);
        std::free(faces);
    }
    return 0;
}

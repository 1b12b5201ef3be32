#include "demo_data.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>

#include "archive/archive_reader.h"
#include "archive/writer/archive_writer.h"
#include "music.h"
#include "pictures.h"
#include "shapes.h"

namespace vorlune::demo_data {

const char* const PICTURE_NAMES[PICTURE_COUNT] = {
    "kredit.tga",
    "cldsmap2.tga",
    "recurse.tga",
    "cubemap/out.tga",
    "cubemap/right.tga",
    "cubemap/in.tga",
    "cubemap/left.tga",
    "cubemap/down.tga",
    "cubemap/up.tga",
    "cubemap/greetout.tga",
    "cubemap/greetright.tga",
    "cubemap/greetin.tga",
    "cubemap/greetleft.tga",
};

const char* const MESH_NAMES[MESH_COUNT] = {
    "sekskantmed.3ds", "greet0.3ds", "greet1.3ds", "greet2.3ds", "greet3.3ds", "cube0.3ds",
    "cube1.3ds",       "cube2.3ds",  "cube3.3ds",  "cube4.3ds",  "cube5.3ds",
};

namespace {

constexpr int FIRST_SKY_PICTURE = 3;
constexpr int FIRST_GREET_PICTURE = 9;
constexpr int FIRST_GREET_MESH = 1;
constexpr int FIRST_SKY_MESH = 5;

bool uses_fonts(int picture) {
    return picture == 0 || picture >= FIRST_GREET_PICTURE;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    const std::string part = path + ".part";
    std::FILE* out = std::fopen(part.c_str(), "wb");
    bool ok = out != nullptr;
    if (ok) ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    if (ok) ok = std::rename(part.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::remove(part.c_str());
        *error = "cannot write " + path;
    }
    return ok;
}

// Runs the jobs on up to eight threads, each taking the next job not yet taken.
void run_jobs(const std::vector<std::function<void()>>& jobs) {
    std::atomic<size_t> next{0};
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (size_t j = next++; j < jobs.size(); j = next++)
                jobs[j]();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace

int64_t member_time() {
    std::tm noon{};
    noon.tm_year = 2025 - 1900;
    noon.tm_mon = 0;
    noon.tm_mday = 1;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&noon));
}

std::vector<uint8_t> make_picture(int index, const Fonts& fonts) {
    if (index == 0) return encode_tga(draw_credits(fonts));
    if (index == 1) return encode_tga(draw_clouds());
    if (index == 2) return encode_tga(draw_recurse(RecurseLook{}));
    if (index < FIRST_GREET_PICTURE)
        return encode_tga(draw_sky_face(index - FIRST_SKY_PICTURE, SKY_FACE_SIZE));
    return encode_tga(draw_greet_panel(index - FIRST_GREET_PICTURE, fonts));
}

std::vector<uint8_t> make_mesh(int index, std::string* error) {
    if (index == 0) return encode_3ds(make_hexagon_body(HexagonBodyShape{}), "sekskant", error);
    if (index < FIRST_SKY_MESH) {
        return encode_3ds(make_greet_panel(index - FIRST_GREET_MESH, GREET_HALF_WIDTH,
                                           GREET_HALF_HEIGHT, GREET_PANEL_CELLS),
                          "greet", error);
    }
    return encode_3ds(
        make_sky_face(index - FIRST_SKY_MESH, SKY_HALF_SIZE, SKY_FACE_CELLS, SKY_FACE_SIZE), "cube",
        error);
}

bool write_demo_data(const char* dir, const Fonts& fonts, const DataOptions& options,
                     std::string* error) {
    const std::string folder = std::string(dir) + "/";
    // The pictures with text are drawn here first (FreeType faces are not shared between
    // threads); then the tune, the other pictures and the packing of every member run on a few
    // threads. Non-solid members are packed one archive each and joined: each member's blocks
    // stand alone, so the joined archive is the one a single writer would have made.
    std::vector<uint8_t> pictures[PICTURE_COUNT];
    for (int i = 0; i < PICTURE_COUNT; ++i) {
        if (uses_fonts(i)) pictures[i] = make_picture(i, fonts);
    }
    PackOptions pack;
    pack.method = 5;
    pack.solid = options.solid;
    auto member = [&pictures](int i) {
        PackBuffer m;
        m.name = PICTURE_NAMES[i];
        m.data = pictures[i].data();
        m.size = pictures[i].size();
        m.mtime = member_time();
        return m;
    };

    std::vector<uint8_t> mp3;
    std::string music_error;
    std::vector<uint8_t> packed[PICTURE_COUNT];
    PackError pack_errors[PICTURE_COUNT] = {};
    std::vector<std::function<void()>> jobs;
    jobs.push_back([&] {
        const double seconds = options.music_seconds > 0 ? options.music_seconds : MUSIC_SECONDS;
        make_music_mp3(seconds, &mp3, &music_error);
    });
    for (int i = 0; i < PICTURE_COUNT; ++i) {
        jobs.push_back([&, i] {
            if (!uses_fonts(i)) pictures[i] = make_picture(i, Fonts{});
            if (options.solid) return;
            const PackBuffer m = member(i);
            pack_errors[i] = pack_to_memory(&m, 1, pack, &packed[i], nullptr);
        });
    }
    run_jobs(jobs);

    std::vector<uint8_t> archive;
    if (options.solid) {
        std::vector<PackBuffer> members;
        for (int i = 0; i < PICTURE_COUNT; ++i)
            members.push_back(member(i));
        const PackError e = pack_to_memory(members.data(), members.size(), pack, &archive, nullptr);
        if (e != PackError::NONE) {
            *error = std::string("demo.rar: ") + pack_error_text(e);
            return false;
        }
    } else {
        constexpr size_t HEAD = SIGNATURE_SIZE + MAIN_HEADER_SIZE;
        for (int i = 0; i < PICTURE_COUNT; ++i) {
            if (pack_errors[i] != PackError::NONE || packed[i].size() < HEAD) {
                *error = std::string("demo.rar: ") + PICTURE_NAMES[i] + ": " +
                         pack_error_text(pack_errors[i]);
                return false;
            }
            archive.insert(archive.end(), packed[i].begin() + (i == 0 ? 0 : HEAD), packed[i].end());
        }
    }
    if (!write_file(folder + "demo.rar", archive, error)) return false;

    for (int i = 0; i < MESH_COUNT; ++i) {
        std::string reason;
        const std::vector<uint8_t> mesh = make_mesh(i, &reason);
        if (mesh.empty()) {
            *error = std::string(MESH_NAMES[i]) + ": " + reason;
            return false;
        }
        if (!write_file(folder + MESH_NAMES[i], mesh, error)) return false;
    }

    if (mp3.empty()) {
        *error = "demo.mp3: " + music_error;
        return false;
    }
    return write_file(folder + "demo.mp3", mp3, error);
}

}  // namespace vorlune::demo_data

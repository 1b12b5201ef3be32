// The loading scene's work on the files make_demo_data writes, on the headless backend: 13
// extractions from "demo.rar", the 46 textures made from them and the 13 mesh reads with
// their normals, in milliseconds (best and median of several rounds). Beside it the same
// pictures packed the other ways the archive could be: one solid stream (every extraction
// then decodes the members in front of it again) and with the audio mode where it packs
// smaller. And the time make_demo_data itself takes.
//   demo_load_bench [DIR]   DIR: a folder the tool has filled (default: made here, and timed)
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "archive/archive_reader.h"
#include "archive/writer/archive_writer.h"
#include "assets/mesh.h"
#include "assets/mesh_draw.h"
#include "assets/texture.h"
#include "demo_data.h"
#include "headless_display.h"
#include "platform/platform.h"
#include "scenes/asset_table.h"
#include "scenes/scenes.h"
#include "shell/display.h"

using namespace vorlune;
using namespace vorlune::demo_data;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock never runs backwards, so a change of the system time during a round cannot
// distort the result.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// All values are milliseconds. The two arrays split extract and textures by picture, while meshes
// are timed only as a whole.
struct LoadTimes {
    double extract = 0, textures = 0, meshes = 0;
    double member_extract[PICTURE_COUNT] = {}, member_textures[PICTURE_COUNT] = {};
    double total() const { return extract + textures + meshes; }
};

// One round of loading, as the loading scene orders it; every texture is deleted afterwards.
bool load_once(const std::string& dir, const std::string& archive, LoadTimes* times) {
    // Textures to build from each picture, in the order of PICTURE_NAMES: 1 + 2 + 33 + 10 * 1 =
    // 46. A count above one decodes the same extracted buffer again, so the third picture is
    // extracted once but turned into a texture 33 times.
    const int textures_made[PICTURE_COUNT] = {1, 2, 33, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<GLuint> names;
    for (int i = 0; i < PICTURE_COUNT; ++i) {
        uint8_t* buffer = nullptr;
        int32_t size = 0;
        Clock::time_point start = Clock::now();
        if (extract_file(&buffer, &size, PICTURE_NAMES[i], archive.c_str(), nullptr) != 1) {
            std::fprintf(stderr, "demo_load_bench: cannot extract %s\n", PICTURE_NAMES[i]);
            return false;
        }
        times->member_extract[i] = ms_since(start);
        times->extract += times->member_extract[i];
        start = Clock::now();
        for (int k = 0; k < textures_made[i]; ++k) {
            Texture* texture = texture_from_tga(buffer, static_cast<size_t>(size));
            if (texture == nullptr) return false;
            // Only the GL name is needed from here on. Freeing the struct leaves the GL texture
            // alive, and the names are deleted together at the end of the round.
            names.push_back(texture->name);
            std::free(texture);
        }
        // GL may defer work, so waiting here charges this picture's uploads to its own time
        // instead of letting them run into the next extraction.
        glFinish();
        times->member_textures[i] = ms_since(start);
        times->textures += times->member_textures[i];
        std::free(buffer);
    }
    // The first mesh is listed three times because it is read and parsed three times; each entry
    // counts as a separate load in the 13.
    const char* const meshes[13] = {
        "sekskantmed.3ds", "sekskantmed.3ds", "sekskantmed.3ds", "greet0.3ds", "greet1.3ds",
        "greet2.3ds",      "greet3.3ds",      "cube0.3ds",       "cube1.3ds",  "cube2.3ds",
        "cube3.3ds",       "cube4.3ds",       "cube5.3ds"};
    const Clock::time_point start = Clock::now();
    std::vector<Mesh*> loaded;
    for (const char* name : meshes) {
        Mesh* mesh = load_3ds_mesh((dir + "/" + name).c_str(), nullptr);
        if (mesh == nullptr) return false;
        compute_vertex_normals(mesh);
        loaded.push_back(mesh);
    }
    // The clock is read before the meshes and textures are released, so cleanup is not part of any
    // figure.
    times->meshes += ms_since(start);
    for (Mesh* mesh : loaded)
        mesh_free(mesh);
    glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
    return true;
}

// The loading scene itself, its one frame included, over the same rounds; every texture it made
// is deleted afterwards.
void report_loading_scene(const std::string& dir) {
    // run_loading_scene takes no folder, so the working directory is moved to dir for the rounds.
    // It has to be put back afterwards: a relative dir from the command line would no longer
    // resolve in the reports that follow.
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr || chdir(dir.c_str()) != 0) return;
    constexpr int ROUNDS = 7;
    std::vector<double> times;
    for (int r = 0; r <= ROUNDS; ++r) {
        const Clock::time_point start = Clock::now();
        run_loading_scene();
        glFinish();
        const double ms = ms_since(start);
        if (r > 0) times.push_back(ms);  // the first round warms up
        const AssetTable& table = asset_table();
        // Two textures are held in the table as bare names, the others through pointers that may
        // be null. glDeleteTextures ignores zero and names that no longer exist, so an unset name
        // or one listed twice does no harm.
        std::vector<GLuint> names = {table.env_texture_name, table.recurse_texture_name};
        auto keep = [&names](const Texture* texture) {
            if (texture != nullptr) names.push_back(texture->name);
        };
        keep(table.credits_texture);
        keep(table.env_texture);
        for (const Texture* texture : table.ring_textures)
            keep(texture);
        for (const Texture* texture : table.cube_textures)
            keep(texture);
        for (const Texture* texture : table.greet_textures)
            keep(texture);
        glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
        reset_asset_table();
    }
    // Eight passes leave seven times. Once sorted, the first is the best and index 7 / 2 = 3, the
    // fourth, is the median.
    std::sort(times.begin(), times.end());
    std::printf("%-26s %8.1f %8.1f\n", "the loading scene itself", times.front(),
                times[ROUNDS / 2]);
    if (chdir(here) != 0) std::perror(here);
}

// Runs one uncounted round to warm up, then seven measured ones. If a round fails, the function
// returns without printing a row.
void report(const char* label, const std::string& dir, const std::string& archive,
            bool per_member) {
    constexpr int ROUNDS = 7;
    std::vector<LoadTimes> rounds;
    LoadTimes warm;
    if (!load_once(dir, archive, &warm)) return;
    for (int r = 0; r < ROUNDS; ++r) {
        LoadTimes t;
        if (!load_once(dir, archive, &t)) return;
        rounds.push_back(t);
    }
    // Whole rounds are sorted by their total, so the extract, textures and meshes columns all come
    // from the same median round and add up to the median printed beside them. Medians taken per
    // column would not have to.
    std::sort(rounds.begin(), rounds.end(),
              [](const LoadTimes& a, const LoadTimes& b) { return a.total() < b.total(); });
    const LoadTimes& best = rounds.front();
    const LoadTimes& median = rounds[ROUNDS / 2];
    std::printf("%-26s %8.1f %8.1f %10.1f %10.1f %8.1f\n", label, best.total(), median.total(),
                median.extract, median.textures, median.meshes);
    for (int i = 0; per_member && i < PICTURE_COUNT; ++i) {
        std::printf("  %-24s %28.2f %10.2f\n", PICTURE_NAMES[i], median.member_extract[i],
                    median.member_textures[i]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    std::filesystem::path made;
    Fonts fonts;
    std::string error;
    // The fonts are needed even when a filled folder is given, because the pictures for the extra
    // archives are made from them below.
    if (!open_fonts(DEFAULT_FONT_DIR, &fonts, &error)) {
        std::fprintf(stderr, "demo_load_bench: %s\n", error.c_str());
        return 1;
    }
    if (argc > 1) {
        dir = argv[1];
    } else {
        // The process id keeps simultaneous runs in separate folders. made stays empty when a
        // folder is given on the command line, and that is what spares the caller's folder from
        // removal at the end.
        made = std::filesystem::temp_directory_path() /
               ("vorlune-load-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        dir = made.string();
        const Clock::time_point start = Clock::now();
        if (!write_demo_data(dir.c_str(), fonts, DataOptions{}, &error)) {
            std::fprintf(stderr, "demo_load_bench: %s\n", error.c_str());
            return 1;
        }
        std::printf("make_demo_data (all files, %u hardware threads): %.0f ms\n",
                    std::thread::hardware_concurrency(), ms_since(start));
    }

    // The same pictures packed the other ways: as one solid stream, and with the audio mode.
    const std::vector<std::vector<uint8_t>> pictures = make_pictures(fonts);
    close_fonts(&fonts);
    struct Variant {
        const char* label;
        PackOptions options;
        std::string path;
        double pack_ms;
    };
    // Both archives go into dir next to demo.rar, so each report reads the same mesh files and
    // differs only in the archive it extracts from.
    Variant variants[2] = {
        {"solid", archive_options(true), dir + "/solid-bench.rar", 0},
        {"audio mode where smaller", archive_options(false), dir + "/audio-bench.rar", 0}};
    variants[1].options.audio = AudioMode::AUTO;
    for (Variant& v : variants) {
        std::vector<uint8_t> archive;
        const Clock::time_point start = Clock::now();
        if (!pack_pictures(pictures, v.options, &archive, &error)) {
            std::fprintf(stderr, "demo_load_bench: %s: %s\n", v.label, error.c_str());
            return 1;
        }
        // Taken before the file is opened, so the packing time leaves out writing the archive to
        // disk.
        v.pack_ms = ms_since(start);
        std::FILE* out = std::fopen(v.path.c_str(), "wb");
        if (out == nullptr ||
            std::fwrite(archive.data(), 1, archive.size(), out) != archive.size()) {
            std::fprintf(stderr, "demo_load_bench: cannot write %s\n", v.path.c_str());
            return 1;
        }
        std::fclose(out);
    }

    // The display has to be open before the first report, since loading creates textures and calls
    // glFinish. Packing needs no GL and is done by then.
    if (!bench::open_headless_display("demo_load_bench")) return 1;
    std::printf("loading, ms:                %8s %8s %10s %10s %8s\n", "best", "median", "extract",
                "textures", "meshes");
    report("demo.rar (as made)", dir, dir + "/demo.rar", true);
    report_loading_scene(dir);
    for (const Variant& v : variants)
        report(v.label, dir, v.path, false);
    // The sizes are read from disk, so this must come before the extra archives are removed.
    std::printf("archive bytes: demo.rar %ju",
                static_cast<uintmax_t>(std::filesystem::file_size(dir + "/demo.rar")));
    for (const Variant& v : variants) {
        std::printf(", %s %ju (packed in %.0f ms)", v.label,
                    static_cast<uintmax_t>(std::filesystem::file_size(v.path)), v.pack_ms);
    }
    std::printf("\n");
    platform::shutdown();
    // The extra archives are removed even from a folder the caller supplied; the folder itself
    // goes only if this run created it.
    for (const Variant& v : variants)
        std::filesystem::remove(v.path);
    if (!made.empty()) std::filesystem::remove_all(made);
    return 0;
}

/*
 * Builds the demo's pictures, meshes and music in memory and writes them to a folder.
 * write_demo_data leads: it starts the music on its own thread, has the pictures drawn and packed
 * into one archive, then writes the archive, the meshes and the music in that order, stopping at
 * the first failure with a message in *error. Pictures and meshes are known by their index, which
 * must agree with the name tables and the constants below. Parallel jobs each fill a slot of their
 * own, so the order in which they finish does not change the output.
 */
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

namespace {

// Where each group starts in the name tables. Pictures 3 to 8 are the sky and the greetings start
// at 9; among the meshes the greetings come first, 1 to 4, and the sky starts at 5.
constexpr int FIRST_SKY_PICTURE = 3;
constexpr int FIRST_GREET_PICTURE = 9;
constexpr int FIRST_GREET_MESH = 1;
constexpr int FIRST_SKY_MESH = 5;

// Must agree with make_picture: a picture that draws text but is missing here would be drawn on
// another thread with empty Fonts.
bool uses_fonts(int picture) {
    return picture == 0 || picture >= FIRST_GREET_PICTURE;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    // Written under another name and renamed when complete, so a failed write does not leave half
    // a file under the real name.
    const std::string part = path + ".part";
    std::FILE* out = std::fopen(part.c_str(), "wb");
    bool ok = out != nullptr;
    if (ok) ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Closing flushes what is still buffered, so a full disk may show up only here.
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
    // hardware_concurrency may return 0 when the number is unknown; the clamp makes that one
    // worker.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            // The atomic increment hands each index to one worker. next runs past the end as the
            // workers stop, which does no harm.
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
    // Lets mktime decide about summer time. The result is noon in local time, so its value depends
    // on the time zone.
    noon.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&noon));
}

// The index is not checked. Each group takes its number within the group: picture 3 is sky face 0
// and picture 9 is greeting panel 0.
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

PackOptions archive_options(bool solid) {
    PackOptions options;
    options.method = 5;
    options.solid = solid;
    // The audio mode would take the smooth pictures for sound: a few per cent smaller, but
    // they decode several times slower, and loading is what counts.
    options.audio = AudioMode::OFF;
    return options;
}

std::vector<std::vector<uint8_t>> make_pictures(const Fonts& fonts) {
    // FreeType faces are not shared between threads: the pictures with text are drawn here,
    // the others on a few threads meanwhile.
    std::vector<std::vector<uint8_t>> pictures(PICTURE_COUNT);
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < PICTURE_COUNT; ++i) {
        // i is captured by value because the loop moves on before the job runs; pictures already
        // has its full size, so its slots stay in place.
        if (!uses_fonts(i))
            jobs.push_back([&pictures, i] { pictures[i] = make_picture(i, Fonts{}); });
    }
    // run_jobs blocks until its jobs are done, so it gets a thread of its own while this one draws
    // the text. The join below has to come before the return, since the jobs refer to local
    // vectors.
    std::thread others([&jobs] { run_jobs(jobs); });
    for (int i = 0; i < PICTURE_COUNT; ++i) {
        if (uses_fonts(i)) pictures[i] = make_picture(i, fonts);
    }
    others.join();
    return pictures;
}

bool pack_pictures(const std::vector<std::vector<uint8_t>>& pictures, const PackOptions& options,
                   std::vector<uint8_t>* archive, std::string* error) {
    archive->clear();
    std::vector<PackBuffer> members(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        members[i].name = PICTURE_NAMES[i];
        // Only a pointer is stored, so pictures has to stay unchanged until packing is done.
        members[i].data = pictures[i].data();
        members[i].size = pictures[i].size();
        members[i].mtime = member_time();
    }
    // In a solid archive a member is packed with the help of those before it, so one writer has to
    // take them all in order.
    if (options.solid) {
        const PackError e =
            pack_to_memory(members.data(), members.size(), options, archive, nullptr);
        if (e != PackError::NONE) *error = std::string("demo.rar: ") + pack_error_text(e);
        return e == PackError::NONE;
    }
    // Members of a non-solid archive stand alone, so each is packed as an archive of its own
    // on a thread of its own, and the archives are joined behind the first one's main header:
    // the same bytes as one writer adding them in turn.
    std::vector<std::vector<uint8_t>> packed(members.size());
    std::vector<PackError> errors(members.size(), PackError::NONE);
    std::vector<std::function<void()>> jobs;
    for (size_t i = 0; i < members.size(); ++i) {
        jobs.push_back(
            [&, i] { errors[i] = pack_to_memory(&members[i], 1, options, &packed[i], nullptr); });
    }
    run_jobs(jobs);
    constexpr size_t HEAD = SIGNATURE_SIZE + MAIN_HEADER_SIZE;
    for (size_t i = 0; i < members.size(); ++i) {
        // The size check also keeps the iterator below from starting past the end.
        if (errors[i] != PackError::NONE || packed[i].size() < HEAD) {
            *error = "demo.rar: " + members[i].name + ": " + pack_error_text(errors[i]);
            // Removes the members already joined, so a failure leaves no partial archive.
            archive->clear();
            return false;
        }
        archive->insert(archive->end(), packed[i].begin() + (i == 0 ? 0 : HEAD), packed[i].end());
    }
    return true;
}

bool write_demo_data(const char* dir, const Fonts& fonts, const DataOptions& options,
                     std::string* error) {
    const std::string folder = std::string(dir) + "/";
    // The tune takes longest: it is made on threads of its own meanwhile.
    std::vector<uint8_t> mp3;
    // Separate from *error, which packing may write on this thread at the same time.
    std::string music_error;
    std::thread music([&] {
        const double seconds = options.music_seconds > 0 ? options.music_seconds : MUSIC_SECONDS;
        make_music_mp3(seconds, &mp3, &music_error);
    });
    std::vector<uint8_t> archive;
    const bool packed =
        pack_pictures(make_pictures(fonts), archive_options(options.solid), &archive, error);
    // Joined before any return, because destroying a running std::thread ends the program; mp3 and
    // music_error may be read only from here on.
    music.join();
    if (!packed || !write_file(folder + "demo.rar", archive, error)) return false;
    for (int i = 0; i < MESH_COUNT; ++i) {
        std::string reason;
        const std::vector<uint8_t> mesh = make_mesh(i, &reason);
        if (mesh.empty()) {
            *error = std::string(MESH_NAMES[i]) + ": " + reason;
            return false;
        }
        if (!write_file(folder + MESH_NAMES[i], mesh, error)) return false;
    }
    // An empty result means the music failed. It is reported and written last, so demo.mp3 appears
    // only after all the other files, which the tests use as the sign of a finished run.
    if (mp3.empty()) {
        *error = "demo.mp3: " + music_error;
        return false;
    }
    return write_file(folder + "demo.mp3", mp3, error);
}

}  // namespace vorlune::demo_data

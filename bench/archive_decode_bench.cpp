// RAR 2.0 decode throughput beside zlib's inflate on the same bytes, and the cost of one
// extract_file call (the loading scene makes 13 at start-up).
//   archive_decode_bench [ARCHIVE...]
// Each archive is decoded member by member through one decoder (solid runs continue),
// compressed members only. The decoded bytes are deflated with compress2 at level 9 in the same
// run and inflated for the comparison. With no arguments it decodes the shared fixtures and
// archives our writer makes (method 3, in memory) of files every Debian machine has: the licence
// texts as one solid archive, /usr/bin/bash, libc, and generated 8- and 16-bit stereo PCM
// (which the writer packs in audio mode).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/writer/archive_writer.h"
#include "corpus.h"

namespace {

using namespace vorlune;
using Clock = std::chrono::steady_clock;

struct Member {
    std::vector<uint8_t> packed;
    uint32_t unp_size;
    bool solid;
};

struct Corpus {
    std::string name;
    std::vector<Member> members;
};

bool load_corpus(const std::string& path, Corpus& corpus) {
    ArchiveReader reader{};
    if (open_archive(reader, path.c_str()) != ArchiveError::NONE) return false;
    if (corpus.name.empty()) corpus.name = path.substr(path.find_last_of('/') + 1);
    ArchiveError walk;
    while (next_member(reader, &walk) > 0) {
        const FileHeader& h = reader.file_header;
        if (h.method == METHOD_STORED || (h.head_flags & FILE_FLAG_ENCRYPTED) != 0) {
            skip_member(reader);
            continue;
        }
        Member m{std::vector<uint8_t>(h.pack_size), h.unp_size,
                 (h.head_flags & FILE_FLAG_SOLID) != 0};
        m.packed.resize(read_member_data(reader, m.packed.data()));
        corpus.members.push_back(std::move(m));
    }
    close_archive(reader);
    return !corpus.members.empty();
}

// Packs `files` (path, bytes) with our writer into a temporary archive and loads it.
bool writer_corpus(const std::string& name,
                   const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                   bool solid, Corpus& corpus) {
    std::vector<PackBuffer> buffers;
    for (const auto& [path, bytes] : files) {
        if (bytes.empty()) return false;
        PackBuffer b;
        b.name = path.substr(path.find_last_of('/') + 1);
        b.data = bytes.data();
        b.size = bytes.size();
        buffers.push_back(b);
    }
    PackOptions options;
    options.solid = solid;
    std::vector<uint8_t> archive;
    if (pack_to_memory(buffers.data(), buffers.size(), options, &archive, nullptr) !=
        PackError::NONE)
        return false;
    char path[] = "/tmp/archive_decode_bench.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "wb");
    const bool written =
        f != nullptr && std::fwrite(archive.data(), 1, archive.size(), f) == archive.size();
    if (f != nullptr) std::fclose(f);
    corpus.name = name;
    const bool ok = written && load_corpus(path, corpus);
    std::remove(path);
    return ok;
}

// Decodes every member once; gives the bytes that came out.
std::vector<uint8_t> decode_corpus(const Corpus& corpus, Rar20Decoder& decoder,
                                   std::vector<uint8_t>& scratch) {
    std::vector<uint8_t> all;
    reset_rar20_decoder(decoder);
    for (const Member& m : corpus.members) {
        scratch.resize(m.unp_size);
        unpack_rar20_memory(decoder, UnpackMember{m.unp_size, m.solid, scratch.data()},
                            m.packed.data(), m.packed.size());
        all.insert(all.end(), scratch.begin(), scratch.begin() + decoder.output_count);
    }
    return all;
}

// Best time of repeated runs, at least `min_runs` and about a third of a second.
template <typename F>
double best_seconds(F&& run, int min_runs = 5) {
    double best = 1e9;
    const auto start = Clock::now();
    for (int i = 0; i < min_runs || Clock::now() - start < std::chrono::milliseconds(300); ++i) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// False when no decoder could be made.
bool bench_corpus(const Corpus& corpus) {
    Rar20Decoder* decoder = new_rar20_decoder();
    if (decoder == nullptr) return false;
    std::vector<uint8_t> scratch;
    const std::vector<uint8_t> decoded = decode_corpus(corpus, *decoder, scratch);
    size_t packed = 0;
    for (const Member& m : corpus.members)
        packed += m.packed.size();

    const double rar_s = best_seconds([&] { decode_corpus(corpus, *decoder, scratch); });

    uLongf deflated_size = compressBound(decoded.size());
    std::vector<uint8_t> deflated(deflated_size);
    compress2(deflated.data(), &deflated_size, decoded.data(), decoded.size(), 9);
    std::vector<uint8_t> inflated(decoded.size());
    const double zlib_s = best_seconds([&] {
        uLongf n = inflated.size();
        uncompress(inflated.data(), &n, deflated.data(), deflated_size);
    });
    const double mb = decoded.size() / 1e6;
    std::printf("%-30s %10zu %9zu %9lu %10.1f %10.1f %7.2fx\n", corpus.name.c_str(), decoded.size(),
                packed, static_cast<unsigned long>(deflated_size), mb / rar_s, mb / zlib_s,
                zlib_s / rar_s);
    free_rar20_decoder(decoder);
    return true;
}

void bench_extract_file(const std::string& archive, const char* member) {
    const double s = best_seconds(
        [&] {
            uint8_t* buffer = nullptr;
            int32_t size = 0;
            extract_file(&buffer, &size, member, archive.c_str(), nullptr);
            std::free(buffer);
        },
        50);
    std::printf("extract_file(%s, %s): %.1f us per call\n", member, archive.c_str(), s * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths;
    const std::string fixtures = std::string(VORLUNE_FIXTURES_DIR) + "/rar/";
    for (int i = 1; i < argc; ++i)
        paths.push_back(argv[i]);
    if (paths.empty()) {
        for (const char* f : {"v20_multivolume.part1.rar", "v20.rar", "v20_multimember.rar"}) {
            paths.push_back(fixtures + f);
        }
    }
    std::printf(
        "RAR 2.0 decode vs zlib inflate (level 9) on the same decoded bytes; MB/s of output\n");
    std::printf("%-30s %10s %9s %9s %10s %10s %8s\n", "input", "decoded", "rar-size", "zlib-size",
                "rar MB/s", "zlib MB/s", "rar/zlib");
    int failures = 0;
    for (const std::string& path : paths) {
        Corpus corpus;
        if (!load_corpus(path, corpus)) {
            std::fprintf(stderr, "archive_decode_bench: %s: no compressed member to decode\n",
                         path.c_str());
            ++failures;
            continue;
        }
        if (!bench_corpus(corpus)) ++failures;
    }
    if (argc == 1) {
        using Files = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
        struct Made {
            const char* name;
            Files files;
            bool solid;
        };
        Files licences;
        for (const std::string& path : bench::licence_paths())
            licences.emplace_back(path, bench::read_file(path));
        std::vector<Made> made;
        made.push_back({"ours: licences (solid)", licences, true});
        for (const std::string& path : bench::binary_paths())
            made.push_back({nullptr, Files{{path, bench::read_file(path)}}, false});
        made.push_back(
            {"ours: PCM 8-bit stereo", Files{{"pcm8.wav", bench::make_pcm(false)}}, false});
        made.push_back(
            {"ours: PCM 16-bit stereo", Files{{"pcm16.wav", bench::make_pcm(true)}}, false});
        for (const Made& m : made) {
            const std::string name =
                m.name != nullptr
                    ? m.name
                    : "ours: " + m.files[0].first.substr(m.files[0].first.find_last_of('/') + 1);
            Corpus corpus;
            if (!writer_corpus(name, m.files, m.solid, corpus)) {
                std::fprintf(stderr, "archive_decode_bench: %s: could not pack\n", name.c_str());
                ++failures;
                continue;
            }
            if (!bench_corpus(corpus)) ++failures;
        }
    }
    std::vector<uint8_t> window(WINDOW_SIZE);
    const double clear_s = best_seconds([&] {
        std::fill(window.begin(), window.end(), uint8_t(1));
        std::fill(window.begin(), window.end(), uint8_t(0));
    });
    std::printf(
        "clearing a 1 MiB window would cost %.1f us per member (the reader never clears it)\n",
        clear_s * 1e6 / 2);
    if (argc == 1) bench_extract_file(fixtures + "v20.rar", "clam.exe");
    return failures == 0 ? 0 : 1;
}

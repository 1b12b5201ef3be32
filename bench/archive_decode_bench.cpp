// RAR 2.0 decode throughput beside zlib's inflate on the same bytes, the cost of one
// extract_file call (the loading scene makes 13 at start-up), and whole processes.
//   archive_decode_bench [ARCHIVE...]
//   archive_decode_bench --whole-process RAR20 [RUNS]
// Each archive is decoded member by member through one decoder (solid runs continue),
// compressed members only. The decoded bytes are deflated with compress2 at level 9 in the same
// run and inflated for the comparison: as one stream, or for an archive of small members one
// stream per member, so that both sides pay their per-member set-up. With no arguments it
// decodes the shared fixtures and archives our writer makes (method 3, in memory) of files every
// Debian machine has: the licence texts as one solid archive, 60 small snippets of them and of
// libc, /usr/bin/bash, libc, and generated 8- and 16-bit stereo PCM (which the writer packs in
// audio mode).
// --whole-process times `RAR20 extract` of one member holding text, binaries and PCM against
// `gzip -dc` of the same bytes (gzip -6), both writing to /dev/null, in turn, RUNS times each
// (default 15): the best and the median of each, and the median of the ratios pair by pair.
#include <unistd.h>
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
#include "process_timing.h"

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
        Member m{std::vector<uint8_t>(member_data_size(reader)), h.unp_size,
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

// Decodes every member once into `scratch` (as large as the largest member); gives the bytes
// that came out, one vector per member, when `keep` is set.
std::vector<std::vector<uint8_t>> decode_corpus(const Corpus& corpus, Rar20Decoder& decoder,
                                                std::vector<uint8_t>& scratch, bool keep) {
    std::vector<std::vector<uint8_t>> out;
    reset_rar20_decoder(decoder);
    for (const Member& m : corpus.members) {
        unpack_rar20_memory(decoder, UnpackMember{m.unp_size, m.solid, scratch.data()},
                            m.packed.data(), m.packed.size());
        if (keep) out.emplace_back(scratch.begin(), scratch.begin() + decoder.output_count);
    }
    return out;
}

// Small members, each its own: the set-up of a member weighs as much as its bytes.
bool small_members(const Corpus& corpus) {
    for (const Member& m : corpus.members) {
        if (m.solid || m.unp_size > 4096) return false;
    }
    return corpus.members.size() > 1;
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
    uint32_t largest = 1;
    size_t packed = 0;
    for (const Member& m : corpus.members) {
        largest = std::max(largest, m.unp_size);
        packed += m.packed.size();
    }
    std::vector<uint8_t> scratch(largest);
    std::vector<std::vector<uint8_t>> decoded = decode_corpus(corpus, *decoder, scratch, true);
    size_t decoded_size = 0;
    for (const auto& d : decoded)
        decoded_size += d.size();

    const double rar_s = best_seconds([&] { decode_corpus(corpus, *decoder, scratch, false); });

    // The same bytes for zlib: one stream per member, or all of them in one.
    if (!small_members(corpus)) {
        std::vector<uint8_t> all;
        for (const auto& d : decoded)
            all.insert(all.end(), d.begin(), d.end());
        decoded.assign(1, all);
    }
    std::vector<std::vector<uint8_t>> deflated;
    size_t deflated_size = 0;
    for (const auto& d : decoded) {
        uLongf n = compressBound(d.size());
        std::vector<uint8_t> z(n);
        compress2(z.data(), &n, d.data(), d.size(), 9);
        z.resize(n);
        deflated_size += n;
        deflated.push_back(std::move(z));
    }
    std::vector<uint8_t> inflated(std::max<size_t>(largest, decoded_size));
    const double zlib_s = best_seconds([&] {
        for (size_t i = 0; i < deflated.size(); ++i) {
            uLongf n = inflated.size();
            uncompress(inflated.data(), &n, deflated[i].data(), deflated[i].size());
        }
    });
    const double mb = decoded_size / 1e6;
    std::printf("%-30s %10zu %9zu %9zu %10.1f %10.1f %7.2fx %6zu\n", corpus.name.c_str(),
                decoded_size, packed, deflated_size, mb / rar_s, mb / zlib_s, zlib_s / rar_s,
                deflated.size());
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

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// `rar20 extract` against `gzip -dc` on one member of text, binaries and PCM.
int whole_process(const char* rar20, int runs) {
    std::vector<uint8_t> mixed;
    auto add = [&mixed](const std::vector<uint8_t>& b) {
        mixed.insert(mixed.end(), b.begin(), b.end());
    };
    for (const std::string& path : bench::licence_paths())
        add(bench::read_file(path));
    for (const std::string& path : bench::binary_paths())
        add(bench::read_file(path));
    add(bench::make_pcm(false));
    add(bench::make_pcm(true));
    const std::string dir = bench::make_scratch_dir("archive_decode_bench");
    if (dir.empty()) return 1;
    const std::string data = dir + "/mixed.bin";
    const std::string archive = dir + "/mixed.rar";
    PackBuffer b;
    b.name = "mixed.bin";
    b.data = mixed.data();
    b.size = mixed.size();
    std::vector<uint8_t> packed;
    bool ok = pack_to_memory(&b, 1, PackOptions{}, &packed, nullptr) == PackError::NONE &&
              write_file(archive, packed) && write_file(data, mixed) &&
              bench::run_process({"gzip", "-6", "-f", data}) >= 0;
    std::vector<double> rar_s, gzip_s, ratio;
    for (int i = 0; ok && i < runs + 1; ++i) {
        const double r = bench::run_process({rar20, "extract", archive, "mixed.bin"});
        const double g = bench::run_process({"gzip", "-dc", data + ".gz"});
        ok = r > 0 && g > 0;
        if (i == 0) continue;  // warm-up
        rar_s.push_back(r);
        gzip_s.push_back(g);
        ratio.push_back(g / r);
    }
    std::remove(archive.c_str());
    std::remove((data + ".gz").c_str());
    std::remove(data.c_str());
    rmdir(dir.c_str());
    if (!ok) {
        std::fprintf(stderr, "archive_decode_bench: the whole-process runs failed\n");
        return 1;
    }
    std::printf("whole process, %zu bytes (text, binaries, PCM) to /dev/null, %d runs each:\n",
                mixed.size(), runs);
    std::printf("  %-22s best %7.1f ms  median %7.1f ms\n", "rar20 extract",
                *std::min_element(rar_s.begin(), rar_s.end()) * 1e3, bench::median(rar_s) * 1e3);
    std::printf("  %-22s best %7.1f ms  median %7.1f ms\n", "gzip -dc (gzip -6)",
                *std::min_element(gzip_s.begin(), gzip_s.end()) * 1e3, bench::median(gzip_s) * 1e3);
    std::printf("  gzip/rar20 pair by pair: median %.2fx (min %.2fx, max %.2fx)\n",
                bench::median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--whole-process") {
        return whole_process(argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 15);
    }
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
    std::printf("%-30s %10s %9s %9s %10s %10s %8s %6s\n", "input", "decoded", "rar-size",
                "zlib-size", "rar MB/s", "zlib MB/s", "rar/zlib", "zlib streams");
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
        // Snippets of a few hundred bytes, each a member of its own.
        Files snippets;
        const std::vector<uint8_t> libc = bench::read_file(bench::binary_paths()[1]);
        for (size_t i = 0; i < 60 && !licences.empty() && libc.size() > 100000; ++i) {
            const std::vector<uint8_t>& from = i % 2 == 0 ? licences[i / 2 % 8].second : libc;
            const size_t size = 200 + i * 37 % 500;
            const size_t at = (i * 7919 + 1000) % (from.size() - size);
            snippets.emplace_back(
                "s" + std::to_string(i),
                std::vector<uint8_t>(from.begin() + at, from.begin() + at + size));
        }
        std::vector<Made> made;
        made.push_back({"ours: licences (solid)", licences, true});
        made.push_back({"ours: 60 small members", snippets, false});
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

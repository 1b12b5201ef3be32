// The archive writer's compressor beside zlib (deflate level 6, what gzip -6 writes) and liblzma
// (preset 6, what xz -6 writes, one thread), in one run on files every Debian machine has plus
// generated 8- and 16-bit stereo PCM:
//   - compressed size of every level as a ratio of deflate's (smaller is better),
//   - compression speed per level in MB/s of input, and level 1's speed over deflate's and
//     level 5's over lzma's,
//   - our decoder's speed on the best measured level's output beside zlib's inflate on its own
//     output.
//   archive_pack_bench [FILE...]       (default: the corpus below)
//   archive_pack_bench --levels 15 [FILE...]   only the levels named (here 1 and 5)
//   archive_pack_bench --literals FILE...  level 5's literals: what coding them with the previous
//                                      byte as context (as lzma does, which this format's
//                                      tables cannot) would save, beside the gap to xz -6
//   archive_pack_bench --corpus DIR    writes the default corpus's files into DIR, for timing
//                                      whole processes (rar20 pack beside gzip and xz)
//   archive_pack_bench --small         only the rows of small members (also in the default run)
//   archive_pack_bench --whole-process RAR20 [RUNS]   times `RAR20 pack -m1` beside
//                                      `gzip -6 -c` and `RAR20 pack -m5` beside `xz -6 -T1 -c`
//                                      as whole processes, file by file and on all of them at
//                                      once, writing under $TMPDIR (or /tmp); rar20 makes its
//                                      archive durable (fsync) before renaming it, gzip and xz
//                                      do not, so a TMPDIR in memory (/dev/shm) leaves that out
// Sizes are of the packed data alone (no container headers on either side); members are
// compressed one by one, except the licence line, which packs all the licence texts as one
// solid stream and compares it with deflate and lzma of their concatenation. The small-member
// rows pack 60 slices of 200-700 bytes (of the licence texts, of the shell) one by one, as an
// archive that is not solid does, beside deflate and lzma of each slice alone: there the
// per-member set-up is what is measured. Last, the members
// of the shared fixture archives made by the real archiver are packed again at every level,
// beside the packed size the real archiver gave them.
#include <lzma.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "archive/rar20_decoder.h"
#include "archive/writer/rar20_encoder.h"
#include "corpus.h"
#include "process_timing.h"

namespace {

using namespace vorlune;
using Clock = std::chrono::steady_clock;

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

template <typename F>
double best_seconds(F&& run, double at_least = 0.3) {
    double best = 1e9;
    const auto start = Clock::now();
    for (int i = 0; i < 2 || std::chrono::duration<double>(Clock::now() - start).count() < at_least;
         ++i) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

size_t deflate_size(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    uLongf n = compressBound(in.size());
    out->resize(n);
    compress2(out->data(), &n, in.data(), in.size(), 6);
    out->resize(n);
    return n - 6;  // the zlib wrapper (2 + 4 bytes); gzip's own header is not counted either
}

size_t lzma_size(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(lzma_stream_buffer_bound(in.size()));
    size_t pos = 0;
    lzma_easy_buffer_encode(6, LZMA_CHECK_NONE, nullptr, in.data(), in.size(), out.data(), &pos,
                            out.size());
    return pos;
}

// Members encoded one after another into one stream (solid) or each on its own.
std::vector<std::vector<uint8_t>> encode(const std::vector<const Input*>& members, uint32_t level,
                                         bool solid) {
    auto enc = std::make_unique<Rar20Encoder>();
    init_rar20_encoder(*enc, EncoderSettings{level, AudioMode::AUTO, solid});
    std::vector<BitWriter> bits(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const bool continuation = solid && i > 0;
        encode_rar20_member(*enc, members[i]->bytes.data(),
                            static_cast<uint32_t>(members[i]->bytes.size()), continuation,
                            continuation ? &bits[i - 1] : nullptr, bits[i]);
    }
    std::vector<std::vector<uint8_t>> packed;
    for (BitWriter& b : bits) {
        finish_bits(b);
        packed.push_back(b.bytes);
    }
    return packed;
}

bool decode(const std::vector<const Input*>& members,
            const std::vector<std::vector<uint8_t>>& packed, bool solid, Rar20Decoder& decoder,
            std::vector<uint8_t>& out) {
    reset_rar20_decoder(decoder);
    bool ok = true;
    for (size_t i = 0; i < members.size(); ++i) {
        const uint32_t size = static_cast<uint32_t>(members[i]->bytes.size());
        out.resize(size);
        unpack_rar20_memory(decoder, UnpackMember{size, solid && i > 0, out.data()},
                            packed[i].data(), packed[i].size());
        ok = ok && decoder.output_count == size && out == members[i]->bytes;
    }
    return ok;
}

// Bit l - 1 set: level l is measured.
uint32_t g_levels = 0x1F;

bool measured(uint32_t level) {
    return (g_levels >> (level - 1) & 1) != 0;
}

struct Row {
    size_t in = 0, deflate = 0, lzma = 0;
    double deflate_s = 0, lzma_s = 0;
    size_t ours[5] = {};
    double seconds[5] = {};
    double decode_s = 0, inflate_s = 0;
};

void print_row(const char* label, const Row& r) {
    std::printf("%-30s %9zu %9zu %5.3f", label, r.in, r.deflate,
                double(r.lzma) / double(r.deflate));
    for (uint32_t l = 1; l <= 5; ++l) {
        if (measured(l)) {
            std::printf(" %5.3f", double(r.ours[l - 1]) / double(r.deflate));
        } else {
            std::printf(" %5s", "-");
        }
    }
    std::printf(" |");
    for (uint32_t l = 1; l <= 5; ++l) {
        if (measured(l)) {
            std::printf(" %5.1f", r.in / 1e6 / r.seconds[l - 1]);
        } else {
            std::printf(" %5s", "-");
        }
    }
    std::printf(" | %5.1f %5.1f |", r.in / 1e6 / r.deflate_s, r.in / 1e6 / r.lzma_s);
    for (uint32_t l : {1u, 5u}) {
        if (measured(l)) {
            std::printf(" %5.2f", (l == 1 ? r.deflate_s : r.lzma_s) / r.seconds[l - 1]);
        } else {
            std::printf(" %5s", "-");
        }
    }
    std::printf(" | %6.1f %6.1f\n", r.in / 1e6 / r.decode_s, r.in / 1e6 / r.inflate_s);
}

// Every level measured: its packed sizes and best time into `r`, each checked by decoding it
// back; the packed members of the best level measured.
std::vector<std::vector<uint8_t>> pack_levels(const std::string& label,
                                              const std::vector<const Input*>& members, bool solid,
                                              double at_least, Rar20Decoder& decoder, Row& r,
                                              bool* ok) {
    std::vector<std::vector<uint8_t>> best;
    for (uint32_t level = 1; level <= 5; ++level) {
        if (!measured(level)) continue;
        std::vector<std::vector<uint8_t>> packed;
        r.seconds[level - 1] =
            best_seconds([&] { packed = encode(members, level, solid); }, at_least);
        for (const auto& p : packed)
            r.ours[level - 1] += p.size();
        std::vector<uint8_t> out;
        if (!decode(members, packed, solid, decoder, out)) {
            std::fprintf(stderr, "archive_pack_bench: %s level %u did not decode back\n",
                         label.c_str(), level);
            *ok = false;
        }
        best = std::move(packed);
    }
    return best;
}

Row measure(const std::string& label, const std::vector<const Input*>& members, bool solid,
            Rar20Decoder& decoder, bool* ok) {
    Row r;
    std::vector<uint8_t> all;
    for (const Input* m : members)
        all.insert(all.end(), m->bytes.begin(), m->bytes.end());
    r.in = all.size();
    std::vector<uint8_t> deflated;
    r.deflate_s = best_seconds([&] { r.deflate = deflate_size(all, &deflated); }, 0.2);
    r.lzma_s = best_seconds([&] { r.lzma = lzma_size(all); }, 0.2);
    const std::vector<std::vector<uint8_t>> best =
        pack_levels(label, members, solid, 0.2, decoder, r, ok);
    std::vector<uint8_t> out;
    r.decode_s = best_seconds([&] { decode(members, best, solid, decoder, out); });
    std::vector<uint8_t> inflated(all.size());
    r.inflate_s = best_seconds([&] {
        uLongf n = inflated.size();
        uncompress(inflated.data(), &n, deflated.data(), deflated.size());
    });

    print_row(label.c_str(), r);
    return r;
}

// Members packed one by one on both sides, each its own stream: ours through one encoder as
// the archive writer does, zlib's and lzma's one call per member.
Row measure_each(const std::string& label, const std::vector<const Input*>& members,
                 Rar20Decoder& decoder, bool* ok) {
    Row r;
    for (const Input* m : members)
        r.in += m->bytes.size();
    std::vector<std::vector<uint8_t>> deflated(members.size());
    r.deflate_s = best_seconds([&] {
        r.deflate = 0;
        for (size_t i = 0; i < members.size(); ++i)
            r.deflate += deflate_size(members[i]->bytes, &deflated[i]);
    });
    r.lzma_s = best_seconds([&] {
        r.lzma = 0;
        for (const Input* m : members)
            r.lzma += lzma_size(m->bytes);
    });
    const std::vector<std::vector<uint8_t>> best =
        pack_levels(label, members, false, 0.3, decoder, r, ok);
    std::vector<uint8_t> out;
    r.decode_s = best_seconds([&] { decode(members, best, false, decoder, out); });
    std::vector<uint8_t> inflated(700);
    r.inflate_s = best_seconds([&] {
        for (size_t i = 0; i < members.size(); ++i) {
            uLongf n = inflated.size();
            uncompress(inflated.data(), &n, deflated[i].data(), deflated[i].size());
        }
    });
    print_row(label.c_str(), r);
    return r;
}

// 60 slices of 200-700 bytes spread over `source`.
std::vector<Input> small_slices(const std::string& name, const std::vector<uint8_t>& source) {
    std::vector<Input> slices;
    if (source.size() < 700) return slices;
    for (uint32_t k = 0; k < 60; ++k) {
        const size_t size = 200 + (k * 173) % 501;
        const size_t at = (source.size() - size) * k / 60;
        slices.push_back(
            Input{name, std::vector<uint8_t>(source.begin() + at, source.begin() + at + size)});
    }
    return slices;
}

void small_member_rows(Rar20Decoder& decoder, bool* ok) {
    std::vector<uint8_t> texts;
    for (const std::string& path : bench::licence_paths()) {
        const std::vector<uint8_t> b = bench::read_file(path);
        texts.insert(texts.end(), b.begin(), b.end());
    }
    const std::pair<const char*, std::vector<uint8_t>> sources[] = {
        {"60 text members 200-700 B", texts},
        {"60 shell members 200-700 B", bench::read_file(bench::binary_paths()[0])}};
    for (const auto& [label, bytes] : sources) {
        const std::vector<Input> slices = small_slices(label, bytes);
        if (slices.empty()) {
            std::printf("%s: no source, skipped\n", label);
            continue;
        }
        std::vector<const Input*> members;
        for (const Input& in : slices)
            members.push_back(&in);
        measure_each(label, members, decoder, ok);
    }
}

// Every compressed member of a fixture archive: its bytes and the real archiver's size.
void beside_the_real_archiver() {
    const std::string dir = std::string(VORLUNE_FIXTURES_DIR) + "/rar/";
    std::printf("\nbeside the real archiver (fixture members, their method and packed size)\n");
    std::printf("%-30s %6s %6s %6s | %6s %6s %6s %6s %6s\n", "member", "bytes", "method", "theirs",
                "m1", "m2", "m3", "m4", "m5");
    for (const char* archive : {"v20.rar", "v20_multimember.rar", "rar2-unix-owner.rar"}) {
        ArchiveReader reader{};
        const std::string path = dir + archive;
        if (open_archive(reader, path.c_str()) != ArchiveError::NONE) {
            std::printf("%s: not found, skipped\n", path.c_str());
            continue;
        }
        std::vector<std::pair<std::string, FileHeader>> members;
        ArchiveError walk;
        while (next_member(reader, &walk) > 0) {
            members.emplace_back(reader.header_name, reader.file_header);
            skip_member(reader);
        }
        close_archive(reader);
        for (const auto& [name, header] : members) {
            if (header.method == METHOD_STORED) continue;
            uint8_t* buffer = nullptr;
            int32_t size = 0;
            if (extract_member(reader, &buffer, &size, name.c_str(), path.c_str(), nullptr) !=
                ArchiveError::NONE)
                continue;
            Input in{name, std::vector<uint8_t>(buffer, buffer + size)};
            std::free(buffer);
            std::printf("%-30s %6d   m%c   %6u |", (std::string(archive) + ":" + name).c_str(),
                        size, header.method, header.pack_size);
            for (uint32_t level = 1; level <= 5; ++level) {
                if (measured(level)) {
                    std::printf(" %6zu", encode({&in}, level, false)[0].size());
                } else {
                    std::printf(" %6s", "-");
                }
            }
            std::printf("\n");
        }
    }
}

// Entropy in bits of the byte counts of every context (rows of 256), summed over contexts.
double context_bits(const std::vector<uint32_t>& counts, uint32_t contexts) {
    double bits = 0;
    for (uint32_t c = 0; c < contexts; ++c) {
        uint64_t total = 0;
        for (uint32_t b = 0; b < 256; ++b)
            total += counts[c * 256 + b];
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t n = counts[c * 256 + b];
            if (n != 0) bits += n * std::log2(double(total) / n);
        }
    }
    return bits;
}

// Replays level 5's tokens of one member (of one piece) to find its literals, and prices them
// with no context (what a table of this format comes near), with the previous byte's top three
// bits (lzma's default) and with the whole previous byte.
void literal_contexts(const Input& in) {
    auto enc = std::make_unique<Rar20Encoder>();
    init_rar20_encoder(*enc, EncoderSettings{5, AudioMode::OFF});
    BitWriter bits;
    const uint32_t size = static_cast<uint32_t>(in.bytes.size());
    encode_rar20_member(*enc, in.bytes.data(), size, false, nullptr, bits);
    finish_bits(bits);
    std::vector<uint32_t> order0(256), top3(8 * 256), order1(256 * 256);
    uint32_t ring[4] = {};
    uint32_t last_length = 0;
    uint32_t last_distance = 0;
    uint64_t pos = 0;
    uint64_t literals = 0;
    uint64_t matches = 0;
    uint64_t raw_bits = 0;                // extra bits, sent as they are
    std::vector<uint32_t> low_bits(256);  // low 4 bits of distances sent with 4 or more raw
    for (const Token& t : enc->tokens) {
        raw_bits += token_extra_bits(t);
        if (t.symbol >= SYMBOL_LONG_MATCH && DIST_BITS[t.slot] >= 4)
            ++low_bits[t.distance_extra & 15];
        if (t.symbol < 256) {
            const uint8_t prev = pos > 0 ? in.bytes[pos - 1] : 0;
            ++order0[t.symbol];
            ++top3[(prev >> 5) * 256 + t.symbol];
            ++order1[prev * 256 + t.symbol];
            ++pos;
            ++literals;
            continue;
        }
        uint32_t length;
        uint32_t distance;
        if (t.symbol == SYMBOL_REPEAT_LAST) {
            length = last_length;
            distance = last_distance;
        } else if (t.symbol < SYMBOL_SHORT_MATCH) {
            distance = ring[t.symbol - SYMBOL_OLD_DISTANCE];
            length = LENGTH_BASE[t.slot] + t.length_extra + OLD_DISTANCE_MIN_LENGTH +
                     ring_length_bonus(distance);
        } else if (t.symbol < SYMBOL_TABLE_BLOCK) {
            distance = SHORT_DIST_BASE[t.symbol - SYMBOL_SHORT_MATCH] + t.distance_extra + 1;
            length = 2;
        } else {
            distance = DIST_BASE[t.slot] + t.distance_extra + 1;
            length = LENGTH_BASE[t.symbol - SYMBOL_LONG_MATCH] + t.length_extra +
                     LONG_MATCH_MIN_LENGTH + long_length_bonus(distance);
        }
        for (int k = 3; k > 0; --k)
            ring[k] = ring[k - 1];
        ring[0] = distance;
        if (t.symbol != SYMBOL_REPEAT_LAST) {
            last_length = length;
            last_distance = distance;
        }
        pos += length;
        ++matches;
    }
    if (pos != size) {
        std::printf("%s: larger than one piece of the encoder, skipped\n", in.name.c_str());
        return;
    }
    const double h0 = context_bits(order0, 1);
    const double h3 = context_bits(top3, 8);
    const double h1 = context_bits(order1, 256);
    uint64_t low_count = 0;
    for (uint32_t n : low_bits)
        low_count += n;
    const double low_saving = (4.0 * double(low_count) - context_bits(low_bits, 1)) / 8;
    const size_t lzma = lzma_size(in.bytes);
    std::printf(
        "%-30s %9u bytes: m5 %zu, xz-6 %zu (gap %+zd) | %llu literals, %llu matches | literals "
        "with no context %.0f bytes, saved with the previous byte's top 3 bits %.0f, with the "
        "whole byte %.0f | raw extra bits %.0f bytes, of which coding the low 4 distance bits "
        "by their frequency (as lzma does) saves %.0f\n",
        in.name.c_str(), size, bits.bytes.size(), lzma,
        static_cast<ptrdiff_t>(bits.bytes.size()) - static_cast<ptrdiff_t>(lzma),
        static_cast<unsigned long long>(literals), static_cast<unsigned long long>(matches), h0 / 8,
        (h0 - h3) / 8, (h0 - h1) / 8, double(raw_bits) / 8, low_saving);
}

// The default corpus: the licence texts, the binaries and the generated PCM.
std::vector<Input> default_corpus() {
    std::vector<Input> inputs;
    for (const std::string& path : bench::licence_paths())
        inputs.push_back(Input{path, bench::read_file(path)});
    for (const std::string& path : bench::binary_paths())
        inputs.push_back(Input{path, bench::read_file(path)});
    inputs.push_back(Input{"PCM 8-bit stereo 22 kHz (made)", bench::make_pcm(false)});
    inputs.push_back(Input{"PCM 16-bit stereo 22 kHz (made)", bench::make_pcm(true)});
    return inputs;
}

// The corpus file's short name: the PCM as pcm8.raw and pcm16.raw.
std::string corpus_name(const std::string& input_name) {
    if (input_name.rfind("PCM 8", 0) == 0) return "pcm8.raw";
    if (input_name.rfind("PCM 16", 0) == 0) return "pcm16.raw";
    return input_name.substr(input_name.rfind('/') + 1);
}

// Writes the corpus into `dir` under its short names, naming each file written when `list`.
int write_corpus(const char* dir, bool list = true) {
    for (const Input& in : default_corpus()) {
        const std::string path = std::string(dir) + "/" + corpus_name(in.name);
        FILE* f = std::fopen(path.c_str(), "wb");
        const bool ok =
            f != nullptr && std::fwrite(in.bytes.data(), 1, in.bytes.size(), f) == in.bytes.size();
        if (f != nullptr && std::fclose(f) != 0) return 1;
        if (!ok) {
            std::fprintf(stderr, "archive_pack_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        if (list) std::printf("%s\n", path.c_str());
    }
    return 0;
}

struct ProcessPair {
    std::vector<double> ours, theirs, ratio;
};

// `RAR20 pack` against gzip -6 (level 1) or xz -6 (level 5) on each corpus file and on all of
// them: the two commands in turn, after one run of each that is not counted.
int whole_process(const char* rar20, int runs) {
    const std::string dir = bench::make_scratch_dir("archive_pack_bench");
    if (dir.empty() || write_corpus(dir.c_str(), false) != 0) {
        std::fprintf(stderr, "archive_pack_bench: cannot write the corpus under $TMPDIR\n");
        return 1;
    }
    // rar20 takes member names from relative paths only: the runs happen inside the folder.
    char* tool = realpath(rar20, nullptr);
    char* back = getcwd(nullptr, 0);
    if (tool == nullptr || back == nullptr || chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "archive_pack_bench: cannot find %s or enter %s\n", rar20,
                     dir.c_str());
        return 1;
    }
    const std::string rar20_path = tool;
    std::free(tool);
    // What each tool takes for no data at all (start-up, files, exit); measured last, as the
    // first runs of a bench are its slowest.
    const std::string empty = "empty";
    FILE* e = std::fopen(empty.c_str(), "wb");
    if (e == nullptr || std::fclose(e) != 0) {
        std::fprintf(stderr, "archive_pack_bench: cannot write %s\n", empty.c_str());
        return 1;
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> sets;
    std::vector<std::string> all;
    for (const Input& in : default_corpus()) {
        const std::string path = corpus_name(in.name);
        sets.push_back({path, {path}});
        all.push_back(path);
    }
    sets.push_back({"all of the above", all});
    sets.push_back({"(empty file)", {empty}});
    const std::string rar = "out.rar";
    const std::string other = "out.other";
    std::printf(
        "whole processes in %s, %d runs each, medians; speed = their time / ours, pair "
        "by pair; size = our .rar / their file\n\n",
        dir.c_str(), runs);
    std::printf("%-18s %9s | %8s %8s %6s %6s %6s %6s | %8s %8s %6s %6s %6s %6s\n", "input", "bytes",
                "m1 ms", "gzip ms", "speed", "min", "max", "size", "m5 ms", "xz ms", "speed", "min",
                "max", "size");
    bool ok = true;
    for (const auto& [name, files] : sets) {
        uint64_t bytes = 0;
        for (const std::string& f : files)
            bytes += bench::read_file(f).size();
        std::printf("%-18s %9llu", name.c_str(), static_cast<unsigned long long>(bytes));
        for (const int level : {1, 5}) {
            std::vector<std::string> ours = {rar20_path, "pack", level == 1 ? "-m1" : "-m5", "-q",
                                             rar};
            std::vector<std::string> theirs =
                level == 1 ? std::vector<std::string>{"gzip", "-6", "-c"}
                           : std::vector<std::string>{"xz", "-6", "-T1", "-c"};
            ours.insert(ours.end(), files.begin(), files.end());
            theirs.insert(theirs.end(), files.begin(), files.end());
            ProcessPair p;
            for (int i = 0; ok && i < runs + 1; ++i) {
                std::remove(rar.c_str());  // a new archive each time, as a first pack makes
                const double a = bench::run_process(ours);
                const double b = bench::run_process(theirs, other);
                ok = a > 0 && b > 0;
                if (i == 0) continue;
                p.ours.push_back(a);
                p.theirs.push_back(b);
                p.ratio.push_back(b / a);
            }
            if (!ok) break;
            const double size = double(bench::read_file(rar).size()) /
                                double(std::max<size_t>(1, bench::read_file(other).size()));
            std::printf(" | %8.2f %8.2f %6.2f %6.2f %6.2f %6.3f", bench::median(p.ours) * 1e3,
                        bench::median(p.theirs) * 1e3, bench::median(p.ratio),
                        *std::min_element(p.ratio.begin(), p.ratio.end()),
                        *std::max_element(p.ratio.begin(), p.ratio.end()), size);
        }
        std::printf("\n");
        std::fflush(stdout);
        if (!ok) break;
    }
    std::remove(rar.c_str());
    std::remove(other.c_str());
    for (const std::string& f : all)
        std::remove(f.c_str());
    std::remove(empty.c_str());
    const bool returned = chdir(back) == 0;
    std::free(back);
    rmdir(dir.c_str());
    ok = ok && returned;
    if (!ok) {
        std::fprintf(stderr, "\narchive_pack_bench: a run failed (are gzip and xz installed?)\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--corpus") == 0) return write_corpus(argv[2]);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--whole-process") == 0)
        return whole_process(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 7);
    if (argc > 2 && std::strcmp(argv[1], "--literals") == 0) {
        for (int i = 2; i < argc; ++i)
            literal_contexts(Input{argv[i], bench::read_file(argv[i])});
        return 0;
    }
    // Both sides' buffers stay in the heap between calls, as in a process that packs many
    // members. Otherwise whichever library frees the heap's top gets it trimmed and faults it
    // in again on every call: zlib's 1.5 KB member took 2.5 to 4 times as long in the first
    // row as in any later one.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--levels") == 0) {
        g_levels = 0;
        for (const char* c = argv[2]; *c != '\0'; ++c)
            if (*c >= '1' && *c <= '5') g_levels |= 1u << (*c - '1');
        if (g_levels == 0) {
            std::fprintf(stderr, "archive_pack_bench: --levels takes digits 1 to 5\n");
            return 2;
        }
        first = 3;
    }
    const bool small_only = argc == first + 1 && std::strcmp(argv[first], "--small") == 0;
    std::vector<Input> inputs;
    bool licences = false;
    if (small_only) {
    } else if (argc > first) {
        for (int i = first; i < argc; ++i)
            inputs.push_back(Input{argv[i], bench::read_file(argv[i])});
    } else {
        inputs = default_corpus();
        licences = true;
    }
    std::printf(
        "RAR 2.0 writer vs zlib level 6 (gzip -6) and lzma preset 6 (xz -6)\n"
        "sizes as a ratio of deflate's; speeds in MB/s of uncompressed data: our levels'\n"
        "compression, zlib 6's and lzma 6's compression, m1 / zlib 6 and m5 / lzma 6 speed,\n"
        "our decoder and zlib's inflate\n\n");
    std::printf(
        "%-30s %9s %9s %5s %5s %5s %5s %5s %5s | %5s %5s %5s %5s %5s | %5s %5s | %5s %5s | %6s "
        "%6s\n",
        "input", "bytes", "deflate", "xz-6", "m1", "m2", "m3", "m4", "m5", "m1", "m2", "m3", "m4",
        "m5", "zlib6", "xz-6", "m1/gz", "m5/xz", "rar20", "inflat");
    Rar20Decoder* decoder = new_rar20_decoder();
    if (decoder == nullptr) {
        std::fprintf(stderr, "archive_pack_bench: out of memory\n");
        return 1;
    }
    bool ok = true;
    if (small_only) {
        small_member_rows(*decoder, &ok);
        free_rar20_decoder(decoder);
        return ok ? 0 : 1;
    }
    Row total;
    for (const Input& in : inputs) {
        if (in.bytes.empty()) {
            std::fprintf(stderr, "archive_pack_bench: %s: empty or unreadable, skipped\n",
                         in.name.c_str());
            continue;
        }
        const Row r = measure(in.name, {&in}, false, *decoder, &ok);
        total.in += r.in;
        total.deflate += r.deflate;
        total.lzma += r.lzma;
        for (int l = 0; l < 5; ++l) {
            total.ours[l] += r.ours[l];
            total.seconds[l] += r.seconds[l];
        }
        total.decode_s += r.decode_s;
        total.inflate_s += r.inflate_s;
        total.deflate_s += r.deflate_s;
        total.lzma_s += r.lzma_s;
    }
    print_row("all of the above (sum)", total);
    if (licences) {
        std::vector<const Input*> texts;
        for (const Input& in : inputs)
            if (in.name.rfind("/usr/share/common-licenses/", 0) == 0) texts.push_back(&in);
        measure("licences as one solid stream", texts, true, *decoder, &ok);
        small_member_rows(*decoder, &ok);
        beside_the_real_archiver();
    }
    free_rar20_decoder(decoder);
    return ok ? 0 : 1;
}

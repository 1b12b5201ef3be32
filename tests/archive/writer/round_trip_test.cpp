// Archives written by the writer, read back by the reader: a table of inputs times options,
// every member extracted by name and compared, every header held to the format's rules (head_crc,
// flags, sizes, version, method, name), and encrypted archives refused without their password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/cpu_route.h"
#include "archive/crc32.h"
#include "support/headless_test.h"
#include "writer_support.h"

namespace vorlune {
namespace {

using writer_test::Bytes;

// A member under both of its names: "docs/read me.txt" goes in and "docs\read me.txt" must come
// out, in the header and from the reader alike.
struct NamedBytes {
    std::string name;    // as given
    std::string stored;  // as the archive stores it
    Bytes data;
};

// The writer's view of the members, all of one time.
std::vector<PackBuffer> buffers_of(const std::vector<NamedBytes>& members) {
    std::vector<PackBuffer> buffers;
    for (const NamedBytes& m : members) {
        PackBuffer b;
        b.name = m.name;
        // The pointer is borrowed from `members`, which must stay alive and unchanged until
        // packing is done.
        b.data = m.data.data();
        b.size = m.data.size();
        b.mtime = 1000000000;
        buffers.push_back(b);
    }
    return buffers;
}

struct InputCase {
    const char* name;
    std::vector<NamedBytes> members;
    bool large;  // only with the faster levels
};

// Each input aims at one behaviour: nothing to pack, data that does not shrink, long matches,
// sound of several layouts, a wrapping window, many members. All of them are deterministic, so a
// failure repeats.
std::vector<InputCase> input_cases() {
    using namespace writer_test;
    std::vector<InputCase> cases;
    cases.push_back({"empty file", {{"empty.bin", "empty.bin", {}}}, false});
    cases.push_back({"one byte", {{"one.txt", "one.txt", {'x'}}}, false});
    cases.push_back({"text", {{"docs/read me.txt", "docs\\read me.txt", make_text(50000)}}, false});
    cases.push_back({"random bytes", {{"noise.bin", "noise.bin", make_noise(70001)}}, false});
    cases.push_back({"long runs", {{"runs.bin", "runs.bin", make_runs(300000)}}, false});
    cases.push_back({"8-bit stereo PCM", {{"s8.raw", "s8.raw", make_pcm(50000, false)}}, false});
    cases.push_back({"16-bit stereo PCM", {{"s16.raw", "s16.raw", make_pcm(40000, true)}}, false});
    cases.push_back({"8-bit PCM of three channels",
                     {{"s3.raw", "s3.raw", make_pcm(30000, false, 9, 3)}},
                     false});
    {
        // Over 1 MiB: the window wraps, with repeats from nearly a window back.
        Bytes big = make_binary(700000, 61);
        // Copied out before `big` grows, because a vector may not insert a range of itself. The
        // first copy lands at 700000 and repeats bytes from 1000, a distance of 699000. The
        // shorter second one starts at 1099000, where the original is 1098000 back and out of the
        // 1048576-byte window, but the first copy is only 399000 back.
        const Bytes again(big.begin() + 1000, big.begin() + 400000);
        big.insert(big.end(), again.begin(), again.end());
        big.insert(big.end(), again.begin(), again.begin() + 100000);
        cases.push_back({"over 1 MiB", {{"big.bin", "big.bin", big}}, true});
    }
    {
        // 2500000 bytes of text and 2000000 of program give 4500000, past 4 MiB (4194304), with
        // the change of content inside one member.
        Bytes huge = make_text(2500000, 62);
        const Bytes program = make_binary(2000000, 63);
        huge.insert(huge.end(), program.begin(), program.end());
        cases.push_back({"over 4 MiB", {{"huge.bin", "huge.bin", huge}}, true});
    }
    {
        InputCase many{"many small files", {}, false};
        for (int i = 0; i < 60; ++i) {
            const std::string n = "src/file" + std::to_string(i) + ".txt";
            // Sizes run from 200 up and wrap: file 30 has 200 + 2910 = 3110 bytes, file 31 has 200
            // + 7 = 207. Each file has its own seed, so no two hold the same text.
            many.members.push_back({n, "src\\file" + std::to_string(i) + ".txt",
                                    make_text(200 + size_t(i) * 97 % 3000, 100 + i)});
        }
        cases.push_back(many);
    }
    // Empty, noise and one-byte members come first, so a solid archive's first compressed member
    // is not its first member. text1 and text2 are the same bytes with noise between them, a
    // repeat that only a solid archive can reach back to.
    cases.push_back({"stored members first",
                     {{"a/empty", "a\\empty", {}},
                      {"a/noise", "a\\noise", make_noise(3001, 70)},
                      {"b/one", "b\\one", {'q'}},
                      {"b/text1", "b\\text1", make_text(20000, 71)},
                      {"b/noise2", "b\\noise2", make_noise(500, 72)},
                      {"b/text2", "b\\text2", make_text(20000, 71)},
                      {"b/pcm", "b\\pcm", make_pcm(20000, true)}},
                     false});
    return cases;
}

// `for_large` admits the case for inputs marked large; other inputs run with every case.
struct OptionCase {
    const char* name;
    PackOptions options;
    bool for_large;
};

// One `o` is edited from case to case and copied at each push_back. Fields stay set until `o` is
// reset to PackOptions{}, so the order of these lines matters.
std::vector<OptionCase> option_cases() {
    std::vector<OptionCase> cases;
    PackOptions o;
    o.method = 0;
    cases.push_back({"-m0", o, true});
    // The label depends on 3 being the default method of PackOptions.
    o = PackOptions{};
    cases.push_back({"-m3", o, false});
    // Not solid: a member of several pieces is parsed from its own bytes, piece after piece.
    o.method = 1;
    cases.push_back({"-m1", o, true});
    o.method = 1;
    o.solid = true;
    o.audio = AudioMode::OFF;
    cases.push_back({"-m1 -s --audio off", o, true});
    o = PackOptions{};
    o.method = 5;
    o.solid = true;
    cases.push_back({"-m5 -s", o, false});
    o = PackOptions{};
    o.method = 2;
    o.audio = AudioMode::ON;
    cases.push_back({"-m2 --audio on", o, false});
    o = PackOptions{};
    o.method = 0;
    o.password = "secret";
    o.allow_placeholder_cipher = true;
    cases.push_back({"-m0 -p", o, false});
    // There is no reset from here on: the password and the cipher permission set for "-m0 -p"
    // carry over into this case and the next.
    o.method = 4;
    cases.push_back({"-m4 -p", o, false});
    o.method = 3;
    o.solid = true;
    cases.push_back({"-m3 -s -p", o, true});
    return cases;
}

// The header rules every archive of the writer keeps.
void check_headers(const Bytes& archive, const PackOptions& o, const InputCase& in) {
    const writer_test::ArchiveView v = writer_test::walk_archive(archive);
    // ASSERT returns from this helper only, so the caller still goes on to extract the members
    // after a failure here.
    ASSERT_TRUE(v.marker_ok);
    EXPECT_EQ(v.main.head_crc, v.main_computed_crc);
    EXPECT_EQ(v.main.head_flags, o.solid ? 0x0008 : 0x0000);
    EXPECT_TRUE(v.ends_cleanly);
    // Must hold before the loop, which indexes in.members by the archive's file number.
    ASSERT_EQ(v.files.size(), in.members.size());
    const bool encrypted = !o.password.empty();
    bool compressed_before = false;
    for (size_t i = 0; i < v.files.size(); ++i) {
        const writer_test::HeaderView& h = v.files[i];
        const NamedBytes& m = in.members[i];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(h.head_type, 0x74);
        EXPECT_EQ(h.head_crc, h.computed_crc);
        // The fixed part is 32 bytes and the name follows without a terminator: "docs\read me.txt"
        // has 16 characters, so its header is 48 bytes.
        EXPECT_EQ(h.head_size, 32 + m.stored.size());
        EXPECT_EQ(h.name, m.stored);
        // This flag says that packed data follows the header and that its length must be added to
        // reach the next block.
        EXPECT_EQ(h.head_flags & 0x8000, 0x8000);
        EXPECT_EQ(h.head_flags & 0x00E0, 0x0080) << "1 MiB dictionary";
        EXPECT_EQ((h.head_flags & 0x0004) != 0, encrypted);
        EXPECT_EQ(h.unp_ver, 20);
        EXPECT_EQ(h.host_os, 0);
        EXPECT_EQ(h.unp_size, m.data.size());
        EXPECT_EQ(h.file_crc, crc32_of(m.data.data(), m.data.size()));
        // The method is kept as an ASCII digit: '0' is stored and '3' is level 3, hence '0' +
        // o.method below.
        const bool stored = h.method == '0';
        if (o.method == 0) {
            EXPECT_TRUE(stored);
        } else {
            // Any level may fall back to storing a member, so both answers are accepted; the size
            // rules below tell them apart.
            EXPECT_TRUE(stored || h.method == '0' + o.method);
        }
        // A member is compressed only when that makes it smaller (padding aside; in a solid
        // archive the next member's table switch may be added to it).
        if (!stored && !o.solid) {
            // Rounding up to 16 adds at most 15 bytes. A 20-byte member packed to 19 becomes 32
            // when encrypted, still under 20 + 16.
            EXPECT_LT(h.pack_size, m.data.size() + (encrypted ? 16 : 0));
        }
        if (encrypted) {
            EXPECT_EQ(h.pack_size % 16, 0u);
            if (stored) {
                // Rounds up to whole 16-byte blocks: 3001 gives 3016 / 16 = 188 blocks, 3008
                // bytes. An empty member stays at 0.
                EXPECT_EQ(h.pack_size, (m.data.size() + 15) / 16 * 16);
            }
        } else if (stored) {
            EXPECT_EQ(h.pack_size, m.data.size());
        }
        // 0x0010 exactly on compressed members that go on from an earlier compressed one.
        EXPECT_EQ((h.head_flags & 0x0010) != 0, o.solid && !stored && compressed_before);
        // Updated after the flag check, so the first compressed member does not count itself as
        // its own predecessor. Stored members leave it unchanged and never start the chain.
        compressed_before = compressed_before || !stored;
    }
}

TEST(WriterRoundTrip, InputsTimesOptionsComeBackThroughTheReader) {
    for (const InputCase& in : input_cases()) {
        for (const OptionCase& oc : option_cases()) {
            // Large inputs are left to -m0, the two -m1 cases and -m3 -s -p, which keeps the run
            // time bounded.
            if (in.large && !oc.for_large) continue;
            SCOPED_TRACE(std::string(in.name) + " with " + oc.name);
            const std::vector<PackBuffer> buffers = buffers_of(in.members);
            Bytes archive;
            PackSummary summary;
            ASSERT_EQ(
                pack_to_memory(buffers.data(), buffers.size(), oc.options, &archive, &summary),
                PackError::NONE);
            EXPECT_EQ(summary.members, in.members.size());
            EXPECT_EQ(summary.bytes_out, archive.size());
            check_headers(archive, oc.options, in);

            const std::string path = testing::write_scratch_file("round.rar", archive);
            // Has to match the password in option_cases. A null pointer stands for no password
            // given, not for an empty one.
            const char* password = oc.options.password.empty() ? nullptr : "secret";
            const auto extracted = writer_test::extract_all(path, password);
            ASSERT_EQ(extracted.size(), in.members.size());
            for (size_t i = 0; i < extracted.size(); ++i) {
                EXPECT_EQ(extracted[i].name, in.members[i].stored);
                EXPECT_TRUE(extracted[i].ok) << in.members[i].name;
                EXPECT_TRUE(extracted[i].data == in.members[i].data) << in.members[i].name;
            }
            if (password != nullptr) {
                // One wrong password differs only in the case of a letter, the other is absent.
                // The cast gives both list elements one type, without which the loop's initializer
                // list could not be deduced.
                for (const char* wrong : {"Secret", static_cast<const char*>(nullptr)}) {
                    const auto refused = writer_test::extract_all(path, wrong);
                    for (size_t i = 0; i < refused.size(); ++i) {
                        // An empty member has no enciphered bytes to get wrong, so nothing is
                        // claimed about it.
                        if (!in.members[i].data.empty()) {
                            EXPECT_FALSE(refused[i].ok) << in.members[i].name << " with "
                                                        << (wrong ? wrong : "no password");
                        }
                    }
                }
            }
        }
    }
}

// The decoder's loops have a plain copy and copies built for BMI2 and for AVX2, of which a
// machine runs only its widest: each copy decodes the same archives to the same bytes.
TEST(WriterRoundTrip, EveryCopyOfTheDecoderLoopsReadsTheSameBytes) {
    using namespace writer_test;
    std::vector<NamedBytes> members = {
        {"text", "text", make_text(60000, 5)},
        {"program", "program", make_binary(300000, 6)},
        {"runs", "runs", make_runs(40000)},
    };
    // Gives eight sound members, pcm1b to pcm4w, so each channel count is decoded in both sample
    // widths.
    for (int channels = 1; channels <= 4; ++channels) {
        for (bool sixteen_bit : {false, true}) {
            const std::string n = "pcm" + std::to_string(channels) + (sixteen_bit ? "w" : "b");
            members.push_back({n, n, make_pcm(15000, sixteen_bit, 20 + channels, channels)});
        }
    }
    const std::vector<PackBuffer> buffers = buffers_of(members);
    // Read before the first limit is set; afterwards cpu_route() would report the limit and wider
    // routes would be skipped.
    const CpuRoute widest = cpu_route();
    for (bool solid : {false, true}) {
        PackOptions options;
        options.method = 3;
        options.solid = solid;
        Bytes archive;
        PackSummary summary;
        ASSERT_EQ(pack_to_memory(buffers.data(), buffers.size(), options, &archive, &summary),
                  PackError::NONE);
        const std::string path = testing::write_scratch_file("routes.rar", archive);
        for (CpuRoute route : {CpuRoute::PLAIN, CpuRoute::BMI2, CpuRoute::AVX2}) {
            // Relies on the enum rising from PLAIN over BMI2 to AVX2. The same order indexes
            // `names` below.
            if (route > widest) continue;
            static const char* const names[] = {"plain", "BMI2", "AVX2"};
            SCOPED_TRACE(std::string(solid ? "solid, " : "") + names[static_cast<int>(route)]);
            limit_cpu_route(route);
            ASSERT_EQ(cpu_route(), route);
            const auto extracted = extract_all(path, nullptr);
            // Lifts the limit before the results are checked, so a failed size assertion cannot
            // leave later tests on a narrower route.
            limit_cpu_route(CpuRoute::AVX2);
            ASSERT_EQ(extracted.size(), members.size());
            for (size_t i = 0; i < members.size(); ++i) {
                EXPECT_TRUE(extracted[i].ok && extracted[i].data == members[i].data)
                    << members[i].name;
            }
        }
    }
}

}  // namespace
}  // namespace vorlune

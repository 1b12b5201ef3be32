// The compressed stream against the reader's decoder: at every table block the decoder must
// hold exactly the tables the encoder wrote, at the bit where the encoder ended the block; every
// member's packed data must end at the byte holding its last bit and decode to its bytes, also
// with the zero padding encryption adds; solid streams carry their state (and table switches
// at a member's end) from member to member; every match code is used and decodes right.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "archive/rar20_tables.h"
#include "writer_support.h"

namespace vorlune {
namespace {

using writer_test::Bytes;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct StreamCase {
    const char* name;
    std::vector<Bytes> members;
    EncoderSettings settings;
    bool solid;
    // What the case is there to exercise.
    uint32_t wants_channels;    // audio blocks of this many channels (0: no audio wanted)
    bool wants_lz_after_first;  // more than one LZ table
    bool wants_end_switch;      // a table read at the very end of a member by the next one
};

std::vector<StreamCase> stream_cases() {
    using namespace writer_test;
    const Bytes text = make_text(120000);
    const Bytes program = make_binary(90000);
    std::vector<StreamCase> cases;
    cases.push_back({"text", {text}, {3, AudioMode::OFF}, false, 0, false, false});
    cases.push_back({"text, program, text: statistics change",
                     {concat({make_text(100000, 7), program, make_text(60000, 8), program})},
                     {4, AudioMode::AUTO},
                     false,
                     0,
                     true,
                     false});
    cases.push_back({"16-bit stereo PCM, audio on",
                     {make_pcm(40000, true)},
                     {2, AudioMode::ON},
                     false,
                     4,
                     false,
                     false});
    cases.push_back({"8-bit stereo PCM, audio auto",
                     {make_pcm(60000, false)},
                     {5, AudioMode::AUTO},
                     false,
                     2,
                     false,
                     false});
    cases.push_back({"8-bit PCM of three channels, audio auto",
                     {make_pcm(40000, false, 8, 3)},
                     {3, AudioMode::AUTO},
                     false,
                     3,
                     false,
                     false});
    cases.push_back({"PCM between texts: LZ and audio blocks in turn",
                     {concat({make_text(50000, 9), make_pcm(50000, true), make_text(50000, 10)})},
                     {3, AudioMode::AUTO},
                     false,
                     4,
                     true,
                     false});
    cases.push_back({"solid: texts, programs, sound, a copy and empty members",
                     {make_text(20000, 11), program, Bytes{}, make_text(3000, 12),
                      make_pcm(30000, false), program, Bytes{'x'}, Bytes{}, make_text(40000, 13)},
                     {3, AudioMode::AUTO},
                     true,
                     2,
                     true,
                     true});
    cases.push_back({"solid at the best level, odd-sized sound members",
                     {concat({make_pcm(12345, true), Bytes{1, 2, 3}}), make_pcm(20001, true, 5),
                      make_text(5000, 14), make_pcm(7777, false, 6)},
                     {5, AudioMode::AUTO},
                     true,
                     2,
                     false,
                     true});
    // Text at a segment's start must not hide the sound after it from the sound check.
    cases.push_back({"one segment: a text header, then 8-bit stereo PCM",
                     {concat({make_text(1100, 15), make_pcm(20000, false)})},
                     {1, AudioMode::AUTO},
                     false,
                     2,
                     false,
                     false});
    // Blocks end within one segment too, where its tokens are counted chunk by chunk.
    cases.push_back({"one segment: text, then a program",
                     {concat({make_text(20000, 16), make_binary(24000)})},
                     {2, AudioMode::OFF},
                     false,
                     0,
                     true,
                     false});
    cases.push_back({"not solid: empty, one byte, tiny",
                     {Bytes{}, Bytes{'a'}, Bytes{'a', 'b', 'a', 'b', 'a', 'b'}},
                     {1, AudioMode::AUTO},
                     false,
                     0,
                     false,
                     false});
    return cases;
}

TEST(WriterStream, DecoderReadsTheTablesTheEncoderWrote) {
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<WrittenTable> written;
        const auto encoded = writer_test::encode_members(c.members, c.settings, c.solid, &written);
        const writer_test::DecodeResult result = writer_test::decode_members(encoded);
        EXPECT_TRUE(result.all_complete);
        ASSERT_EQ(result.outputs.size(), c.members.size());
        for (size_t i = 0; i < c.members.size(); ++i) {
            EXPECT_TRUE(result.outputs[i] == c.members[i]) << "member " << i;
            // The packed data ends at the byte that holds its last bit.
            EXPECT_EQ((result.bits_consumed[i] + 7) / 8, encoded[i].packed.size())
                << "member " << i;
        }

        ASSERT_EQ(written.size(), result.tables.size());
        bool wanted_audio = false;
        uint32_t lz_tables = 0;
        bool end_switch = false;
        for (size_t k = 0; k < written.size(); ++k) {
            const WrittenTable& w = written[k];
            const writer_test::SeenTable& s = result.tables[k];
            SCOPED_TRACE("table " + std::to_string(k));
            EXPECT_EQ(w.member, s.member);
            EXPECT_EQ(w.end_bit, s.end_bit);
            EXPECT_EQ(w.audio, s.audio);
            if (w.audio) {
                EXPECT_EQ(w.channels, s.channels);
            }
            EXPECT_TRUE(w.lengths == s.lengths);
            wanted_audio = wanted_audio || (w.audio && w.channels == c.wants_channels);
            lz_tables += w.audio ? 0 : 1;
            end_switch = end_switch || (s.member + 1 < c.members.size() &&
                                        s.end_bit == result.bits_consumed[s.member] &&
                                        s.end_bit > 0 && !c.members[s.member].empty());
        }
        EXPECT_TRUE(wanted_audio || c.wants_channels == 0);
        EXPECT_TRUE(lz_tables > 1 || !c.wants_lz_after_first);
        EXPECT_TRUE(end_switch || !c.wants_end_switch);

        // Enciphered members carry up to 15 zero bytes of padding; the decoder reads one
        // symbol past a member's end from them, which must not be a table switch.
        const writer_test::DecodeResult padded = writer_test::decode_members(encoded, 15);
        EXPECT_TRUE(padded.all_complete);
        EXPECT_EQ(padded.tables.size(), result.tables.size());
        for (size_t i = 0; i < c.members.size(); ++i)
            EXPECT_TRUE(padded.outputs[i] == c.members[i]) << "padded member " << i;
    }
}

TEST(WriterStream, TablesAreSentAsChangesWhenThatIsSmaller) {
    // Two halves of similar statistics with one different stretch between them.
    const Bytes data = concat({writer_test::make_text(150000, 21), writer_test::make_binary(60000),
                               writer_test::make_text(150000, 22)});
    std::vector<WrittenTable> written;
    const auto encoded = writer_test::encode_members({data}, {3, AudioMode::OFF}, false, &written);
    const writer_test::DecodeResult result = writer_test::decode_members(encoded);
    ASSERT_TRUE(result.outputs[0] == data);
    bool changes = false;
    for (const WrittenTable& w : written)
        changes = changes || w.as_changes;
    EXPECT_GE(written.size(), 3u);
    EXPECT_TRUE(changes);
    EXPECT_FALSE(written[0].as_changes) << "the first table of a stream is absolute";
}

// A decoded token as (length, distance); length 0 for a literal.
struct DecodedMatch {
    uint32_t symbol;
    uint32_t length;
    uint32_t distance;
};

DecodedMatch describe(const Token& t, const uint32_t* ring) {
    if (t.symbol < 256) return {t.symbol, 0, 0};
    if (t.symbol == SYMBOL_REPEAT_LAST) return {t.symbol, 0, 0};
    if (t.symbol < SYMBOL_SHORT_MATCH) {
        const uint32_t d = ring[t.symbol - SYMBOL_OLD_DISTANCE];
        return {t.symbol, uint32_t(LENGTH_BASE[t.slot]) + t.length_extra + 2, d};
    }
    if (t.symbol < SYMBOL_TABLE_BLOCK) {
        return {t.symbol, 2,
                uint32_t(SHORT_DIST_BASE[t.symbol - SYMBOL_SHORT_MATCH]) + t.distance_extra + 1};
    }
    const uint32_t d = DIST_BASE[t.slot] + t.distance_extra + 1;
    const uint32_t l = uint32_t(LENGTH_BASE[t.symbol - SYMBOL_LONG_MATCH]) + t.length_extra + 3 +
                       (d >= 0x2000 ? 1 : 0) + (d >= 0x40000 ? 1 : 0);
    return {t.symbol, l, d};
}

TEST(WriterStream, UsesEveryMatchCodeAndTheDistanceThresholds) {
    using writer_test::make_noise;
    // Noise (nothing to find by chance) with planted repeats: a fixed string at a fixed
    // distance again and again (symbol 256), at changing lengths (the ring), pairs of bytes
    // close by (the short codes), and 4- and 5-byte copies from beyond 0x2000 and 0x40000
    // bytes back, the shortest long matches those distances allow.
    Bytes data = make_noise(0x42000, 31);
    const Bytes fixed = make_noise(16, 32);
    const Bytes filler = make_noise(20000, 33);
    for (int i = 0; i < 40; ++i) {
        data.insert(data.end(), fixed.begin(), fixed.begin() + (i < 20 ? 16 : 6 + i % 9));
        data.insert(data.end(), filler.begin() + i * 5, filler.begin() + i * 5 + 4);
    }
    for (int i = 0; i < 200; ++i) {
        const size_t at = data.size();
        data.insert(data.end(), filler.begin() + 300 + i * 7, filler.begin() + 300 + i * 7 + 5);
        data.push_back(data[at - 40]);
        data.push_back(data[at - 39]);
    }
    for (int i = 0; i < 50; ++i) {
        const size_t at = data.size();
        const size_t far = i % 2 == 0 ? at - 0x40010 - i : at - 0x2100 - i;
        const size_t n = i % 2 == 0 ? 5 : 4;
        for (size_t k = 0; k < n; ++k)
            data.push_back(data[far + k]);
        data.insert(data.end(), filler.begin() + 5000 + i * 9, filler.begin() + 5000 + i * 9 + 9);
    }

    auto enc = std::make_unique<Rar20Encoder>();
    init_rar20_encoder(*enc, EncoderSettings{5, AudioMode::OFF});
    BitWriter bits;
    encode_rar20_member(*enc, data.data(), static_cast<uint32_t>(data.size()), false, nullptr,
                        bits);
    // Walk the tokens with the decoder's ring.
    uint32_t ring[4] = {0, 0, 0, 0};
    bool used[6] = {};  // 256, 257, 258-260, 261-268, long at >= 0x2000 of 4, >= 0x40000 of 5
    size_t produced = 0;
    uint32_t last_length = 0;
    for (const Token& t : enc->tokens) {
        const DecodedMatch m = describe(t, ring);
        uint32_t length = m.length;
        uint32_t distance = m.distance;
        if (t.symbol == SYMBOL_REPEAT_LAST) {
            used[0] = true;
            length = last_length;
            distance = ring[0];  // always follows a match at the same distance here
        }
        if (t.symbol == SYMBOL_OLD_DISTANCE) used[1] = true;
        if (t.symbol > SYMBOL_OLD_DISTANCE && t.symbol < SYMBOL_SHORT_MATCH) used[2] = true;
        if (t.symbol >= SYMBOL_SHORT_MATCH && t.symbol < SYMBOL_TABLE_BLOCK) used[3] = true;
        if (t.symbol >= SYMBOL_LONG_MATCH && distance >= 0x2000 && distance < 0x40000 &&
            length == 4)
            used[4] = true;
        if (t.symbol >= SYMBOL_LONG_MATCH && distance >= 0x40000 && length == 5) used[5] = true;
        if (t.symbol < 256) {
            ++produced;
            continue;
        }
        ASSERT_LE(produced + length, data.size()) << "a match running past the member's end";
        produced += length;
        ring[3] = ring[2];
        ring[2] = ring[1];
        ring[1] = ring[0];
        ring[0] = distance;
        if (t.symbol != SYMBOL_REPEAT_LAST) last_length = length;
    }
    EXPECT_EQ(produced, data.size());
    const char* what[6] = {"256", "257", "258-260", "261-268", "4 at 0x2000+", "5 at 0x40000+"};
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(used[k]) << what[k];

    finish_bits(bits);
    const auto decoded =
        writer_test::decode_members({writer_test::EncodedMember{data, bits.bytes, false}});
    EXPECT_TRUE(decoded.outputs[0] == data);
}

TEST(WriterStream, OptimalLevelsCodeRingDistancesByTheRing) {
    // A distance the ring holds is never worth its full code: the optimal parse, which checks
    // the ring only where a ring distance matches two bytes, must still see every such match.
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"text over two segments", writer_test::make_text(70000, 61)},
        {"program bytes", writer_test::make_binary(60000, 62)},
    };
    for (const Case& c : cases) {
        for (uint32_t level : {4u, 5u}) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            auto enc = std::make_unique<Rar20Encoder>();
            init_rar20_encoder(*enc, EncoderSettings{level, AudioMode::OFF});
            BitWriter bits;
            encode_rar20_member(*enc, c.data.data(), static_cast<uint32_t>(c.data.size()), false,
                                nullptr, bits);
            uint32_t ring[4] = {0, 0, 0, 0};
            size_t ring_coded = 0;
            for (const Token& t : enc->tokens) {
                if (t.symbol < 256) continue;
                uint32_t distance = ring[0];
                if (t.symbol != SYMBOL_REPEAT_LAST) distance = describe(t, ring).distance;
                if (t.symbol >= SYMBOL_SHORT_MATCH) {
                    for (uint32_t d : ring)
                        ASSERT_NE(d, distance) << "symbol " << t.symbol;
                } else {
                    ++ring_coded;
                }
                ring[3] = ring[2];
                ring[2] = ring[1];
                ring[1] = ring[0];
                ring[0] = distance;
            }
            EXPECT_GT(ring_coded, 0u);
        }
    }
}

TEST(WriterStream, FastestLevelChainsReachTheirFullReach) {
    // Noise with blocks repeated at the chains' reach, one byte within it and one beyond; one
    // block also has a nearer, shorter copy, so that the far one is found behind it.
    Bytes data = writer_test::make_noise(0x30000, 51);
    auto plant = [&](uint32_t seed, size_t at, size_t again, size_t changed_tail = 0) {
        const Bytes block = writer_test::make_noise(40, seed);
        std::copy(block.begin(), block.end(), data.begin() + at);
        std::copy(block.begin(), block.end(), data.begin() + at + again);
        for (size_t k = 0; k < changed_tail; ++k)
            data[at + again + 39 - k] ^= 0x55;
    };
    plant(52, 1000, FAST_CHAIN_REACH);
    plant(53, 20000, FAST_CHAIN_REACH - 1);
    plant(54, 40000, FAST_CHAIN_REACH + 1);
    plant(55, 60000, 30000, 10);
    plant(55, 60000, FAST_CHAIN_REACH);

    auto enc = std::make_unique<Rar20Encoder>();
    init_rar20_encoder(*enc, EncoderSettings{1, AudioMode::OFF});
    BitWriter bits;
    encode_rar20_member(*enc, data.data(), static_cast<uint32_t>(data.size()), false, nullptr,
                        bits);
    uint32_t ring[4] = {0, 0, 0, 0};
    uint32_t at_reach = 0;
    uint32_t within = 0;
    for (const Token& t : enc->tokens) {
        if (t.symbol < 256) continue;
        const DecodedMatch m = describe(t, ring);
        EXPECT_LE(m.distance, FAST_CHAIN_REACH);
        if (m.length >= 30 && m.distance == FAST_CHAIN_REACH) ++at_reach;
        if (m.length >= 30 && m.distance == FAST_CHAIN_REACH - 1) ++within;
        ring[3] = ring[2];
        ring[2] = ring[1];
        ring[1] = ring[0];
        ring[0] = m.distance;
    }
    EXPECT_EQ(at_reach, 2u);
    EXPECT_EQ(within, 1u);
    finish_bits(bits);
    const auto decoded =
        writer_test::decode_members({writer_test::EncodedMember{data, bits.bytes, false}});
    EXPECT_TRUE(decoded.outputs[0] == data);
}

TEST(WriterStream, EveryLevelReadsNothingBeforeTheMembersFirstByte) {
    // The member lies at the start of a page after one that cannot be read, as a caller's
    // buffer may. At 47 the newest ring distance (21, from the match at 41) matches two bytes,
    // and the 4-byte chain's candidate is the member's first byte: a search that checks
    // candidates by the bytes around the current length must not look before it.
    Bytes data(100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0x80 + i);  // nothing repeats but what is planted
    auto plant = [&](size_t at, const char* text) {
        std::memcpy(&data[at], text, std::strlen(text));
    };
    plant(0, "WXYZ");
    plant(20, "MNOPQaWXc");
    plant(41, "MNOPQzWXYZ");
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapping =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    ASSERT_EQ(mprotect(mapping, page, PROT_NONE), 0);
    uint8_t* member = static_cast<uint8_t*>(mapping) + page;
    std::memcpy(member, data.data(), data.size());
    for (uint32_t level = 1; level <= 5; ++level) {
        SCOPED_TRACE(level);
        auto enc = std::make_unique<Rar20Encoder>();
        // Not solid: parsed in place.
        init_rar20_encoder(*enc, EncoderSettings{level, AudioMode::OFF, false});
        BitWriter bits;
        encode_rar20_member(*enc, member, static_cast<uint32_t>(data.size()), false, nullptr, bits);
        finish_bits(bits);
        const auto decoded =
            writer_test::decode_members({writer_test::EncodedMember{data, bits.bytes, false}});
        EXPECT_TRUE(decoded.outputs[0] == data);
    }
    munmap(mapping, 2 * page);
}

TEST(WriterStream, FullWindowDistancesAcrossTheWrap) {
    // A block of noise repeated just under 1 MiB later, inside a member longer than the window.
    const Bytes a = writer_test::make_noise(200000, 41);
    const Bytes gap = writer_test::make_noise(WINDOW_SIZE - a.size() - 100, 42);
    const Bytes data = concat({a, gap, a, writer_test::make_text(100000, 43)});
    auto enc = std::make_unique<Rar20Encoder>();
    init_rar20_encoder(*enc, EncoderSettings{3, AudioMode::OFF});
    BitWriter bits;
    encode_rar20_member(*enc, data.data(), static_cast<uint32_t>(data.size()), false, nullptr,
                        bits);
    uint32_t longest_distance = 0;
    for (const Token& t : enc->tokens)
        if (t.symbol >= SYMBOL_LONG_MATCH)
            longest_distance = std::max(longest_distance, DIST_BASE[t.slot] + t.distance_extra + 1);
    EXPECT_EQ(longest_distance, WINDOW_SIZE - 100);
    finish_bits(bits);
    EXPECT_LT(bits.bytes.size(), data.size() - a.size() + 20000);
    const auto decoded =
        writer_test::decode_members({writer_test::EncodedMember{data, bits.bytes, false}});
    EXPECT_TRUE(decoded.all_complete);
    EXPECT_TRUE(decoded.outputs[0] == data);
}

TEST(WriterStream, AnUndoneMemberLeavesTheStreamAsItWas) {
    // As the archive writer does when a member comes out larger than stored: the member and
    // any switch it wrote into the member before are taken back, and the stream goes on. A
    // member of several MiB is encoded in pieces and cuts the history's front as it goes.
    struct Case {
        const char* name;
        uint32_t level;
        Bytes undone;
    };
    const Case cases[] = {
        {"sound", 3, writer_test::make_pcm(20000, false)},
        {"noise of 4 MiB", 1, writer_test::make_noise(4u << 20, 52)},
        // Within the fastest chains' reach of the first member's start: the links it wrote
        // into the slots of the first member's positions must not lead the next one astray.
        {"noise of 120 KB", 1, writer_test::make_noise(120000, 53)},
    };
    const Bytes first = writer_test::make_text(30000, 51);
    const Bytes next =
        concat({writer_test::make_binary(20000), Bytes(first.begin(), first.begin() + 5000)});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto enc = std::make_unique<Rar20Encoder>();
        std::vector<WrittenTable> log;
        init_rar20_encoder(*enc, EncoderSettings{k.level, AudioMode::AUTO});
        enc->table_log = &log;
        BitWriter a;
        encode_rar20_member(*enc, first.data(), static_cast<uint32_t>(first.size()), false, nullptr,
                            a);
        const uint64_t a_bits = bit_count(a);
        auto checkpoint = std::make_unique<EncoderCheckpoint>();
        const uint32_t undone_size = static_cast<uint32_t>(k.undone.size());
        save_encoder_checkpoint(*enc, *checkpoint, undone_size);
        BitWriter b;
        encode_rar20_member(*enc, k.undone.data(), undone_size, true, &a, b);
        EXPECT_GT(bit_count(a), a_bits) << "the undone member switched tables at the end of "
                                           "the first";
        restore_encoder_checkpoint(*enc, *checkpoint);
        truncate_bits(a, a_bits);
        BitWriter c;
        encode_rar20_member(*enc, next.data(), static_cast<uint32_t>(next.size()), true, &a, c);
        finish_bits(a);
        finish_bits(c);
        const auto decoded =
            writer_test::decode_members({writer_test::EncodedMember{first, a.bytes, false},
                                         writer_test::EncodedMember{next, c.bytes, true}});
        EXPECT_TRUE(decoded.all_complete);
        EXPECT_TRUE(decoded.outputs[0] == first);
        EXPECT_TRUE(decoded.outputs[1] == next);
        ASSERT_EQ(decoded.tables.size(), log.size());
        for (size_t t = 0; t < log.size(); ++t) {
            EXPECT_EQ(decoded.tables[t].member, log[t].member);
            EXPECT_TRUE(decoded.tables[t].lengths == log[t].lengths);
        }
    }
}

}  // namespace
}  // namespace vorlune

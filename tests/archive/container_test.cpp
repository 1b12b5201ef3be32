// extract_file and the container: the real fixtures, archives built here (solid runs, comments,
// header extensions, encrypted members, the other signature), name matching, and hostile
// archives, each of which must fail with a null buffer, size 0 and nothing leaked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "stream_builder.h"
#include "support/decoder_support.h"
#include "support/headless_test.h"

namespace vorlune {
namespace {

using testing::MemberSpec;
using testing::StreamBuilder;

// The outcome of one extract_file call, with the bytes copied out so that no test has a buffer to
// free. null_on_failure changes only when a call fails; after a success it is still true and says
// nothing, so tests read it beside a result of 0.
struct Extracted {
    int result = -1;
    std::vector<uint8_t> bytes;
    bool null_on_failure = true;
};

Extracted extract(const std::string& archive, const char* member, const char* password = nullptr) {
    // A failed call has to overwrite both outputs with null and 0. Starting from 1 and -1 shows up
    // a call that returns early without touching them.
    uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
    int32_t size = -1;
    Extracted e;
    e.result = extract_file(&buffer, &size, member, archive.c_str(), password);
    if (e.result == 1) {
        EXPECT_NE(buffer, nullptr);
        e.bytes.assign(buffer, buffer + size);
    } else {
        e.null_on_failure = buffer == nullptr && size == 0;
    }
    std::free(buffer);
    return e;
}

std::string text(const Extracted& e) {
    return std::string(e.bytes.begin(), e.bytes.end());
}

// Lays the blocks end to end in the order given, which is the order the reader meets them in.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A compressed member of literals and one match, coded with the test's stream builder.
MemberSpec compressed_member(const std::string& name, const std::string& content) {
    StreamBuilder s;
    // The tables go first because they define the codes that the literals after them are written
    // in, one literal for each byte of content.
    s.table_block(StreamBuilder::default_lz_lengths());
    for (char c : content)
        s.literal(static_cast<uint8_t>(c));
    MemberSpec m;
    m.name = name;
    m.data = s.bytes();
    m.unp_size = static_cast<uint32_t>(content.size());
    m.file_crc = crc32_of(content.data(), content.size());
    return m;
}

TEST(ArchiveFixtures, RealArchivesExtract) {
    REQUIRE_FIXTURES(dir, "rar");
    struct Case {
        const char* archive;
        const char* member;
        const char* expected;  // null: check only size and CRC
        uint32_t size;
        uint32_t crc;
    };
    // B.TXT is asked for here and b.txt in the bit-flip test, both from the same archive, so the
    // lookup has to ignore case. The CRC pins the content of the members whose text is not given.
    const Case cases[] = {
        {"v20.rar", "clam.exe", nullptr, 544, 0xef073cfd},
        {"v20_multimember.rar", "a.txt", "This is a.txt, the first member.\n", 33, 0x3189566b},
        {"v20_multimember.rar", "B.TXT", "And this is b.txt, the second one.\n", 35, 0x7c864666},
        {"rar202-comment-nopsw.rar", "FILE1.TXT", "file1\r\n", 7, 0x7a197dba},
        {"rar202-comment-nopsw.rar", "file2.txt", "file2\r\n", 7, 0x785fc3e3},
        {"rar15-comment.rar", "FILE2.TXT", nullptr, 8, 0x3c4306f7},
        {"rar2-unix-owner.rar", "file.txt", "foo\n", 4, 0x7e3265a8},
    };
    for (const Case& c : cases) {
        const Extracted e = extract(dir + "/" + c.archive, c.member);
        ASSERT_EQ(e.result, 1) << c.archive << " " << c.member;
        EXPECT_EQ(e.bytes.size(), c.size);
        EXPECT_EQ(crc32_of(e.bytes.data(), e.bytes.size()), c.crc);
        if (c.expected != nullptr) {
            EXPECT_EQ(text(e), c.expected);
        }
    }
    // A DOS or Windows executable begins with the letters MZ.
    const Extracted clam = extract(dir + "/v20.rar", "clam.exe");
    EXPECT_EQ(clam.bytes[0], 'M');
    EXPECT_EQ(clam.bytes[1], 'Z');
}

TEST(ArchiveFixtures, MembersThatCannotBeReadFailCleanly) {
    REQUIRE_FIXTURES(dir, "rar");
    struct Case {
        const char* archive;
        const char* member;
        const char* password;
    };
    // The two encrypted members cover a missing and a wrong password. Neither may extract whether
    // or not the cipher's constants are established, so this test is not skipped the way the
    // decrypting one is.
    const Case cases[] = {
        {"rar15-comment.rar", "FILE1.TXT", nullptr},  // the older 1.5 method
        {"v20_multivolume.part1.rar", "mvt.bin", nullptr},
        {"v20_multivolume.part2.rar", "mvt.bin", nullptr},
        {"rar202-comment-psw.rar", "FILE1.TXT", nullptr},
        {"rar202-comment-psw.rar", "FILE2.TXT", "wrong"},
        {"v20.rar", "missing.exe", nullptr},
        {"rar2-unix-owner.rar", "nothing-behind-the-w-block", nullptr},
    };
    for (const Case& c : cases) {
        const Extracted e = extract(dir + "/" + c.archive, c.member, c.password);
        EXPECT_EQ(e.result, 0) << c.archive << " " << c.member;
        EXPECT_TRUE(e.null_on_failure);
    }
}

// extract_file refuses this member, as the cases above show, so the test fetches the packed bytes
// through the reader and hands them to a decoder itself.
TEST(ArchiveFixtures, SplitMemberDecodesItsFirstPartBeforeTheDataEnds) {
    REQUIRE_FIXTURES(dir, "rar");
    ArchiveReader reader{};
    ASSERT_EQ(open_archive(reader, (dir + "/v20_multivolume.part1.rar").c_str()),
              ArchiveError::NONE);
    ArchiveError walk;
    ASSERT_EQ(next_member(reader, &walk), 1);
    // A copy, because the sizes are still needed after the archive is closed.
    const FileHeader h = reader.file_header;
    std::vector<uint8_t> packed(member_data_size(reader));
    ASSERT_EQ(packed.size(), h.pack_size);
    ASSERT_EQ(read_member_data(reader, packed.data()), packed.size());
    close_archive(reader);
    testing::TestDecoder decoder;
    std::vector<uint8_t> out;
    // The decoder is asked for the whole member's unp_size but gets only the packed bytes of the
    // first volume. It must report that they ran out and still deliver everything decoded up to
    // that point.
    EXPECT_EQ(decoder.run(packed, h.unp_size, false, out), UnpackStatus::TRUNCATED);
    EXPECT_EQ(out.size(), 2107345u);
}

TEST(ArchiveFixtures, EncryptedMembersDecryptWithThePassword) {
    REQUIRE_FIXTURES(dir, "rar");
    if (!RAR20_CIPHER_CONSTANTS_KNOWN) {
        GTEST_SKIP() << "the RAR 2.0 cipher's initial key and substitution table are not "
                        "established (rar20_cipher_constants.cpp); skipping the real encrypted "
                        "fixture";
    }
    const std::string archive = dir + "/rar202-comment-psw.rar";
    EXPECT_EQ(text(extract(archive, "FILE1.TXT", "password")), "file1\r\n");
    EXPECT_EQ(text(extract(archive, "FILE2.TXT", "password")), "file2\r\n");
}

TEST(ArchiveContainer, BothSignaturesCommentsAndHeaderExtensions) {
    for (bool zoberk : {false, true}) {
        MemberSpec with_extension = testing::stored_member("dir\\second.txt", "second");
        // The member's data begins after these five bytes, so a reader that took the fixed fields
        // and the name for the whole header would read the wrong bytes.
        with_extension.extension = {0x01, 0x02, 0x03, 0x04, 0x05};  // e.g. an embedded comment
        const std::vector<uint8_t> bytes = concat({
            testing::archive_start(0, zoberk),
            testing::other_block(BLOCK_COMMENT, {'n', 'o', 't', 'e'}, false),
            testing::file_header_block(compressed_member("first.txt", "first member")),
            testing::other_block(0x7A, {}, true, std::vector<uint8_t>(100, 0xAB)),
            testing::file_header_block(with_extension),
        });
        const std::string path = testing::write_scratch_file("a.rar", bytes);
        EXPECT_EQ(text(extract(path, "first.txt")), "first member") << zoberk;
        // Getting here means stepping over the comment block, the first member's data and the 100
        // bytes behind the 0x7A block. The name is asked for with a slash and in capitals, while
        // it is stored with a backslash in small letters.
        EXPECT_EQ(text(extract(path, "DIR/SECOND.TXT")), "second") << zoberk;
    }
}

TEST(ArchiveContainer, NamesMatchAcrossSeparatorsAndCase) {
    struct Case {
        const char* asked;
        const char* stored;
        bool match;
    };
    // A slash in the asked name stands for exactly one stored character, which may be a backslash
    // or an underscore, so a/b does not match a//b. Case is ignored for ASCII letters only: 0xE9
    // and 0xC9 are a small and capital pair in Latin-1 and still differ.
    const Case cases[] = {
        {"cubemap/out.tga", "cubemap\\out.tga", true},
        {"cubemap/out.tga", "CUBEMAP\\OUT.TGA", true},
        {"cubemap/out.tga", "cubemap_out.tga", true},
        {"cubemap/out.tga", "cubemap/out.tg", false},
        {"a", "A", true},
        {"\xe9", "\xc9", false},
        {"", "", true},
        {"a/b", "a//b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names_match(c.asked, c.stored), c.match) << c.asked;
}

TEST(ArchiveContainer, SolidArchiveDecodesTheMembersInFront) {
    // Three compressed members as one stream, the last reaching back into the first, and a
    // stored member in front that is skipped.
    StreamBuilder s;
    s.table_block(StreamBuilder::default_lz_lengths());
    const std::string first = "shared words, shared words";
    for (char c : first)
        s.literal(static_cast<uint8_t>(c));
    // Each member's bytes are taken before start_new_member() is called, so that they hold that
    // member's part of the stream alone.
    const std::vector<uint8_t> packed1 = s.bytes();
    s.start_new_member();
    s.literal('2');
    const std::vector<uint8_t> packed2 = s.bytes();
    s.start_new_member();
    // The first member is 26 bytes and the second is 1, so this one starts at position 27 of the
    // shared output. A distance of 27 leads back to position 0, and the 12 bytes from there are
    // the words wanted.
    s.long_match(12, 27);  // "shared words" from the first member
    const std::vector<uint8_t> packed3 = s.bytes();

    auto member = [](const char* name, const std::vector<uint8_t>& packed,
                     const std::string& content, bool continues) {
        MemberSpec m;
        m.name = name;
        m.data = packed;
        m.unp_size = static_cast<uint32_t>(content.size());
        m.file_crc = crc32_of(content.data(), content.size());
        // Only a member that goes on from the one before carries the solid flag. The first
        // compressed member starts the stream and so goes without it.
        m.flags = static_cast<uint16_t>(0x8000 | (continues ? FILE_FLAG_SOLID : 0));
        return m;
    };
    const std::vector<uint8_t> bytes = concat({
        testing::archive_start(MAIN_FLAG_SOLID),
        testing::file_header_block(testing::stored_member("stored.txt", "stored first")),
        testing::file_header_block(member("one", packed1, first, false)),
        testing::file_header_block(member("two", packed2, "2", true)),
        testing::file_header_block(member("three", packed3, "shared words", true)),
    });
    const std::string path = testing::write_scratch_file("solid.rar", bytes);
    // Asking for the last member makes the reader decode the two compressed ones in front of it
    // for their output alone, and pass over the stored one, which is no part of the stream.
    EXPECT_EQ(text(extract(path, "three")), "shared words");
    EXPECT_EQ(text(extract(path, "two")), "2");
    EXPECT_EQ(text(extract(path, "stored.txt")), "stored first");

    // The same members in an archive without the solid flag: "three" alone cannot be right.
    std::vector<uint8_t> not_solid = bytes;
    // Byte 10 is the low byte of the main header's flags: 7 bytes of signature, 2 of header
    // checksum and 1 of block type come before it.
    not_solid[10] = 0;
    const std::string path2 = testing::write_scratch_file("not-solid.rar", not_solid);
    EXPECT_EQ(extract(path2, "three").result, 0);
}

TEST(ArchiveContainer, EmptyMemberGivesAValidBuffer) {
    MemberSpec empty = testing::stored_member("empty", "");
    const std::string path = testing::write_scratch_file(
        "e.rar", concat({testing::archive_start(), testing::file_header_block(empty)}));
    uint8_t* buffer = nullptr;
    int32_t size = -1;
    EXPECT_EQ(extract_file(&buffer, &size, "empty", path.c_str(), nullptr), 1);
    // A caller that tests the buffer for null can thus tell an empty member from a failed one.
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(size, 0);
    std::free(buffer);
}

// Our own cipher, whatever its fixed data: a stored member of 7 bytes padded to one block, and
// a compressed one; the result holds exactly unp_size bytes (AddressSanitizer watches).
TEST(ArchiveContainer, EncryptedMembersRoundTripThroughOurCipher) {
    auto encrypt = [](std::vector<uint8_t> data, const char* password) {
        // Rounds up to whole 16-byte blocks: for 7 bytes, (7 + 15) / 16 is 1, so the data grows to
        // 16. The padding counts as packed data, while unp_size keeps the real length.
        data.resize((data.size() + 15) / 16 * 16, 0);
        // A cipher keyed afresh for each member lets either one be extracted without the other
        // having been deciphered first.
        Rar20Cipher c;
        set_cipher_key(c, password);
        for (size_t i = 0; i < data.size(); i += 16)
            encrypt_block(c, data.data() + i);
        return data;
    };
    MemberSpec stored = testing::stored_member("stored", "seven!!");
    stored.data = encrypt(stored.data, "pw");
    stored.flags |= FILE_FLAG_ENCRYPTED;
    MemberSpec packed = compressed_member("packed", "compressed and enciphered");
    packed.data = encrypt(packed.data, "pw");
    packed.flags |= FILE_FLAG_ENCRYPTED;
    const std::string path = testing::write_scratch_file(
        "enc.rar", concat({testing::archive_start(), testing::file_header_block(stored),
                           testing::file_header_block(packed)}));
    EXPECT_EQ(text(extract(path, "stored", "pw")), "seven!!");
    EXPECT_EQ(text(extract(path, "packed", "pw")), "compressed and enciphered");
    EXPECT_EQ(extract(path, "stored", "other").result, 0);
    EXPECT_EQ(extract(path, "packed", nullptr).result, 0);
    EXPECT_EQ(extract(path, "packed", "").result, 0);
    // The password does not outlive the call.
    const ArchiveReader& state = archive_reader_state();
    for (char c : state.password)
        ASSERT_EQ(c, 0);
}

TEST(ArchiveContainer, InputsLongerThanTheBuffersAreRefused) {
    const std::string path = testing::write_scratch_file(
        "s.rar", concat({testing::archive_start(),
                         testing::file_header_block(testing::stored_member("x", "x"))}));
    // The member is not encrypted, so the password has no effect beyond its length: 254 characters
    // are accepted and 255 are refused.
    EXPECT_EQ(extract(path, "x", std::string(254, 'p').c_str()).result, 1);
    EXPECT_EQ(extract(path, "x", std::string(255, 'p').c_str()).result, 0);
    EXPECT_EQ(extract(path, std::string(260, 'x').c_str()).result, 0);
    EXPECT_EQ(extract(std::string(256, 'a'), "x").result, 0);
    EXPECT_EQ(extract(path, std::string(259, 'x').c_str()).result, 0);  // fits, not found
}

TEST(ArchiveContainer, LongStoredNamesCompareByTheirFirst259Bytes) {
    const std::string long_name(300, 'n');
    const std::string path = testing::write_scratch_file(
        "long.rar", concat({testing::archive_start(),
                            testing::file_header_block(testing::stored_member(long_name, "ok"))}));
    // Asking for all 300 characters would be refused as too long, so comparing only the first 259
    // is what keeps such a member within reach.
    EXPECT_EQ(text(extract(path, std::string(259, 'n').c_str())), "ok");
}

// Every hostile archive: result 0, null buffer, size 0, no crash, no hang.
TEST(ArchiveHostile, DamagedHeadersAndSizesFailCleanly) {
    const std::vector<uint8_t> start = testing::archive_start();
    auto with = [&](MemberSpec m) { return concat({start, testing::file_header_block(m)}); };
    // The cases below start from this intact member or a compressed one and damage one thing at a
    // time, so each failure can be put down to that one change.
    MemberSpec good = testing::stored_member("m", "content");

    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    cases.push_back({"empty file", {}});
    cases.push_back({"six bytes", {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}});
    // The first 7 bytes are replaced and the main header behind them is kept, so the signature is
    // all that is wrong.
    cases.push_back({"other signature",
                     concat({{'R', 'a', 'r', '!', 0, 0, 0}, {start.begin() + 7, start.end()}})});
    // The signature takes 7 bytes and the main header 13, so 19 bytes stop one short of a complete
    // header.
    cases.push_back({"short main header", std::vector<uint8_t>(start.begin(), start.begin() + 19)});
    std::vector<uint8_t> small_main = start;
    // Offset 12 is the low byte of the main header's size field: 7 bytes of signature, then 2 of
    // checksum, 1 of type and 2 of flags.
    small_main[12] = 5;  // head_size 5: would seek back into the marker
    cases.push_back(
        {"main head_size below 13", concat({small_main, testing::file_header_block(good)})});
    MemberSpec m = good;
    // The true size is 32 fixed bytes plus 1 for the name, 33. Adding -33 + 6 leaves 6, less than
    // the 7 bytes that every block header has.
    m.head_size_delta = -(32 + 1) + 6;  // head_size 6
    cases.push_back({"head_size below 7", with(m)});
    m = good;
    // This makes the size 32, one less than the fixed fields and the one-letter name need.
    m.head_size_delta = -1;  // the name reaches past the header
    cases.push_back({"head_size below 32 + name_size", with(m)});
    std::vector<uint8_t> cut = with(good);
    // Keeps the signature, the main header and 20 of the file header's 32 fixed bytes.
    cut.resize(7 + 13 + 20);
    cases.push_back({"file header cut short", cut});
    m = good;
    m.unp_size = 0xFFFFFFFF;
    cases.push_back({"huge stored size", with(m)});
    MemberSpec packed = compressed_member("m", "content");
    // The largest size an int32_t can return, so the type does not rule it out and the refusal
    // must come from comparing it with the packed size. The next case goes one higher, where the
    // returned size could not hold it.
    packed.unp_size = 0x7FFFFFFF;
    cases.push_back({"unpacked size beyond the packed size", with(packed)});
    packed.unp_size = 0x80000000u;
    cases.push_back({"unpacked size beyond int32", with(packed)});
    m = good;
    // The header claims no packed bytes although the member has 7 to deliver, and the data still
    // follows in the file.
    m.pack_size_override = 0;
    cases.push_back({"zero packed size", with(m)});
    std::vector<uint8_t> short_data = with(good);
    // The member's data ends the file, so 4 of its 7 bytes are left.
    short_data.resize(short_data.size() - 3);
    cases.push_back({"stored data cut short", short_data});
    std::vector<uint8_t> short_packed = with(compressed_member("m", "compressed content"));
    short_packed.resize(short_packed.size() - 3);
    cases.push_back({"packed data cut short", short_packed});
    // 12 and 21 lie just outside the accepted range, one on either side.
    for (uint8_t version : {uint8_t(12), uint8_t(21), uint8_t(29)}) {
        m = good;
        m.unp_ver = version;
        cases.push_back({"version outside 13-20", with(m)});
    }
    cases.push_back(
        {"member behind a w block", concat({start, testing::other_block(BLOCK_SUBBLOCK, {}, false),
                                            testing::file_header_block(good)})});
    // The loop below fills the four bytes at offset 27 with 0xFF. They follow 7 bytes of
    // signature, 13 of main header and 7 of this block's own header, and give the length of the
    // data behind the block.
    std::vector<uint8_t> wrapping = concat({start, testing::other_block(0x7A, {}, true)});
    for (int i = 0; i < 4; ++i)
        wrapping[7 + 13 + 7 + i] = 0xFF;  // next block pos wraps 32 bits
    cases.push_back({"next_block_pos that does not advance in 32 bits",
                     concat({wrapping, testing::file_header_block(good)})});
    m = good;
    // The content itself is intact, so only the comparison of checksums can refuse this member.
    m.file_crc ^= 1;
    cases.push_back({"wrong CRC", with(m)});

    for (const auto& [name, bytes] : cases) {
        const std::string path = testing::write_scratch_file("hostile.rar", bytes);
        // The members built above are all named m, so a name that does not match cannot explain a
        // failure here.
        const Extracted e = extract(path, "m");
        EXPECT_EQ(e.result, 0) << name;
        EXPECT_TRUE(e.null_on_failure) << name;
    }
    EXPECT_EQ(extract(testing::scratch_dir() + "/does-not-exist.rar", "m").result, 0);
    // On POSIX systems a folder can be opened for reading and then fail at the first read, so a
    // successful open proves nothing yet.
    EXPECT_EQ(extract(testing::scratch_dir(), "m").result, 0);  // a folder
}

// Sizes that the file cannot back are refused before the result is allocated, through the
// session API and extract_file alike. The first case is the fuzzer's: 489 bytes whose header
// claims about 2 GB packed and 680 MB unpacked.
TEST(ArchiveHostile, SizesTheFileCannotBackAreRefused) {
    MemberSpec packed = compressed_member("m", "content");
    packed.data.resize(436, 0x5A);  // what follows the tables is never reached
    struct Case {
        const char* name;
        int64_t pack_size;  // -1: the real one
        uint32_t unp_size;
        bool stored;
        ArchiveError expected;
    };
    // The most that 436 packed bytes can decode to. The cases use it on both sides: one byte more
    // is refused as TOO_LARGE, while the bound itself is let through to the decoder, which then
    // runs out of data.
    const uint32_t bound = static_cast<uint32_t>(max_unpacked_size(436));
    // The claimed packed size has to be held against the file. Packed data can expand about 2080
    // times, so a bound worked out from the claimed 0x7FFF0000 bytes would let 680000000 through.
    const Case cases[] = {
        {"packed data claimed past the end", 0x7FFF0000, 680000000, false, ArchiveError::TRUNCATED},
        {"one packed byte past the end", 437, 7, false, ArchiveError::TRUNCATED},
        {"more than the packed bytes can decode to", -1, bound + 1, false, ArchiveError::TOO_LARGE},
        {"stored, larger than its packed bytes", -1, 437, true, ArchiveError::TRUNCATED},
        {"stored, packed data claimed past the end", 0x7FFF0000, 1000, true,
         ArchiveError::TRUNCATED},
        {"at the bound: decoded until its data runs out", -1, bound, false,
         ArchiveError::TRUNCATED},
    };
    for (const Case& c : cases) {
        MemberSpec m = packed;
        if (c.stored) m.method = METHOD_STORED;
        m.pack_size_override = c.pack_size;
        m.unp_size = c.unp_size;
        const std::vector<uint8_t> bytes =
            concat({testing::archive_start(), testing::file_header_block(m)});
        const std::string path = testing::write_scratch_file("claims.rar", bytes);
        ArchiveReader reader{};
        ASSERT_EQ(open_archive(reader, path.c_str()), ArchiveError::NONE);
        ArchiveError walk;
        ASSERT_EQ(next_member(reader, &walk), 1) << c.name;
        // The size reported is what the file really holds behind the header, even where the header
        // claims 437 bytes or 2 GB.
        EXPECT_EQ(member_data_size(reader), 436u) << c.name;
        uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
        int32_t size = -1;
        EXPECT_EQ(process_member(reader, nullptr, true, &buffer, &size), c.expected) << c.name;
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(size, 0);
        close_archive(reader);
        const Extracted e = extract(path, "m");
        EXPECT_EQ(e.result, 0) << c.name;
        EXPECT_TRUE(e.null_on_failure) << c.name;
    }
}

// The bound is the format's own: a stream of the longest match repeated by one-bit codes,
// each step 260 bytes for one bit, still extracts, and sits close to the bound.
TEST(ArchiveContainer, TheDensestStreamIsNotRefused) {
    std::vector<uint8_t> lengths(LZ_TABLE_LENGTHS, 0);
    // A repeat and the long match are the only main symbols with a code, so one bit is enough to
    // tell them apart, and each repeat costs a single bit.
    lengths[SYMBOL_REPEAT_LAST] = 1;
    lengths[SYMBOL_LONG_MATCH + 27] = 1;  // lengths 255 to 258 before the distance bonus
    lengths[MAIN_ALPHABET + 36] = 1;      // distances from 0x40001: two more
    lengths[MAIN_ALPHABET + 37] = 1;
    StreamBuilder s;
    s.table_block(lengths);
    // The longest match: 258 is the top of this symbol's range, and a distance this large adds 2.
    // It has to come first, since a repeat needs a match to copy from.
    s.long_match(260, 0x40001);
    constexpr uint32_t REPEATS = 64000;
    for (uint32_t i = 0; i < REPEATS; ++i)
        s.repeat_last();
    MemberSpec m;
    m.name = "dense";
    m.data = s.bytes();
    // One match and 64000 repeats of 260 bytes give 16640260 bytes, while the repeats take only
    // 64000 bits, or 8000 bytes, of packed data.
    m.unp_size = 260 * (REPEATS + 1);
    // The distance is 262145, so the early copies take zeros from the untouched window. Once the
    // output is longer than that they copy earlier output, which is zero as well.
    const std::vector<uint8_t> zeros(m.unp_size, 0);  // the match reaches before the first byte
    m.file_crc = crc32_of(zeros.data(), zeros.size());
    ASSERT_LE(m.unp_size, max_unpacked_size(m.data.size()));
    // The check before it would also pass with a far too generous bound. This one holds the bound
    // to within about one percent of what a real stream reaches.
    EXPECT_GT(m.unp_size, max_unpacked_size(m.data.size()) / 100 * 99);
    const std::string path = testing::write_scratch_file(
        "dense.rar", concat({testing::archive_start(), testing::file_header_block(m)}));
    const Extracted e = extract(path, "dense");
    EXPECT_EQ(e.result, 1);
    EXPECT_EQ(e.bytes, zeros);
}

// Every single-bit flip and every truncation of real archives: a success gives exactly the
// right bytes; anything else is a clean failure.
TEST(ArchiveHostile, BitFlipsAndTruncationsOfRealArchives) {
    REQUIRE_FIXTURES(dir, "rar");
    for (const char* name : {"v20.rar", "rar202-comment-nopsw.rar", "v20_multimember.rar"}) {
        const std::vector<uint8_t> original = testing::read_whole_file(dir + "/" + name);
        const char* member = std::strcmp(name, "v20.rar") == 0               ? "clam.exe"
                             : std::strcmp(name, "v20_multimember.rar") == 0 ? "b.txt"
                                                                             : "FILE2.TXT";
        // Extracted from the undamaged file, this is what each later success is compared with.
        const Extracted good = extract(dir + "/" + name, member);
        ASSERT_EQ(good.result, 1);
        int successes = 0;
        for (size_t bit = 0; bit < original.size() * 8; ++bit) {
            std::vector<uint8_t> bytes = original;
            // Bit 13, for instance, is in byte 1 with the mask 1 << 5. Each round starts from a
            // new copy, so exactly one bit differs from the original.
            bytes[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
            const Extracted e = extract(testing::write_scratch_file("flip.rar", bytes), member);
            if (e.result == 1) {
                ++successes;
                ASSERT_EQ(e.bytes, good.bytes) << name << " bit " << bit;
            } else {
                ASSERT_TRUE(e.null_on_failure);
            }
        }
        // If no flip ever extracted, the comparison of bytes above would never have run.
        EXPECT_GT(successes, 0) << "flips in ignored fields still extract";
        for (size_t length = 0; length < original.size(); ++length) {
            const std::vector<uint8_t> bytes(original.begin(), original.begin() + length);
            const Extracted e = extract(testing::write_scratch_file("cut.rar", bytes), member);
            // A cut can still succeed when it removes only what lies behind the wanted member's
            // data.
            ASSERT_TRUE(e.result == 0 || e.bytes == good.bytes) << name << " cut " << length;
        }
    }
}

}  // namespace
}  // namespace vorlune

// The container around the compressor: member names, DOS times and attributes, refusals, and
// the guarantee that a failed pack leaves no archive (and no temporary file) behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "support/headless_test.h"
#include "writer_support.h"

namespace vorlune {
namespace {

using writer_test::Bytes;

// Table-driven: each path must either be stored in the given form or be refused with a reason.
// Both slashes separate components, and empty or "." components drop out, so "./a//b/./c" becomes
// "a\b\c" and "./" has nothing left to store. A ".." component is refused even where it would
// resolve inside the folder, as in "a/../b", but "..a" is an ordinary name.
TEST(WriterMemberNames, RelativeWithBackslashesAndNothingThatLeavesTheFolder) {
    struct Case {
        const char* path;
        const char* stored;  // null: refused
    };
    // The two sides of the length limit: 259 characters pass, 260 do not. The strings are named
    // locals because the table keeps only their c_str() pointers.
    const std::string long_ok(259, 'n');
    const std::string too_long(260, 'n');
    const Case cases[] = {
        {"a.txt", "a.txt"},
        {"cubemap/out.tga", "cubemap\\out.tga"},
        {"./a//b/./c", "a\\b\\c"},
        {"dir\\file", "dir\\file"},
        {"a/b/", "a\\b"},
        {"..a/b..", "..a\\b.."},
        {"/etc/passwd", nullptr},
        {"\\share\\x", nullptr},
        {"C:autoexec.bat", nullptr},
        {"../up", nullptr},
        {"a/../b", nullptr},
        {"a\\..\\b", nullptr},
        {"a/..", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"./", nullptr},
        {long_ok.c_str(), long_ok.c_str()},
        {too_long.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        std::string name;
        std::string reason;
        const bool ok = member_name_from_path(c.path, &name, &reason);
        EXPECT_EQ(ok, c.stored != nullptr) << c.path;
        if (ok) {
            EXPECT_EQ(name, c.stored) << c.path;
        } else {
            EXPECT_FALSE(reason.empty()) << c.path;
        }
    }
}

// Pins the time zone to UTC for each test and puts the old one back, so the expected clock fields
// do not depend on the machine's zone.
class WriterLocalTime : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // An unset TZ and an empty one mean different things, so whether it was set is remembered
        // apart from its text. The text is copied because setenv may invalidate the pointer getenv
        // returned.
        had_tz_ = tz != nullptr;
        if (had_tz_) old_tz_ = tz;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        if (had_tz_) {
            setenv("TZ", old_tz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    bool had_tz_ = false;
    std::string old_tz_;
};

// Packs the fields as a DOS date and time: year since 1980 from bit 25, month from 21, day from
// 16, hour from 11, minute from 5, and seconds halved in the low five bits. For 2001-09-09
// 01:46:40 that is 21, 9, 9, 1, 46 and 20, giving 0x2B290DD4. The year must be at least 1980, or
// the unsigned subtraction wraps.
uint32_t dos(uint32_t year, uint32_t month, uint32_t day, uint32_t h, uint32_t m, uint32_t s) {
    return (year - 1980) << 25 | month << 21 | day << 16 | h << 11 | m << 5 | s / 2;
}

TEST_F(WriterLocalTime, DosTimesCountTwoSecondStepsAndStayInTheirRange) {
    EXPECT_EQ(dos_time_from_unix(1000000000), dos(2001, 9, 9, 1, 46, 40));
    // 01:46:41 halves to 20 just as 01:46:40 does, so the odd second is rounded down.
    EXPECT_EQ(dos_time_from_unix(1000000001), dos(2001, 9, 9, 1, 46, 40));
    EXPECT_EQ(dos_time_from_unix(315532800), dos(1980, 1, 1, 0, 0, 0));
    EXPECT_EQ(dos_time_from_unix(0), dos(1980, 1, 1, 0, 0, 0)) << "before 1980";
    EXPECT_EQ(dos_time_from_unix(-100), dos(1980, 1, 1, 0, 0, 0));
    // 2^33 seconds falls in the year 2242. Seven bits of year end at 1980 + 127 = 2107, and the
    // last two-second step of a day is 58.
    EXPECT_EQ(dos_time_from_unix(int64_t(1) << 33), dos(2107, 12, 31, 23, 59, 58)) << "after 2107";
}

TEST_F(WriterLocalTime, FilesKeepTheirTimeAndReadOnlyAttribute) {
    const std::string dir = testing::scratch_dir();
    testing::write_scratch_file("rw.txt", writer_test::make_text(3000));
    testing::write_scratch_file("ro.txt", writer_test::make_text(100));
    const struct utimbuf when { 1000000000, 1000000000 };
    ASSERT_EQ(utime((dir + "/rw.txt").c_str(), &when), 0);
    ASSERT_EQ(chmod((dir + "/ro.txt").c_str(), 0444), 0);
    // Members are named by relative paths, since absolute ones are refused, so packing runs from
    // inside the scratch folder. The old folder is restored before the ASSERT, which would
    // otherwise return early and leave later tests in the wrong place.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const char* files[] = {"rw.txt", "ro.txt"};
    std::string message;
    const PackError e = pack_files("out.rar", files, 2, PackOptions{}, nullptr, &message);
    std::filesystem::current_path(cwd);
    ASSERT_EQ(e, PackError::NONE) << message;

    const auto v = writer_test::walk_archive(testing::read_whole_file(dir + "/out.rar"));
    ASSERT_EQ(v.files.size(), 2u);
    EXPECT_EQ(v.files[0].file_time, dos(2001, 9, 9, 1, 46, 40));
    EXPECT_EQ(v.files[0].attributes, 0x20u);
    // The read-only bit 0x01 joins the archive bit 0x20 because the file's mode is 0444.
    EXPECT_EQ(v.files[1].attributes, 0x21u);
    // The archive gets the usual permissions, not those of a private temporary file.
    struct stat st;
    ASSERT_EQ(stat((dir + "/out.rar").c_str(), &st), 0);
    // The process mask can only be read by setting it, so it is zeroed for a moment and put
    // straight back. With a mask of 022 the archive should have mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Sorted because directory iteration has no fixed order; the exact comparisons below then catch a
// leftover file of whatever name.
std::vector<std::string> scratch_entries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(testing::scratch_dir()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriterPackFiles, AFailureLeavesNoArchiveBehind) {
    const std::string dir = testing::scratch_dir();
    const std::string good = testing::write_scratch_file("good.txt", writer_test::make_text(5000));
    std::filesystem::create_directory(dir + "/folder");
    const std::string out = dir + "/out.rar";
    const std::string missing = dir + "/missing.txt";
    const std::string folder = dir + "/folder";

    // With no archive there before, none appears.
    struct Case {
        std::vector<const char*> files;
        PackError error;
    };
    // The good member comes first in each case, so the refusal concerns the second one, and
    // files[1] is the path the message must name.
    const Case cases[] = {
        {{"good.txt", "missing.txt"}, PackError::CANNOT_READ},
        {{"good.txt", "folder"}, PackError::CANNOT_READ},
        {{"good.txt", "../good.txt"}, PackError::BAD_NAME},
        {{"good.txt", "/etc/hostname"}, PackError::BAD_NAME},
    };
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(
            pack_files("out.rar", c.files.data(), c.files.size(), PackOptions{}, nullptr, &message),
            c.error)
            << c.files[1];
        EXPECT_NE(message.find(c.files[1]), std::string::npos) << message;
        EXPECT_EQ(scratch_entries(), (std::vector<std::string>{"folder", "good.txt"}));
    }
    // An archive already there stays as it was.
    testing::write_scratch_file("out.rar", Bytes{'o', 'l', 'd'});
    // The same failures again, now checking only what is on disk, since the error codes were
    // compared in the first pass.
    for (const Case& c : cases) {
        std::string message;
        pack_files("out.rar", c.files.data(), c.files.size(), PackOptions{}, nullptr, &message);
        EXPECT_EQ(testing::read_whole_file(out), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(scratch_entries(), (std::vector<std::string>{"folder", "good.txt", "out.rar"}));
    }
    // And is replaced when everything succeeds.
    const char* ok[] = {"good.txt"};
    std::string message;
    EXPECT_EQ(pack_files("out.rar", ok, 1, PackOptions{}, nullptr, &message), PackError::NONE);
    std::filesystem::current_path(cwd);
    const auto extracted = writer_test::extract_all(out, nullptr);
    ASSERT_EQ(extracted.size(), 1u);
    EXPECT_TRUE(extracted[0].ok);
    EXPECT_TRUE(extracted[0].data == testing::read_whole_file(good));
}

TEST(WriterRefusals, OptionsAndNamesThatCannotBeWritten) {
    const Bytes data = writer_test::make_text(100);
    const PackBuffer member{"a.txt", data.data(), data.size(), 0, DOS_ATTRIBUTE_ARCHIVE};
    Bytes archive;
    PackOptions o;
    o.method = 6;
    EXPECT_EQ(pack_to_memory(&member, 1, o, &archive, nullptr), PackError::BAD_OPTIONS);
    // Starts from fresh options so that method 6 cannot cause the next refusal. The cipher is
    // allowed here, which leaves the 255-character password as the reason.
    o = PackOptions{};
    o.password = std::string(255, 'p');
    o.allow_placeholder_cipher = true;
    EXPECT_EQ(pack_to_memory(&member, 1, o, &archive, nullptr), PackError::BAD_OPTIONS);
    o.password = "secret";
    o.allow_placeholder_cipher = false;
    // The expected result follows the build's constant: without known cipher constants, a password
    // must give an error and an empty archive.
    EXPECT_EQ(pack_to_memory(&member, 1, o, &archive, nullptr),
              RAR20_CIPHER_CONSTANTS_KNOWN ? PackError::NONE : PackError::CIPHER_UNAVAILABLE);
    EXPECT_TRUE(RAR20_CIPHER_CONSTANTS_KNOWN || archive.empty());
    const PackBuffer bad{"../a.txt", data.data(), data.size(), 0, DOS_ATTRIBUTE_ARCHIVE};
    EXPECT_EQ(pack_to_memory(&bad, 1, PackOptions{}, &archive, nullptr), PackError::BAD_NAME);
    // If the password case above succeeded, the archive still held its bytes, so this also checks
    // that a refused call empties the output.
    EXPECT_TRUE(archive.empty());
}

}  // namespace
}  // namespace vorlune

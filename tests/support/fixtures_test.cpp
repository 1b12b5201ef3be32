// The fixture rule itself: a missing folder skips a test on a developer's machine, but fails it
// under CI, where a skip would hide that the real files were never read.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/headless_test.h"

namespace vorlune::testing {
namespace {

void read_fixtures_of_a_missing_kind() {
    REQUIRE_FIXTURES(dir, "no-such-kind");
    ADD_FAILURE() << "went on without the folder";
}

// Sets CI for the test's span and puts back what was there.
class CiVariable {
  public:
    explicit CiVariable(const char* value) {
        const char* old = std::getenv("CI");
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) {
            setenv("CI", value, 1);
        } else {
            unsetenv("CI");
        }
    }
    ~CiVariable() {
        if (had_) {
            setenv("CI", old_.c_str(), 1);
        } else {
            unsetenv("CI");
        }
    }

  private:
    bool had_;
    std::string old_;
};

TEST(Fixtures, MissingFolderFailsUnderCi) {
    const CiVariable ci("true");
    EXPECT_TRUE(fixtures_required());
    EXPECT_FATAL_FAILURE(read_fixtures_of_a_missing_kind(), "absent, and CI needs it");
}

TEST(Fixtures, OnlyCiTrueRequiresThem) {
    for (const char* value : {static_cast<const char*>(nullptr), "", "false", "1"}) {
        const CiVariable ci(value);
        EXPECT_FALSE(fixtures_required()) << (value != nullptr ? value : "unset");
    }
}

}  // namespace
}  // namespace vorlune::testing

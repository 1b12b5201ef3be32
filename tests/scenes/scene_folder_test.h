// For scene tests that run in a scratch folder, as the demo runs in its working folder: the
// asset table starts empty, and what a test loads into it is released at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "scenes/asset_table.h"
#include "support/headless_test.h"

namespace vorlune::testing {

class SceneFolderTest : public HeadlessGlTest {
  protected:
    void SetUp() override {
        HeadlessGlTest::SetUp();
        reset_asset_table();
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home_ = here;
        ASSERT_EQ(chdir(scratch_dir().c_str()), 0);
    }
    void TearDown() override {
        reset_asset_table();
        ASSERT_EQ(chdir(home_.c_str()), 0);
        HeadlessGlTest::TearDown();
    }

  private:
    std::string home_;
};

}  // namespace vorlune::testing

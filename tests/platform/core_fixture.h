// A fresh temporary folder per test, standing for drive C: through KELVAST_ROOT.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/services.h"
#include "platform/testing.h"
#include "seam_reset.h"
#include "temp_folder.h"

namespace platform_test {

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::WriteFile;

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ResetSeam();
    temp_ = testsupport::MakeTempFolder("kelvast-core");
    root_ = temp_ / "c";
    ::setenv("KELVAST_ROOT", root_.c_str(), 1);
    plat::SetLastError(0);
  }
  void TearDown() override {
    testsupport::ResetSeam();
    ::unsetenv("KELVAST_ROOT");
    testsupport::RemoveTree(temp_);
  }
  // The host folder of drive C:, made on first use.
  fs::path Root() const {
    fs::create_directories(root_);
    return root_;
  }
  fs::path temp_;
  fs::path root_;
};

}  // namespace platform_test

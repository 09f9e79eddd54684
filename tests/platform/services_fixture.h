// A fresh temporary folder per test, standing for drive C: through
// KELVAST_ROOT, and small helpers for files and the probe program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/testing.h"
#include "seam_reset.h"
#include "temp_folder.h"

namespace platform_test {

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::WriteFile;

// The lines of a file, without their line ends.
inline std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ResetSeam();
    temp_ = testsupport::MakeTempFolder("kelvast-services");
    root_ = temp_ / "c";
    fs::create_directories(root_);
    ::setenv("KELVAST_ROOT", root_.c_str(), 1);
    if (const char* path = std::getenv("PATH")) savedPath_ = path;
    savedCwd_ = fs::current_path();
    plat::SetLastError(0);
  }

  void TearDown() override {
    testsupport::ResetSeam();
    ::setenv("PATH", savedPath_.c_str(), 1);
    ::unsetenv("KELVAST_ROOT");
    std::error_code ignored;
    fs::current_path(savedCwd_, ignored);
    testsupport::RemoveTree(temp_);
  }

  // A copy of the probe program at `path` (folders made as needed).
  static void PlaceProbe(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(SERVICES_PROBE, path, fs::copy_options::overwrite_existing);
  }

  fs::path temp_;
  fs::path root_;
  std::string savedPath_;
  fs::path savedCwd_;
};

}  // namespace platform_test

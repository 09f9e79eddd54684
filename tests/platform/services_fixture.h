// The core fixture's drive C:, made at once, with the search path and the
// current folder given back after each test, and small helpers for files and
// the probe program.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace platform_test {

// The lines of a file, without their line ends.
inline std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ServicesTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fs::create_directories(root_);
    if (const char* path = std::getenv("PATH")) savedPath_ = path;
    savedCwd_ = fs::current_path();
  }

  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    std::error_code ignored;
    fs::current_path(savedCwd_, ignored);
    CoreTest::TearDown();
  }

  // A copy of the probe program at `path` (folders made as needed).
  static void PlaceProbe(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(SERVICES_PROBE, path, fs::copy_options::overwrite_existing);
  }

  std::string savedPath_;
  fs::path savedCwd_;
};

}  // namespace platform_test

// A fresh temporary folder per test, standing for drive C: through
// KELVAST_ROOT, and small helpers for files and the probe program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/testing.h"

namespace services_test {

namespace fs = std::filesystem;

// Binary, so content is written byte for byte with no line-end translation.
inline void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that cannot be opened reads as the empty string.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a file, without their line ends.
inline std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  // getline splits at '\n' only, so a "\r" before it stays in the line; a last line without '\n'
  // is still kept.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Undo seam state an earlier test in this process may have left.
    plat::testing::ClearFaults();
    plat::testing::ClearEvents();
    plat::testing::SetRecordFile("");
    plat::testing::SetModuleFileName("");
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    // create_directory returns false for a folder that already exists, so the loop draws new
    // numbers until the folder is new.
    do {
      temp_ = base / ("kelvast-services-" + std::to_string(random()) + std::to_string(random()));
    } while (!fs::create_directory(temp_));
    root_ = temp_ / "c";
    fs::create_directories(root_);
    ::setenv("KELVAST_ROOT", root_.c_str(), 1);
    // When PATH was unset, savedPath_ stays empty and TearDown sets PATH to the empty string.
    if (const char* path = std::getenv("PATH")) savedPath_ = path;
    savedCwd_ = fs::current_path();
    plat::SetLastError(0);
  }

  void TearDown() override {
    plat::testing::ClearFaults();
    plat::testing::SetRecordFile("");
    plat::testing::SetModuleFileName("");
    plat::testing::SetForegroundHooks(nullptr, nullptr);
    plat::testing::SetSleepHook(nullptr);
    ::setenv("PATH", savedPath_.c_str(), 1);
    ::unsetenv("KELVAST_ROOT");
    std::error_code ignored;
    fs::current_path(savedCwd_, ignored);
    // Owner rights are added back so remove_all can enter and delete folders a test made
    // unreadable; symlinks are skipped so the change never reaches their targets.
    for (auto it = fs::recursive_directory_iterator(temp_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink()) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(temp_, ignored);
  }

  // A copy of the probe program at `path` (folders made as needed).
  static void PlaceProbe(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // Overwriting lets a test place the probe at the same path twice.
    fs::copy_file(SERVICES_PROBE, path, fs::copy_options::overwrite_existing);
  }

  fs::path temp_;
  fs::path root_;
  std::string savedPath_;
  fs::path savedCwd_;
};

}  // namespace services_test

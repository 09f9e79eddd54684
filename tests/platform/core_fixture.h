// A fresh temporary folder per test, standing for drive C: through KELVAST_ROOT.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/services.h"
#include "platform/testing.h"

namespace kelvast_test {

namespace fs = std::filesystem;

inline fs::path MakeFreshFolder() {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("kelvast-core-" + std::to_string(random()) + std::to_string(random()));
    if (fs::create_directory(candidate)) return candidate;
  }
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::testing::ClearFaults();
    plat::testing::ClearEvents();
    plat::testing::SetRecordFile("");
    plat::testing::SetModuleFileName("");
    temp_ = MakeFreshFolder();
    root_ = temp_ / "c";
    ::setenv("KELVAST_ROOT", root_.c_str(), 1);
    plat::SetLastError(0);
  }
  void TearDown() override {
    plat::testing::ClearFaults();
    plat::testing::SetRecordFile("");
    plat::testing::SetModuleFileName("");
    ::unsetenv("KELVAST_ROOT");
    std::error_code ignored;
    // Give back write permission that a test took away, then remove everything.
    for (auto it = fs::recursive_directory_iterator(temp_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(temp_, ignored);
  }
  // The host folder of drive C:, made on first use.
  fs::path Root() const {
    fs::create_directories(root_);
    return root_;
  }
  fs::path temp_;
  fs::path root_;
};

}  // namespace kelvast_test

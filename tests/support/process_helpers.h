// Small helpers for tests that run real programs on real files: a fresh
// temporary folder per test, whole-file reads and writes, and a process run
// with its exit code and captured output (support/run_program.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"
#include "temp_folder.h"

namespace testsupport {

namespace fs = std::filesystem;

// Bytes that do not compress well, the same for the same seed.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) {
    c = static_cast<char>(gen() & 0xFF);
  }
  return s;
}

// The entries of a folder by name, hidden ones included.
inline std::vector<std::string> ListFolder(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testsupport

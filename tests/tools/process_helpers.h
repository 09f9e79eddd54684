// Small helpers for tests that run real programs on real files: a fresh
// temporary folder per test, whole-file reads and writes, and a process run
// with its exit code and captured output.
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

#include "temp_folder.h"

namespace kelvast::testutil {

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

// Bytes that do not compress well, the same for the same seed.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) {
    c = static_cast<char>(gen() & 0xFF);
  }
  return s;
}

// One argument for /bin/sh, quoted so that the shell passes it unchanged.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

struct RunResult {
  int exitCode = -1;  // -1: the program did not end normally
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::pair<std::string, std::string>> set;  // environment to set
  std::vector<std::string> unset;                         // environment to remove
  fs::path cwd;                                           // empty: the test's own
};

// Runs argv[0] with its arguments as a real process, through env(1) so that
// the environment is changed only for the child, and waits for it.
inline RunResult RunProgram(const std::vector<std::string>& argv, const fs::path& captureDir,
                            const RunOptions& options = {}) {
  static int serial = 0;
  const std::string tag = std::to_string(++serial);
  const fs::path outFile = captureDir / (".run-out-" + tag);
  const fs::path errFile = captureDir / (".run-err-" + tag);
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on
  // "literal" + std::string temporaries at -O3.
  std::string cmd;
  auto add = [&cmd](const std::string& piece) { cmd.append(piece); };
  if (!options.cwd.empty()) {
    add("cd ");
    add(ShellQuote(options.cwd.string()));
    add(" && ");
  }
  add("exec env");
  for (const std::string& name : options.unset) {
    add(" -u ");
    add(ShellQuote(name));
  }
  for (const auto& [name, value] : options.set) {
    add(" ");
    add(ShellQuote(name + "=" + value));
  }
  for (const std::string& a : argv) {
    add(" ");
    add(ShellQuote(a));
  }
  add(" </dev/null >");
  add(ShellQuote(outFile.string()));
  add(" 2>");
  add(ShellQuote(errFile.string()));
  const int status = std::system(cmd.c_str());
  RunResult r;
  // std::system gives the wait status: exit code in bits 8-15 when bits 0-6 are 0.
  if (status != -1 && (status & 0x7F) == 0) {
    r.exitCode = (status >> 8) & 0xFF;
  }
  r.out = ReadFile(outFile);
  r.err = ReadFile(errFile);
  std::error_code ec;
  fs::remove(outFile, ec);
  fs::remove(errFile, ec);
  return r;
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

}  // namespace kelvast::testutil

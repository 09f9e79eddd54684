// Shared by every test area: a fresh folder per test under the host's
// temporary folder, its removal whatever a test did to its permissions, and
// whole-file reads and writes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace fs = std::filesystem;

// The host's temporary folder: TMPDIR, else /tmp. Not TMP or TEMP, which the
// tests set for the programs under test.
inline fs::path TempBase() {
  const char* tmpdir = std::getenv("TMPDIR");
  return fs::path(tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp");
}

// A new, empty folder "<prefix>-<random>" under TempBase().
inline fs::path MakeTempFolder(const std::string& prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = TempBase() / (prefix + "-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) return candidate;
  }
  throw std::runtime_error("cannot make a temporary folder under " + TempBase().string());
}

// Removes `folder` and everything in it, giving back the owner's permissions
// that a test took away first. Links are removed, never followed.
inline void RemoveTree(const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code ignored;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (!it->is_symlink()) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(folder, ignored);
}

// A temporary folder for the lifetime of the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "kelvast-test") : path_(MakeTempFolder(prefix)) {}
  ~TempFolder() { RemoveTree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testsupport

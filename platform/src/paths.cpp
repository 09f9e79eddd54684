// Windows paths to host paths: drive C: is a host folder, "\" and "/" both
// separate, and names match without regard to letter case as on the platform.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal.h"

namespace plat::detail {
namespace {

constexpr std::size_t kMaxPathChars = MAX_PATH - 1;  // 259 characters and the NUL

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The entry of `folder` whose name equals `name` ignoring ASCII case; of
// several, the first in byte order, so that the choice does not depend on the
// order of the folder's entries. Empty when there is none.
std::string FindIgnoringCase(const std::string& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return {};
  std::string best;
  while (const dirent* entry = ::readdir(dir)) {
    if (EqualIgnoringCase(name, entry->d_name) && (best.empty() || best > entry->d_name)) {
      best = entry->d_name;
    }
  }
  ::closedir(dir);
  return best;
}

// mkdir -p with private folders; true when the folder exists afterwards.
bool MakeFolders(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
    return user->pw_dir;
  }
  return "/tmp";
}

}  // namespace

std::string DriveRoot() {
  static std::mutex lock;
  static std::string prepared;  // the last root whose WINDOWS folder was made sure of
  std::string root;
  if (const char* value = std::getenv("KELVAST_ROOT"); value != nullptr && *value != '\0') {
    root = value;
  } else {
    root = HomeFolder() + "/.kelvast/c";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::lock_guard<std::mutex> guard(lock);
  if (root != prepared || !Exists(root)) {
    MakeFolders(root);
    if (!Exists(Join(root, "WINDOWS")) && FindIgnoringCase(root, "WINDOWS").empty()) {
      ::mkdir(Join(root, "WINDOWS").c_str(), 0700);
    }
    prepared = root;
  }
  return root;
}

std::optional<std::string> ToHostPath(LPCSTR path, PathUse use) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  const std::size_t length = std::strlen(path);
  if (length > kMaxPathChars) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return std::nullopt;
  }
  std::string host;
  const char* rest = path;
  if (length >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    if (AsciiLower(path[0]) != 'c') {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return std::nullopt;
    }
    host = DriveRoot();
    rest = path + 2;
  } else if (IsSeparator(path[0])) {
    host = "/";
  }

  std::vector<std::string> parts;
  std::string part;
  for (const char* p = rest;; ++p) {
    if (*p == '\0' || IsSeparator(*p)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  if (parts.empty() && host.empty()) host.push_back('.');  // the current folder

  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::string& name = parts[i];
    std::string candidate = Join(host, name);
    if (name != "." && name != ".." && !Exists(candidate)) {
      const std::string found = FindIgnoringCase(host, name);
      if (!found.empty()) {
        candidate = Join(host, found);
      } else if (!last) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
      } else if (use == PathUse::Existing) {
        // A missing file in an existing folder is "file not found"; when the
        // folder part itself is missing or no folder, the path is not found.
        struct stat info {};
        const bool folderOk = ::stat(host.empty() ? "." : host.c_str(), &info) == 0 &&
                              S_ISDIR(info.st_mode);
        SetLastError(folderOk ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return std::nullopt;
      } else {
        struct stat info {};
        const bool folderOk = ::stat(host.empty() ? "." : host.c_str(), &info) == 0 &&
                              S_ISDIR(info.st_mode);
        if (!folderOk) {
          SetLastError(ERROR_PATH_NOT_FOUND);
          return std::nullopt;
        }
      }
    }
    host = candidate;
  }
  return host;
}

}  // namespace plat::detail

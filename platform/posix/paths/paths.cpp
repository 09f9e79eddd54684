// Windows paths to host paths: drive C: is a host folder, "\" and "/" both
// separate, and names match without regard to letter case as on the platform.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/internal.h"
#include "posix/core/ascii.h"
#include "posix/core/state.h"

namespace plat::detail {
namespace {

constexpr std::size_t kMaxPathChars = MAX_PATH - 1;  // 259 characters and the NUL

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
// order of the folder's entries. Empty when there is none. Reads the whole
// folder (counting its entries into `entries` when given): the name index
// below keeps this off the common paths of large folders.
std::string FindIgnoringCase(const std::string& folder, const std::string& name, std::size_t* entries = nullptr) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return {};
  std::string best;
  while (const dirent* entry = ::readdir(dir)) {
    if (entries != nullptr) ++*entries;
    if (SameIgnoringCase(name, entry->d_name) && (best.empty() || best > entry->d_name)) {
      best = entry->d_name;
    }
  }
  ::closedir(dir);
  return best;
}

// ---------------------------------------------------------------- name index
// On a case-sensitive file system, learning that no name of a folder matches
// ignoring case means reading the whole folder, and every file created anew
// asks exactly that. A small folder is simply read: that costs little and
// needs nothing kept. For a larger one, the layer keeps (for the few it
// looked into last) the hashes of its case-folded names. inotify keeps each index
// current, whoever changes the folder (this process, another launcher, the
// command) and however close together the changes come: a folder's times have
// coarse ticks, and two changes within one tick look alike there. An index
// holds hashes, not names: a few bytes per entry. A hash that is present is
// only a hint: the name is then taken from the folder itself (and remembered
// until the folder changes under that hash). A watch is not free: the kernel
// holds up the end of a process that had one for a moment, which is why small
// folders go without.

// 32-bit FNV-1a of the case-folded name; 0 and 1 mark free and removed slots.
std::uint32_t FoldedHash(const char* name) {
  std::uint32_t hash = 2166136261u;
  for (const char* p = name; *p != '\0'; ++p) {
    hash ^= static_cast<unsigned char>(AsciiLower(*p));
    hash *= 16777619u;
  }
  return hash < 2 ? hash + 2 : hash;
}

// A multiset of hashes: open addressing with linear probing.
class HashBag {
 public:
  bool Contains(std::uint32_t hash) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Spread(hash) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == kFree) return false;
      if (slots_[i] == hash) return true;
    }
  }
  void Insert(std::uint32_t hash) {
    if ((used_ + removed_ + 1) * 4 > slots_.size() * 3) Rehash();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Spread(hash) & mask;
    while (slots_[i] != kFree && slots_[i] != kRemoved) i = (i + 1) & mask;
    if (slots_[i] == kRemoved) --removed_;
    slots_[i] = hash;
    ++used_;
  }
  // Removes one occurrence, if any.
  void Erase(std::uint32_t hash) {
    if (slots_.empty()) return;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Spread(hash) & mask; slots_[i] != kFree; i = (i + 1) & mask) {
      if (slots_[i] == hash) {
        slots_[i] = kRemoved;
        --used_;
        ++removed_;
        return;
      }
    }
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kRemoved = 1;
  static std::size_t Spread(std::uint32_t hash) {
    hash ^= hash >> 16;
    hash *= 0x85EBCA6Bu;
    hash ^= hash >> 13;
    return hash;
  }
  void Rehash() {
    std::size_t size = 16;
    while (size < (used_ + 1) * 2) size *= 2;
    std::vector<std::uint32_t> old(size, kFree);
    old.swap(slots_);
    used_ = 0;
    removed_ = 0;
    for (const std::uint32_t hash : old) {
      if (hash != kFree && hash != kRemoved) Insert(hash);
    }
  }
  std::vector<std::uint32_t> slots_;  // a power of two long, or empty
  std::size_t used_ = 0;
  std::size_t removed_ = 0;
};

// One indexed folder, known by its identity (a folder renamed keeps its index;
// one deleted loses it).
struct FolderIndex {
  dev_t device = 0;
  ino_t inode = 0;
  int watch = -1;
  std::uint64_t lastUse = 0;
  HashBag names;
  // Names found for case-differing requests: (hash, name). Few, and dropped
  // when an entry of the same hash comes or goes.
  std::vector<std::pair<std::uint32_t, std::string>> found;
};

// Folders up to this size are read, not indexed. Filling a folder name by name
// reads it once per new name, some n*n/2 entries in all: up to 64 entries that
// costs about the half millisecond that a watch adds to the end of the
// process, and beyond, the index costs less.
constexpr std::size_t kScannedEntries = 64;
constexpr std::size_t kIndexedFolders = 8;
constexpr std::size_t kFoundPerFolder = 16;
constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

class NameIndexes {
 public:
  // The name to use for `name` in the folder whose path `pathOf()` gives
  // (`info` its stat): the name itself when it exists (unless
  // `exactKnownMissing`), else the first in byte order of those that match
  // ignoring case; nothing when none does. A name that the folder's index
  // does not hold is settled without its path.
  template <typename PathOf>
  std::optional<std::string> Match(const PathOf& pathOf, const struct stat& info, const std::string& name,
                                   bool exactKnownMissing) {
    std::lock_guard<std::mutex> guard(lock_);
    FolderIndex* index = CurrentIndexOf(info);
    const std::uint32_t hash = FoldedHash(name.c_str());
    if (index != nullptr && !index->names.Contains(hash)) return std::nullopt;
    const std::string folder = pathOf();
    if (index == nullptr) {
      if (!exactKnownMissing && Exists(Join(folder, name))) return name;
      std::size_t entries = 0;
      std::string found = FindIgnoringCase(folder, name, &entries);
      if (entries > kScannedEntries) Build(folder, info);  // for the next lookups
      if (found.empty()) return std::nullopt;
      return found;
    }
    if (!exactKnownMissing && Exists(Join(folder, name))) return name;
    for (const auto& [known, entry] : index->found) {
      if (known == hash && SameIgnoringCase(name, entry) && Exists(Join(folder, entry))) return entry;
    }
    auto result = FindInFolder(folder, name, true);
    if (result) {
      if (index->found.size() >= kFoundPerFolder) index->found.erase(index->found.begin());
      index->found.emplace_back(hash, *result);
    }
    return result;
  }

 private:
  static std::optional<std::string> FindInFolder(const std::string& folder, const std::string& name,
                                                 bool exactKnownMissing) {
    if (!exactKnownMissing && Exists(Join(folder, name))) return name;
    std::string found = FindIgnoringCase(folder, name);
    if (found.empty()) return std::nullopt;
    return found;
  }

  // The index of the folder, brought up to date; none when it has none.
  FolderIndex* CurrentIndexOf(const struct stat& info) {
    if (notify_ < 0) return nullptr;
    if (forked_) {
      // A forked child shares the parent's instance: leave it to the parent.
      ::close(notify_);
      notify_ = -1;
      folders_.clear();
      return nullptr;
    }
    ApplyNotifications();
    ++clock_;
    for (const auto& index : folders_) {
      if (index->device == info.st_dev && index->inode == info.st_ino) {
        index->lastUse = clock_;
        return index.get();
      }
    }
    return nullptr;
  }

  // The notification instance of this process, made on first use; false when
  // there is none to be had (then every lookup reads the folder).
  bool StartNotifications() {
    if (notify_ >= 0) return true;
    if (!forkNoted_) {
      ::pthread_atfork(nullptr, nullptr, [] { forked_ = true; });
      forkNoted_ = true;
    }
    forked_ = false;
    notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return notify_ >= 0;
  }

  // Brings every index up to date with what happened since the last call.
  void ApplyNotifications() {
    constexpr std::size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(notify_, buffer, sizeof buffer);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        return;  // nothing more (EAGAIN)
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        Apply(*event);
      }
      // A read hands over as many events as fit: room left for another one
      // means that there was no other one.
      if (static_cast<std::size_t>(got) + kLargestEvent <= sizeof buffer) return;
    }
  }

  void Apply(const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      // Changes were lost: every index is read anew when next needed.
      for (const auto& index : folders_) ::inotify_rm_watch(notify_, index->watch);
      folders_.clear();
      return;
    }
    const auto it =
        std::find_if(folders_.begin(), folders_.end(), [&](const auto& index) { return index->watch == event.wd; });
    if (it == folders_.end()) return;
    FolderIndex& index = **it;
    if ((event.mask & IN_IGNORED) != 0) {  // the folder is gone
      folders_.erase(it);
      return;
    }
    if (event.len == 0) return;
    const std::uint32_t hash = FoldedHash(event.name);
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) index.names.Insert(hash);
    if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) index.names.Erase(hash);
    std::erase_if(index.found, [&](const auto& entry) { return entry.first == hash; });
  }

  // Makes an index of the folder, which has none.
  void Build(const std::string& folder, const struct stat& info) {
    if (!StartNotifications()) return;
    if (folders_.size() >= kIndexedFolders) {
      const auto oldest = std::min_element(folders_.begin(), folders_.end(),
                                           [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
      ::inotify_rm_watch(notify_, (*oldest)->watch);
      folders_.erase(oldest);
    }
    const char* host = folder.empty() ? "." : folder.c_str();
    const int watch = ::inotify_add_watch(notify_, host, kWatchedEvents);
    if (watch < 0) return;
    // The watch must be on the folder that was looked at, not on one put in
    // its place meanwhile.
    struct stat now {};
    if (::stat(host, &now) != 0 || now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
      ::inotify_rm_watch(notify_, watch);
      return;
    }
    DIR* dir = ::opendir(host);
    if (dir == nullptr) {
      ::inotify_rm_watch(notify_, watch);
      return;
    }
    auto index = std::make_unique<FolderIndex>();
    index->device = info.st_dev;
    index->inode = info.st_ino;
    index->watch = watch;
    index->lastUse = clock_;
    // A change while the folder is read may be counted twice; an extra hash
    // only sends a lookup to the folder itself.
    while (const dirent* entry = ::readdir(dir)) index->names.Insert(FoldedHash(entry->d_name));
    ::closedir(dir);
    folders_.push_back(std::move(index));
  }

  static inline bool forked_ = false;  // set in the child by fork
  bool forkNoted_ = false;
  std::mutex lock_;
  int notify_ = -1;
  std::uint64_t clock_ = 0;
  std::vector<std::unique_ptr<FolderIndex>> folders_;
};

NameIndexes& Indexes() { return ProcessWide<NameIndexes>(); }

namespace {

bool IsFolder(const std::string& host, struct stat& info) {
  return ::stat(host.empty() ? "." : host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p with private folders; true when the folder exists afterwards.
bool MakeFolders(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  return MakeFolderAt(AT_FDCWD, path.c_str()) == 0 || errno == EEXIST;
}

// The user's home folder; without one, the user's temporary folder, where
// the drive is taken only if it is the user's alone (IsPrivateDrive).
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
    return user->pw_dir;
  }
  if (const char* temp = std::getenv("TMPDIR"); temp != nullptr && *temp != '\0') return temp;
  return "/tmp";
}

// Whether drive C: at `root` is the user's alone: the root and its Windows
// folder belong to the user and give no write permission to the group or
// others, and no one but the user and the superuser can change a folder above
// the root. Otherwise a program of another user could be put where the
// programs look for theirs.
bool IsPrivateDrive(const std::string& root) {
  std::string windows = Join(root, "WINDOWS");
  if (!Exists(windows)) {
    const std::string found = FindIgnoringCase(root, "WINDOWS");
    if (!found.empty()) windows = Join(root, found);
  }
  for (const std::string& folder : {root, windows}) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) continue;  // missing: nothing in it to take
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  }
  const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool privatePath = IsFolderPathPrivate(fd);
  ::close(fd);
  return privatePath;
}

}  // namespace

namespace {

// The host folder named for drive C:, made or not.
std::string DriveRootPath() {
  std::string root;
  if (const char* value = std::getenv("KELVAST_ROOT"); value != nullptr && *value != '\0') {
    root = value;
  } else {
    root = HomeFolder() + "/.kelvast/c";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

bool DriveIsMade() { return Exists(DriveRootPath()); }

std::string DriveRoot() {
  DriveRootState& checked = DriveRootChecked();
  std::string root = DriveRootPath();
  std::lock_guard<std::mutex> guard(checked.lock);
  if (root != checked.prepared || !Exists(root)) {
    MakeFolders(root);
    // A root that cannot be made fails each path on its own (3). Nothing is
    // made in a refused one, which is looked at again next time.
    checked.privateDrive = !Exists(root) || IsPrivateDrive(root);
    if (checked.privateDrive && !Exists(Join(root, "WINDOWS")) && FindIgnoringCase(root, "WINDOWS").empty()) {
      MakeFolderAt(AT_FDCWD, Join(root, "WINDOWS").c_str());
    }
    checked.prepared = checked.privateDrive ? root : std::string();
  }
  if (!checked.privateDrive) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return root;
}

std::optional<std::string> FindNameIgnoringCase(int folder, std::uint64_t device, std::uint64_t inode,
                                                const std::string& name) {
  struct stat info {};
  info.st_dev = static_cast<dev_t>(device);
  info.st_ino = static_cast<ino_t>(inode);
  // The descriptor's own entry in /proc names this very folder, whatever has
  // been renamed meanwhile.
  return Indexes().Match([folder] { return "/proc/self/fd/" + std::to_string(folder); }, info, name, false);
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
  if (length >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    if (AsciiLower(path[0]) != 'c') {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return std::nullopt;
    }
    host = DriveRoot();
    if (host.empty()) return std::nullopt;  // refused (5)
    rest = path + 2;
  } else if (IsPathSeparator(path[0])) {
    host = "/";
  }

  // "." is the folder it stands in and ".." the one above, read from the
  // names alone as the platform reads them, before anything is looked up. A
  // drive's root and the host's "/" have nothing above: there ".." stays at
  // the root, so that no path that starts on drive C: leads out of it. Only a
  // relative path keeps its leading "..", for the folders above the current one.
  const bool rooted = !host.empty();
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = rest;; ++p) {
    if (*p == '\0' || IsPathSeparator(*p)) {
      if (part == "..") {
        if (!parts.empty() && parts.back() != "..") {
          parts.pop_back();
        } else if (!rooted) {
          parts.push_back(part);
        }
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  if (parts.empty()) return host.empty() ? std::string(".") : host;

  // Most paths name their folders exactly as they are: the folder part is
  // then one stat, and only the last name may need its letter case matched.
  std::string folder = host;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder = Join(folder, parts[i]);
  const std::string& last = parts.back();
  if (use == PathUse::Existing) {
    std::string exact = Join(folder, last);
    if (Exists(exact)) return exact;
  }
  struct stat info {};
  bool exactChecked = use == PathUse::Existing;
  if (!IsFolder(folder, info)) {
    // Name by name, each matched ignoring case where it is not there as written.
    exactChecked = false;
    folder = host;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const std::string& name = parts[i];
      std::string candidate = Join(folder, name);
      if (name != ".." && !Exists(candidate)) {
        struct stat at {};
        const auto found =
            IsFolder(folder, at) ? Indexes().Match([&] { return folder; }, at, name, true) : std::nullopt;
        if (!found) {
          SetLastError(ERROR_PATH_NOT_FOUND);
          return std::nullopt;
        }
        candidate = Join(folder, *found);
      }
      folder = std::move(candidate);
    }
    if (!IsFolder(folder, info)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return std::nullopt;
    }
  }
  if (last == "..") return Join(folder, last);
  if (const auto found = Indexes().Match([&] { return folder; }, info, last, exactChecked)) {
    return Join(folder, *found);
  }
  if (use == PathUse::Existing) {
    // A missing file in an existing folder is "file not found".
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  return Join(folder, last);
}

std::optional<std::string> LookAtEntry(LPCSTR path, struct stat& info) {
  auto host = ToHostPath(path, PathUse::Existing);
  if (!host) return std::nullopt;
  if (::lstat(host->c_str(), &info) != 0) {
    SetLastErrorFromErrno(errno);
    return std::nullopt;
  }
  return host;
}

}  // namespace plat::detail

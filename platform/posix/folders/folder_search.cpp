// Folder searches (FindFirstFileA, FindNextFileA, FindClose): the matching
// entries of a folder read a window at a time, and the search through a
// folder handle's listing that FindFirstFileInFolder starts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/internal.h"
#include "posix/core/ascii.h"
#include "posix/core/host_calls.h"
#include "posix/files/file_time.h"

namespace plat {

namespace {

void CopyName(WIN32_FIND_DATAA& data, const char* name) {
  const std::size_t n = std::min(std::strlen(name), static_cast<std::size_t>(MAX_PATH - 1));
  std::memcpy(data.cFileName, name, n);
  data.cFileName[n] = '\0';
}

void Fill(WIN32_FIND_DATAA& data, const char* name, int at, const char* path, const struct stat& info,
          bool followLinks = true) {
  std::memset(&data, 0, sizeof data);
  data.dwFileAttributes = detail::EntryAttributes(at, path, info, followLinks);
  // A time before 1601 has no file time: it stays at 1601's start.
  static_cast<void>(detail::FromTimespec(info.st_ctim, &data.ftCreationTime));
  static_cast<void>(detail::FromTimespec(info.st_atim, &data.ftLastAccessTime));
  static_cast<void>(detail::FromTimespec(info.st_mtim, &data.ftLastWriteTime));
  const auto size = (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) ? 0ull : static_cast<std::uint64_t>(info.st_size);
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  CopyName(data, name);
}

// "*" any run of characters, "?" any one character, letter case ignored.
bool Matches(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern != '\0' && detail::AsciiLower(*pattern) == detail::AsciiLower(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

// A search reads the folder's matching entries into a window of this many
// bytes. When they all fit, it yields "." and ".." first and then the names
// in byte order, whatever order the folder keeps them in. When they do not,
// it yields them in the order of their inode numbers (the names of one inode
// in byte order), a window at a time: each pass over the folder keeps the
// entries that come next in that order, as many as fit. A file system keeps
// nearby inodes together, so that deleting a large folder's files in that
// order costs much less than in the order of its listing; and a search holds
// the same small memory whatever the folder's size.
constexpr std::size_t kWindowBytes = 256 * 1024;

std::size_t WindowBytes() { return detail::SearchWindowOverride().value_or(kWindowBytes); }

// The attributes an entry's type alone tells: folder, link, or other.
DWORD AttributesOfType(unsigned char type) {
  if (type == DT_DIR) return FILE_ATTRIBUTE_DIRECTORY;
  if (type == DT_LNK) return FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL;
  return FILE_ATTRIBUTE_NORMAL;
}

bool IsDots(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// Inode order: by inode number, then by name.
int CompareByInode(std::uint64_t inode, const char* name, std::uint64_t otherInode, const char* otherName) {
  if (inode != otherInode) return inode < otherInode ? -1 : 1;
  return std::strcmp(name, otherName);
}

// One folder search. Each entry's details are read when it is yielded; an
// entry gone by then is passed over. A search of names and types reads no
// details: it yields what the folder listing itself holds.
struct FolderSearch : KernelObject {
  // An entry of the window; its name is in `arena`.
  struct Slot {
    std::uint64_t inode;
    std::uint32_t offset;
    std::uint32_t type;  // DT_*, DT_UNKNOWN when the file system does not tell
  };
  ~FolderSearch() override {
    if (dir != nullptr) ::closedir(dir);
  }
  bool Wanted(const char* name) const { return pattern.empty() || Matches(pattern.c_str(), name); }
  const char* NameOf(const Slot& slot) const { return arena.data() + slot.offset; }

  // The next entry that still exists; false at the end.
  bool Next(WIN32_FIND_DATAA& data) {
    if (single) {
      if (next++ != 0) return false;
      data = *single;
      return true;
    }
    for (;;) {
      if (next == window.size()) {
        if (!more) return false;
        lastInode = window.back().inode;
        lastName = NameOf(window.back());
        ReadWindow();
        if (window.empty()) return false;
      }
      const char* name = NameOf(window[next]);
      auto type = static_cast<unsigned char>(window[next].type);
      ++next;
      struct stat info {};
      if (typesOnly) {
        // A file system whose listing does not tell the type is asked.
        if (type == DT_UNKNOWN) {
          if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
          type = static_cast<unsigned char>(IFTODT(info.st_mode));
        }
        std::memset(&data, 0, sizeof data);
        data.dwFileAttributes = AttributesOfType(type);
        CopyName(data, name);
        return true;
      }
      if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      Fill(data, name, ::dirfd(dir), name, info, followLinks);
      return true;
    }
  }

  // One pass over the folder: the window gets the matching entries that come
  // after the last one yielded, as many as fit, in order. When it is full,
  // its later half goes, and so does every entry after that half; `more`
  // tells that another pass is to come.
  void ReadWindow() {
    const bool after = passes > 0;
    window.clear();
    arena.clear();
    more = false;
    next = 0;
    std::uint64_t boundInode = 0;  // when `more`: this entry and those after it wait
    std::string boundName;
    ::rewinddir(dir);
    while (const dirent* d = ::readdir(dir)) {
      const char* name = d->d_name;
      const auto waits = [&] { return more && CompareByInode(d->d_ino, name, boundInode, boundName.c_str()) >= 0; };
      if (!Wanted(name) || (after && CompareByInode(d->d_ino, name, lastInode, lastName.c_str()) <= 0) || waits()) {
        continue;
      }
      const std::size_t size = std::strlen(name) + 1;
      while (!Room(size) && window.size() > 1) {
        Sort(false);
        const Slot& bound = window[window.size() / 2];
        boundInode = bound.inode;
        boundName = NameOf(bound);
        more = true;
        window.resize(window.size() / 2);
        Compact();
      }
      if (waits()) continue;
      window.push_back(Slot{d->d_ino, static_cast<std::uint32_t>(arena.size()), d->d_type});
      arena.insert(arena.end(), name, name + size);
    }
    Sort(!after && !more);
    ++passes;
  }

  // Sorts the window by name ("." and ".." first) or in inode order.
  void Sort(bool byName) {
    byNameNow = byName;
    if (window.size() < 2) return;  // nothing to sort (and an empty window may have no data at all)
    ::qsort_r(
        window.data(), window.size(), sizeof(Slot),
        [](const void* a, const void* b, void* context) {
          const auto* search = static_cast<const FolderSearch*>(context);
          const auto& x = *static_cast<const Slot*>(a);
          const auto& y = *static_cast<const Slot*>(b);
          const char* xName = search->NameOf(x);
          const char* yName = search->NameOf(y);
          if (!search->byNameNow) return CompareByInode(x.inode, xName, y.inode, yName);
          if (IsDots(xName) != IsDots(yName)) return IsDots(xName) ? -1 : 1;
          return std::strcmp(xName, yName);
        },
        this);
  }

  // Makes room in the window for one more entry whose name takes `size`
  // bytes, within the window's budget: 3/8 for the entries, 5/8 for their
  // names. False when it is full.
  bool Room(std::size_t size) {
    const std::size_t budget = WindowBytes();
    return Fits(window, 1, budget / 8 * 3 / sizeof(Slot)) && Fits(arena, size, budget / 8 * 5);
  }
  template <typename Vector>
  static bool Fits(Vector& vector, std::size_t added, std::size_t most) {
    const std::size_t needed = vector.size() + added;
    if (needed <= vector.capacity()) return true;
    if (needed > most) return false;
    vector.reserve(std::min(most, std::max(needed, 2 * vector.capacity())));
    return true;
  }

  // Keeps only the names of the window's entries in the arena, moving each
  // down in its turn (which leaves the window in the arena's order).
  void Compact() {
    ::qsort(window.data(), window.size(), sizeof(Slot), [](const void* a, const void* b) {
      const auto x = static_cast<const Slot*>(a)->offset;
      const auto y = static_cast<const Slot*>(b)->offset;
      return x < y ? -1 : (x > y ? 1 : 0);
    });
    std::size_t to = 0;
    for (Slot& slot : window) {
      const std::size_t size = std::strlen(arena.data() + slot.offset) + 1;
      std::memmove(arena.data() + to, arena.data() + slot.offset, size);
      slot.offset = static_cast<std::uint32_t>(to);
      to += size;
    }
    arena.resize(to);
  }

  std::optional<WIN32_FIND_DATAA> single;  // a search without wildcards: that one entry
  DIR* dir = nullptr;
  std::string pattern;      // empty: every entry
  bool followLinks = true;  // a link to a folder counts as a folder
  bool typesOnly = false;   // names and entry types only
  std::vector<Slot> window;
  std::vector<char> arena;  // the window's names, each ending in a NUL
  bool more = false;        // entries wait for another pass
  bool byNameNow = false;
  std::size_t passes = 0;
  std::uint64_t lastInode = 0;  // the last entry yielded before this pass
  std::string lastName;
  std::size_t next = 0;
};

FolderSearch* AsSearch(HANDLE handle) {
  if (handle == nullptr || handle == InvalidHandle()) return nullptr;
  return dynamic_cast<FolderSearch*>(handle);
}

}  // namespace

namespace {

// The search's handle once it has given its first entry into `first`; a
// search with no entry gives none (2). A folder's search reads its first
// window here.
HANDLE FirstOf(std::unique_ptr<FolderSearch> search, WIN32_FIND_DATAA* first) {
  if (search->dir != nullptr) search->ReadWindow();
  if (!search->Next(*first)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return search.release();
}

}  // namespace

HANDLE detail::NewFolderSearch(DIR* dir, WIN32_FIND_DATAA* first) {
  auto search = std::make_unique<FolderSearch>();
  search->dir = dir;
  search->followLinks = false;
  search->typesOnly = true;
  return FirstOf(std::move(search), first);
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  if (detail::FaultArmed("FindFirstFileA")) return INVALID_HANDLE_VALUE;
  if (pattern == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string text = pattern;
  if (text.empty() || IsPathSeparator(text.back())) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::size_t cut = text.find_last_of(kPathSeparators);
  // "C:name" has its folder part in the drive prefix.
  if (cut == std::string::npos && text.size() >= 2 && text[1] == ':') cut = 1;
  const std::string folder = cut == std::string::npos ? "" : text.substr(0, cut + 1);
  const std::string last = cut == std::string::npos ? text : text.substr(cut + 1);

  auto search = std::make_unique<FolderSearch>();
  if (last.find_first_of("*?") == std::string::npos) {
    // No wildcards: that one entry.
    struct stat info {};
    const auto host = detail::LookAtEntry(pattern, info);
    if (!host) return INVALID_HANDLE_VALUE;
    const auto slash = host->find_last_of('/');
    const std::string name = slash == std::string::npos ? *host : host->substr(slash + 1);
    search->single.emplace();
    Fill(*search->single, name.c_str(), AT_FDCWD, host->c_str(), info);
  } else {
    const auto host = detail::ToHostPath(folder.empty() ? "." : folder.c_str(), detail::PathUse::Existing);
    if (!host) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    search->dir = ::opendir(host->c_str());
    if (search->dir == nullptr) {
      detail::SetLastErrorFromErrno(errno, detail::HostStep::ListFolder);
      return INVALID_HANDLE_VALUE;
    }
    if (last != "*.*" && last != "*") search->pattern = last;
  }
  return FirstOf(std::move(search), data);
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
  if (detail::FaultArmed("FindNextFileA")) return FALSE;
  FolderSearch* search = AsSearch(handle);
  if (search == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!search->Next(*data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE handle) { return detail::CloseObject("FindClose", AsSearch(handle)); }

}  // namespace plat

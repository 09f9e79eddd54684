// Folder handles: a folder opened once, and every later step inside it taken
// through its descriptor (openat, mkdirat, fstatat, unlinkat), so that no path
// is looked up twice and no link is followed where an entry is expected.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "common/internal.h"
#include "posix/core/host_calls.h"
#include "posix/core/state.h"
#include "posix/processes/processes.h"

namespace plat {
namespace {

mode_t CreationMask();

// Its descriptor is open on the folder itself; a lock taken on it lives as long.
struct FolderHandle final : DescriptorObject {
  FolderHandle(int descriptor, std::string text)
      : DescriptorObject(descriptor),
        path(std::move(text)),
        maskTakesFromOwner((CreationMask() & (S_IRUSR | S_IWUSR)) != 0) {
    struct stat info {};
    if (::fstat(descriptor, &info) == 0) {
      device = info.st_dev;
      inode = info.st_ino;
    }
  }
  std::string path;  // the Windows path it was opened by, for the record
  // The folder's identity, which an open descriptor keeps; 0 when unknown.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Whether the creation mask, as it stood when the folder was opened, takes
  // reading or writing from the owner of a new file: only then does a file
  // made in the folder need them given back (a look and a change more for
  // each of many files otherwise).
  bool maskTakesFromOwner;
};

FolderHandle* AsFolder(HANDLE handle) {
  if (handle == nullptr || handle == InvalidHandle()) return nullptr;
  return dynamic_cast<FolderHandle*>(handle);
}

// The folder that the service `point` works in, or null with the last error
// set: when the tests armed a fault for the call, or when the handle is no
// folder's.
const FolderHandle* FolderFor(detail::FaultPoint point, HANDLE handle) {
  if (detail::FaultArmed(point)) return nullptr;
  const FolderHandle* folder = AsFolder(handle);
  if (folder == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return folder;
}

// One plain entry name: not empty, no separator, not "." or "..".
bool IsPlainName(LPCSTR name) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) >= MAX_PATH) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (IsPathSeparator(*p)) return false;
  }
  return true;
}

std::string JoinText(const std::string& folder, const char* name) {
  if (!folder.empty() && IsPathSeparator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

// The record of a step on the entry `name` of `folder` (either may be
// missing): the path is put together only where events are recorded.
BOOL RecordEntry([[maybe_unused]] const char* service, [[maybe_unused]] const FolderHandle* folder,
                 [[maybe_unused]] LPCSTR name, BOOL ok) {
  KELVAST_RECORD(detail::OutcomeEvent(
      std::string(service) + "|" + (folder != nullptr && name != nullptr ? JoinText(folder->path, name) : ""), ok));
  return ok;
}

bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The last error for an entry that is not the folder asked for.
void SetNotAFolderError(int parent, const char* name, int error) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    detail::SetLastErrorFromErrno(errno);
  } else if (S_ISLNK(info.st_mode)) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
  } else if (!S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
  } else {
    detail::SetLastErrorFromErrno(error);
  }
}

// Removes the folder `name` of `parent` that the failing call made itself,
// so that no folder stays behind that no one knows of. `fd` (-1: none) is
// open on it: a name known to lead elsewhere now is left alone, and so is a
// folder that is no longer empty. The last error stays the failure's.
void DiscardCreated(int parent, const char* name, int fd) {
  const DWORD error = GetLastError();
  struct stat held {};
  struct stat named {};
  const bool elsewhere = fd >= 0 && ::fstat(fd, &held) == 0 &&
                         ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && !SameEntry(held, named);
  if (!elsewhere) ::unlinkat(parent, name, AT_REMOVEDIR);
  SetLastError(error);
}

// Opens the folder `name` of `parent` without following a link, and locks it
// when asked. Null with the last error set on failure; a folder that the
// caller has just made (`created`) is then removed again, unless another
// holds its lock.
FolderHandle* OpenChild(const FolderHandle& parent, const char* name, bool lock, bool created) {
  const int fd = detail::host::Openat(parent.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetNotAFolderError(parent.fd, name, errno);
    if (created) DiscardCreated(parent.fd, name, -1);
    return nullptr;
  }
  auto child = std::make_unique<FolderHandle>(fd, JoinText(parent.path, name));
  if (!lock) return child.release();
  if (detail::host::Flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    detail::SetLastErrorFromErrno(error, detail::HostStep::Lock);
    // Held by another: it has taken the folder, which is its own now.
    if (created && error != EWOULDBLOCK) DiscardCreated(parent.fd, name, fd);
    return nullptr;
  }
  // The lock is ours; the name must still lead to the folder it is on. Only
  // a name that is gone or leads elsewhere means that the folder went; a
  // check that fails is this call's failure.
  struct stat held {};
  struct stat named {};
  if (detail::host::Fstat(fd, &held) != 0 || detail::host::Fstatat(parent.fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    detail::SetLastErrorFromErrno(errno);
    if (created) DiscardCreated(parent.fd, name, fd);
    return nullptr;
  }
  if (!SameEntry(held, named)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return child.release();
}

// The file creation mask, read without keeping it changed.
mode_t CreationMask() {
  const std::lock_guard<std::mutex> guard(detail::CreationMaskLock());
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

// A folder that someone other than the user or the superuser owns, or in
// which others may rename or remove entries.
bool OpenToOthers(const struct stat& info) {
  const bool trusted = info.st_uid == ::geteuid() || info.st_uid == 0;
  const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !trusted || (othersWrite && (info.st_mode & S_ISVTX) == 0);
}

}  // namespace

bool detail::IsFolderPathPrivate(int fd) {
  // Deeper than any real path: a loop in the file system is no way to the root.
  constexpr int kMostLevels = 4096;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  int current = fd;
  bool privatePath = true;
  for (int level = 0;; ++level) {
    if (OpenToOthers(info) || level == kMostLevels) {
      SetLastError(ERROR_ACCESS_DENIED);
      privatePath = false;
      break;
    }
    // The folder's own "..": the way the folder really hangs, whatever path
    // led to it.
    const int parent = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
      SetLastErrorFromErrno(errno);
      privatePath = false;
      break;
    }
    if (current != fd) ::close(current);
    current = parent;
    struct stat above {};
    if (::fstat(parent, &above) != 0) {
      SetLastErrorFromErrno(errno);
      privatePath = false;
      break;
    }
    if (SameEntry(above, info)) break;  // the root is its own parent
    info = above;
  }
  if (current != fd) ::close(current);
  return privatePath;
}

HANDLE OpenFolderHandle(LPCSTR path) {
  if (detail::FaultArmed("OpenFolderHandle")) return INVALID_HANDLE_VALUE;
  const auto host = detail::ToHostPath(path, detail::PathUse::Existing);
  if (!host) return INVALID_HANDLE_VALUE;
  const int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    detail::SetLastErrorFromErrno(errno, detail::HostStep::OpenFolder);
    return INVALID_HANDLE_VALUE;
  }
  return new FolderHandle(fd, path);
}

HANDLE OpenFolderInFolder(HANDLE parent, LPCSTR name, DWORD flags) {
  const FolderHandle* folder = FolderFor("OpenFolderInFolder", parent);
  if (folder == nullptr) return INVALID_HANDLE_VALUE;
  if (!IsPlainName(name) || (flags & ~(FOLDER_CREATE | FOLDER_LOCK)) != 0) {
    SetLastError(IsPlainName(name) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  if ((flags & FOLDER_CREATE) != 0) {
    if (detail::MakeFolderAt(folder->fd, name) != 0) {
      detail::SetLastErrorFromErrno(errno, detail::HostStep::MakeEntry);
      detail::RecordOutcome("CreateDirectoryA", JoinText(folder->path, name), FALSE);
      return INVALID_HANDLE_VALUE;
    }
    detail::RecordOutcome("CreateDirectoryA", JoinText(folder->path, name), TRUE);
  }
  FolderHandle* child = OpenChild(*folder, name, (flags & FOLDER_LOCK) != 0, (flags & FOLDER_CREATE) != 0);
  return child != nullptr ? child : INVALID_HANDLE_VALUE;
}

HANDLE CreateUniqueFolderInFolder(HANDLE parent, LPCSTR prefix, LPSTR name, DWORD size) {
  const FolderHandle* folder = FolderFor("CreateUniqueFolderInFolder", parent);
  if (folder == nullptr) return INVALID_HANDLE_VALUE;
  if (prefix == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string start = prefix;
  if (start.size() + kUniqueFolderSuffixLength + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return INVALID_HANDLE_VALUE;
  }
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = start;
    for (DWORD i = 0; i < kUniqueFolderSuffixLength; ++i) candidate += kLetters[pick(random)];
    if (!IsPlainName(candidate.c_str())) {
      SetLastError(ERROR_INVALID_NAME);
      return INVALID_HANDLE_VALUE;
    }
    const std::string text = JoinText(folder->path, candidate.c_str());
    if (detail::MakeFolderAt(folder->fd, candidate.c_str()) != 0) {
      if (errno == EEXIST) continue;  // taken: another name
      detail::SetLastErrorFromErrno(errno);
      detail::RecordOutcome("CreateDirectoryA", text, FALSE);
      return INVALID_HANDLE_VALUE;
    }
    detail::RecordOutcome("CreateDirectoryA", text, TRUE);
    FolderHandle* child = OpenChild(*folder, candidate.c_str(), true, true);
    if (child == nullptr) {
      // Taken between its creation and the lock: by a later run that found
      // it empty and unheld, as a killed run leaves its folder. Another name.
      const DWORD code = GetLastError();
      if (code == ERROR_SHARING_VIOLATION || code == ERROR_FILE_NOT_FOUND) continue;
      return INVALID_HANDLE_VALUE;
    }
    std::memcpy(name, candidate.c_str(), candidate.size() + 1);
    return child;
  }
  SetLastError(ERROR_ALREADY_EXISTS);
  return INVALID_HANDLE_VALUE;
}

BOOL IsFolderPathPrivate(HANDLE handle) {
  const FolderHandle* folder = FolderFor("IsFolderPathPrivate", handle);
  if (folder == nullptr) return FALSE;
  return detail::IsFolderPathPrivate(folder->fd) ? TRUE : FALSE;
}

DWORD GetFolderHandleAccess(HANDLE handle) {
  const FolderHandle* folder = FolderFor("GetFolderHandleAccess", handle);
  if (folder == nullptr) return INVALID_FILE_ATTRIBUTES;
  struct stat info {};
  if (::fstat(folder->fd, &info) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD access = 0;
  if (info.st_uid == ::geteuid()) access |= FOLDER_OWNED_BY_USER;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) access |= FOLDER_WRITABLE_BY_OTHERS;
  if ((info.st_mode & S_ISVTX) != 0) access |= FOLDER_STICKY;
  return access;
}

HANDLE FindFirstFileInFolder(HANDLE handle, WIN32_FIND_DATAA* data) {
  const FolderHandle* folder = FolderFor("FindFirstFileInFolder", handle);
  if (folder == nullptr) return INVALID_HANDLE_VALUE;
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  struct stat self {};
  if (detail::host::Fstat(folder->fd, &self) != 0) {
    detail::SetLastErrorFromErrno(errno);  // the folder cannot be told to be there or gone
    return INVALID_HANDLE_VALUE;
  }
  if (self.st_nlink == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);  // removed meanwhile
    return INVALID_HANDLE_VALUE;
  }
  // The listing reads through a descriptor of its own, from the start.
  const int listing = ::dup(folder->fd);
  if (listing < 0) {
    detail::SetLastErrorFromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    detail::SetLastErrorFromErrno(errno);
    ::close(listing);
    return INVALID_HANDLE_VALUE;
  }
  return detail::NewFolderSearch(dir, data);
}

DWORD GetFileAttributesInFolder(HANDLE handle, LPCSTR name) {
  const FolderHandle* folder = FolderFor("GetFileAttributesInFolder", handle);
  if (folder == nullptr) return INVALID_FILE_ATTRIBUTES;
  if (!IsPlainName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat info {};
  if (::fstatat(folder->fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return detail::EntryAttributes(folder->fd, name, info, false);
}

BOOL DeleteFileInFolder(HANDLE handle, LPCSTR name) {
  const FolderHandle* folder = AsFolder(handle);
  if (detail::FaultArmed("DeleteFileInFolder")) return RecordEntry("DeleteFileA", folder, name, FALSE);
  if (folder == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!IsPlainName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return RecordEntry("DeleteFileA", folder, name, FALSE);
  }
  struct stat info {};
  if (::fstatat(folder->fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return RecordEntry("DeleteFileA", folder, name, FALSE);
  }
  // A folder is no file; a read-only file stays, as DeleteFileA leaves it.
  if (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && detail::IsReadOnlyMode(info.st_mode))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return RecordEntry("DeleteFileA", folder, name, FALSE);
  }
  if (::unlinkat(folder->fd, name, 0) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return RecordEntry("DeleteFileA", folder, name, FALSE);
  }
  return RecordEntry("DeleteFileA", folder, name, TRUE);
}

BOOL RemoveFolderInFolder(HANDLE parentHandle, LPCSTR name, HANDLE handle) {
  const FolderHandle* parent = AsFolder(parentHandle);
  const FolderHandle* folder = AsFolder(handle);
  const std::string text = parent != nullptr && name != nullptr ? JoinText(parent->path, name) : "";
  if (detail::FaultArmed("RemoveFolderInFolder")) return detail::RecordOutcome("RemoveDirectoryA", text, FALSE);
  if (parent == nullptr || folder == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!IsPlainName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return detail::RecordOutcome("RemoveDirectoryA", text, FALSE);
  }
  // Only a name that is gone or leads elsewhere means that the folder went
  // (2); a check that fails is this call's failure.
  struct stat held {};
  struct stat named {};
  if (detail::host::Fstat(folder->fd, &held) != 0 ||
      detail::host::Fstatat(parent->fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return detail::RecordOutcome("RemoveDirectoryA", text, FALSE);
  }
  if (!SameEntry(held, named)) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // the name no longer leads to this folder
    return detail::RecordOutcome("RemoveDirectoryA", text, FALSE);
  }
  if (::unlinkat(parent->fd, name, AT_REMOVEDIR) != 0) {
    detail::SetLastErrorFromErrno(errno, detail::HostStep::RemoveFolder);
    return detail::RecordOutcome("RemoveDirectoryA", text, FALSE);
  }
  return detail::RecordOutcome("RemoveDirectoryA", text, TRUE);
}

namespace {

bool HasExtension(const std::string& name) { return name.find('.') != std::string::npos; }

// The entry of `folder` that the program name `name` stands for: a regular
// file, never a link, by its exact name, else with ".exe" added when it has
// no extension, else by either ignoring letter case.
std::optional<std::string> FindProgramEntry(const FolderHandle& folder, const std::string& name) {
  std::vector<std::string> names{name};
  if (!HasExtension(name)) names.push_back(name + ".exe");
  const auto isProgram = [&folder](const std::string& entry) {
    struct stat info {};
    return ::fstatat(folder.fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
  };
  for (const auto& candidate : names) {
    if (isProgram(candidate)) return candidate;
  }
  for (const auto& candidate : names) {
    if (auto found = detail::FindNameIgnoringCase(folder.fd, folder.device, folder.inode, candidate)) {
      if (isProgram(*found)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

BOOL CreateProcessInFolder(HANDLE handle, LPCSTR name, LPCSTR commandLine, DWORD argumentsAt,
                           PROCESS_INFORMATION* processInformation) {
  process::ReapOrphans();
  const std::string line = commandLine != nullptr ? commandLine : "";
  KELVAST_RECORD("CreateProcessA|" + line);
  const FolderHandle* folder = FolderFor("CreateProcessA", handle);
  if (folder == nullptr) return FALSE;
  if (commandLine == nullptr || processInformation == nullptr || argumentsAt > line.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsPlainName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  const auto entry = FindProgramEntry(*folder, name);
  if (!entry) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // The program's name as written, without the quotes around it, and then
  // the arguments as the rest of the line gives them.
  std::string program = line.substr(0, argumentsAt);
  std::erase(program, '"');
  std::vector<std::string> arguments{program};
  for (auto& argument : process::SplitArguments(std::string_view(line).substr(argumentsAt))) {
    arguments.push_back(process::HostFormArgument(argument, nullptr));
  }
  auto child = process::SpawnInFolder(folder->fd, *entry, arguments);
  if (!child) return FALSE;
  process::GiveStarted(child, processInformation);
  return TRUE;
}

namespace crt {

FILE* fopenat(HANDLE handle, const char* name, const char* mode) {
  const FolderHandle* folder = FolderFor("fopenat", handle);
  if (folder == nullptr) return nullptr;
  if (mode == nullptr || std::strcmp(mode, "wb") != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsPlainName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  constexpr int kOpen = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // An entry whose name differs only in letter case is this file, as
  // everywhere in the layer.
  std::string entry = name;
  if (auto found = detail::FindNameIgnoringCase(folder->fd, folder->device, folder->inode, entry)) {
    entry = std::move(*found);
  }
  name = entry.c_str();
  // A few rounds: each one removes what stood in the way, or finds a file that
  // changed under it and looks again.
  for (int round = 0; round < 8; ++round) {
    const int created = ::openat(folder->fd, name, kOpen | O_CREAT | O_EXCL, detail::kCreateMode);
    if (created >= 0) {
      if (folder->maskTakesFromOwner && detail::GiveOwnerBack(created, false) != 0) {
        detail::SetLastErrorFromErrno(errno);
        ::close(created);
        ::unlinkat(folder->fd, name, 0);
        return nullptr;
      }
      return detail::UnbufferedStream(created);
    }
    if (errno != EEXIST) {
      detail::SetLastErrorFromErrno(errno);
      return nullptr;
    }
    struct stat before {};
    if (::fstatat(folder->fd, name, &before, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      detail::SetLastErrorFromErrno(errno);
      return nullptr;
    }
    if (S_ISDIR(before.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (!S_ISREG(before.st_mode)) {
      // A link, FIFO, device or socket: the entry goes, its target is never touched.
      if (::unlinkat(folder->fd, name, 0) != 0 && errno != ENOENT) {
        detail::SetLastErrorFromErrno(errno);
        return nullptr;
      }
      continue;
    }
    // A regular file without the write bit is read-only for every user.
    if (detail::IsReadOnlyMode(before.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    const int fd = ::openat(folder->fd, name, kOpen);
    if (fd < 0) {
      if (errno == ELOOP || errno == ENXIO || errno == ENOENT) continue;  // replaced meanwhile
      detail::SetLastErrorFromErrno(errno);
      return nullptr;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !SameEntry(before, opened)) {
      ::close(fd);
      continue;
    }
    // Overwritten, the file is what a new one would be: empty, with the mode
    // of a created file.
    if (detail::host::Ftruncate(fd, 0) != 0 || detail::host::Fchmod(fd, detail::kCreateMode & ~CreationMask()) != 0 ||
        detail::GiveOwnerBack(fd, false) != 0) {
      detail::SetLastErrorFromErrno(errno);
      ::close(fd);
      return nullptr;
    }
    return detail::UnbufferedStream(fd);
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

}  // namespace crt
}  // namespace plat

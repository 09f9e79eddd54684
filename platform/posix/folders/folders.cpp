// Services on files and folders by path: folder creation and removal, file
// deletion and attributes, temporary file names, moves, the Windows folder and
// the temporary folder, and the private folder check. Folder searches are in
// folder_search.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/internal.h"
#include "posix/core/ascii.h"
#include "posix/core/host_calls.h"
#include "posix/core/state.h"
#include "posix/files/file_time.h"

namespace plat {

// Somewhere different in every process, so that programs running side by side
// seldom meet on a number.
detail::TempNumberState::TempNumberState()
    : next(static_cast<UINT>(::getpid()) * 40503u ^ static_cast<UINT>(::time(nullptr))) {}

// Maps an entry's stat to Windows attributes. Exactly one of DIRECTORY, DEVICE or NORMAL is set,
// with REPARSE_POINT added for a link and READONLY when the mode says so. When `followLinks` is
// set, the link's target decides between folder and device, so a link to a folder gives
// REPARSE_POINT|DIRECTORY.
DWORD detail::EntryAttributes(int at, const char* path, const struct stat& info, bool followLinks) {
  DWORD attributes = 0;
  bool folder = S_ISDIR(info.st_mode);
  // Links are left out of `device`, so a link that is not followed, or whose target cannot be
  // read, counts as a normal file.
  bool device = !folder && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode);
  if (S_ISLNK(info.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target {};
    // Flags 0 make fstatat follow the link, with `path` taken relative to `at`.
    if (followLinks && ::fstatat(at, path, &target, 0) == 0) {
      folder = S_ISDIR(target.st_mode);
      device = !folder && !S_ISREG(target.st_mode);
    }
  }
  attributes |= folder ? FILE_ATTRIBUTE_DIRECTORY : device ? FILE_ATTRIBUTE_DEVICE : FILE_ATTRIBUTE_NORMAL;
  // Read-only status comes from `info`, the entry as given, even when a link's target decided the
  // kind.
  if (detail::IsReadOnlyMode(info.st_mode)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// The security attributes are ignored. Each way out passes the caller's own path to RecordOutcome.
BOOL CreateDirectoryA(LPCSTR path, LPVOID securityAttributes) {
  (void)securityAttributes;
  // An armed fault fails the call before the path is looked at.
  if (detail::FaultArmed("CreateDirectoryA")) return detail::RecordOutcome("CreateDirectoryA", path, FALSE);
  // With PathUse::Create the last name may be missing, while every folder above it must exist.
  const auto host = detail::ToHostPath(path, detail::PathUse::Create);
  // ToHostPath has already set the last error.
  if (!host) return detail::RecordOutcome("CreateDirectoryA", path, FALSE);
  // The HostStep argument tells the errno mapping that the failure came from making an entry.
  if (detail::MakeFolderAt(AT_FDCWD, host->c_str()) != 0) {
    detail::SetLastErrorFromErrno(errno, detail::HostStep::MakeEntry);
    return detail::RecordOutcome("CreateDirectoryA", path, FALSE);
  }
  return detail::RecordOutcome("CreateDirectoryA", path, TRUE);
}

BOOL DeleteFileA(LPCSTR path) {
  if (detail::FaultArmed("DeleteFileA")) return detail::RecordOutcome("DeleteFileA", path, FALSE);
  struct stat info {};
  // LookAtEntry resolves the path and uses lstat, so `info` describes a link itself rather than
  // its target.
  const auto host = detail::LookAtEntry(path, info);
  if (!host) return detail::RecordOutcome("DeleteFileA", path, FALSE);
  // A folder is no file; a read-only file stays, as on the platform. A link
  // is removed itself, whatever it leads to.
  if (S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return detail::RecordOutcome("DeleteFileA", path, FALSE);
  }
  if (detail::RefuseReadOnlyEntry(*host)) return detail::RecordOutcome("DeleteFileA", path, FALSE);
  // unlink removes only the name, so a link goes and its target stays.
  if (::unlink(host->c_str()) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return detail::RecordOutcome("DeleteFileA", path, FALSE);
  }
  return detail::RecordOutcome("DeleteFileA", path, TRUE);
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (detail::FaultArmed("RemoveDirectoryA")) return detail::RecordOutcome("RemoveDirectoryA", path, FALSE);
  const auto host = detail::ToHostPath(path, detail::PathUse::Existing);
  if (!host) return detail::RecordOutcome("RemoveDirectoryA", path, FALSE);
  // rmdir fails on a folder that still has entries, and the errno is mapped as a folder removal.
  if (::rmdir(host->c_str()) != 0) {
    detail::SetLastErrorFromErrno(errno, detail::HostStep::RemoveFolder);
    return detail::RecordOutcome("RemoveDirectoryA", path, FALSE);
  }
  return detail::RecordOutcome("RemoveDirectoryA", path, TRUE);
}

// Returns INVALID_FILE_ATTRIBUTES on a fault or a failed lookup. Otherwise links are followed for
// the kind.
DWORD GetFileAttributesA(LPCSTR path) {
  if (detail::FaultArmed("GetFileAttributesA")) return INVALID_FILE_ATTRIBUTES;
  struct stat info {};
  const auto host = detail::LookAtEntry(path, info);
  if (!host) return INVALID_FILE_ATTRIBUTES;
  return detail::EntryAttributes(AT_FDCWD, host->c_str(), info, true);
}

// Builds the base from `folder`, a separator added when missing, and at most three characters of
// `prefix`. For example, "C:\T", "abcd" and unique 0x12345 give "C:\T\abc2345.TMP" and return
// 0x12345.
UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (detail::FaultArmed("GetTempFileNameA")) return 0;
  if (folder == nullptr || tempFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string base = folder;
  if (base.empty() || !IsPathSeparator(base.back())) base += '\\';
  // The loop stops at the prefix's NUL, so a shorter prefix or a null one adds fewer characters or
  // none.
  for (int i = 0; i < 3 && prefix != nullptr && prefix[i] != '\0'; ++i) base += prefix[i];
  // The name for one number: the base, four upper-case hexadecimal digits, ".TMP".
  auto form = [&base](UINT number) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string name = base;
    // The shifts 12, 8, 4 and 0 give four digits, most significant first, so 0x2A becomes "002A".
    for (int shift = 12; shift >= 0; shift -= 4) name += kDigits[(number >> shift) & 0xF];
    return name + ".TMP";
  };
  // MAX_PATH counts the NUL, so a name must be shorter than MAX_PATH. A longer name sets the error
  // and ends the call.
  const auto fits = [](const std::string& name) {
    if (name.size() < MAX_PATH) return true;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  };
  if (unique != 0) {
    // Only the name: nothing is created or checked.
    const std::string name = form(unique & 0xFFFF);
    if (!fits(name)) return 0;
    // The caller's buffer must hold the name and its NUL, which is at most MAX_PATH bytes.
    std::memcpy(tempFileName, name.c_str(), name.size() + 1);
    return unique;
  }
  // Each call takes the shared counter's value and advances it, so calls in a row start from
  // different numbers.
  const UINT start = detail::NextTempNumber().fetch_add(1);
  // At most 65536 tries, wrapping at 16 bits. For example, start 0xFFFF tries 0xFFFF, skips 0,
  // then tries 1. Zero is skipped because a return of 0 means failure.
  for (UINT step = 0; step < 0x10000; ++step) {
    const UINT number = (start + step) & 0xFFFF;
    if (number == 0) continue;
    const std::string name = form(number);
    if (!fits(name)) return 0;
    const auto host = detail::ToHostPath(name.c_str(), detail::PathUse::Create);
    if (!host) return 0;
    // Made exclusively: an existing name, a link included, is never reused.
    const int fd = detail::OpenHostFile(*host, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0) {
      // Only a name that already exists moves on to the next number. Any other failure of the open
      // ends the call with its error.
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return 0;
    }
    ::close(fd);
    std::memcpy(tempFileName, name.c_str(), name.size() + 1);
    return number;
  }
  // Every nonzero 16-bit name in the folder is taken.
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) {
  // Records both names and the result of every call.
  const auto outcome = [&](BOOL ok) {
    KELVAST_RECORD(detail::OutcomeEvent(
        std::string("MoveFileExA|") + (existing != nullptr ? existing : "") + "|" + (newName != nullptr ? newName : ""),
        ok));
    return ok;
  };
  if (detail::FaultArmed("MoveFileExA")) return outcome(FALSE);
  // Any flag other than these two is refused.
  if ((flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return outcome(FALSE);
  }
  const auto from = detail::ToHostPath(existing, detail::PathUse::Existing);
  if (!from) return outcome(FALSE);
  const auto to = detail::ToHostPath(newName, detail::PathUse::Create);
  if (!to) return outcome(FALSE);
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  struct stat target {};
  // A move onto its own name skips these checks. lstat looks at a link at the new name itself.
  if (*from != *to && ::lstat(to->c_str(), &target) == 0) {
    // Only a file or a link gives way; a folder and a read-only file stay.
    if (!replace) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return outcome(FALSE);
    }
    if (S_ISDIR(target.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return outcome(FALSE);
    }
    if (detail::RefuseReadOnlyEntry(*to)) return outcome(FALSE);
  }
  // rename(2) puts the new entry in place of the old one in one step: a
  // reader sees the old file or the new one, never a mixture, and a link at
  // the new name is replaced itself.
  const int result = replace ? ::rename(from->c_str(), to->c_str())
                             : ::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE);
  // Without replace, RENAME_NOREPLACE fails the move if a target appears after the check above.
  if (result != 0) {
    detail::SetLastErrorFromErrno(errno, detail::HostStep::Rename);
    return outcome(FALSE);
  }
  if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
    // The folder's entry reaches the disk before the call returns.
    const auto slash = to->find_last_of('/');
    // For example, "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : to->substr(0, slash);
    const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && detail::host::Fsync(dir) == 0;
    // errno is saved before close can change it.
    const int error = errno;
    if (dir >= 0) ::close(dir);
    // A failed sync returns FALSE even though the rename has already happened.
    if (!synced) {
      detail::SetLastErrorFromErrno(error);
      return outcome(FALSE);
    }
  }
  return outcome(TRUE);
}

// Always answers "C:\WINDOWS". A null or short buffer gets the needed size with its NUL, 11.
// Success returns the length without the NUL, 10.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  static constexpr char kWindows[] = "C:\\WINDOWS";
  constexpr UINT kLength = sizeof kWindows - 1;
  if (detail::FaultArmed("GetWindowsDirectoryA")) return 0;
  detail::DriveRoot();  // makes sure that the folder is there
  if (buffer == nullptr || size < kLength + 1) return kLength + 1;
  std::memcpy(buffer, kWindows, kLength + 1);
  return kLength;
}

// Takes the first of TMP, TEMP and TMPDIR that names an existing folder, returned as written, else
// "/tmp". For example, TEMP="C:\Temp" gives "C:\Temp\" and returns 8.
DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  if (detail::FaultArmed("GetTempPathA")) return 0;
  std::string folder = "/tmp";
  for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    // The limit leaves room for the added separator and the NUL.
    if (value == nullptr || *value == '\0' || std::strlen(value) > MAX_PATH - 2) continue;
    const auto host = detail::ToHostPath(value, detail::PathUse::Existing);
    struct stat info {};
    if (host && ::stat(host->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      folder = value;
      break;
    }
  }
  // The folder is never empty here, so back() is valid.
  if (!IsPathSeparator(folder.back())) folder += '\\';
  const auto length = static_cast<DWORD>(folder.size());
  if (buffer == nullptr || size < length + 1) return length + 1;
  std::memcpy(buffer, folder.c_str(), length + 1);
  return length;
}

// TRUE only for a real folder, not a link to one, that the effective user owns and that neither
// the group nor others may write.
BOOL IsPrivateFolder(LPCSTR path) {
  if (detail::FaultArmed("IsPrivateFolder")) return FALSE;
  const auto host = detail::ToHostPath(path, detail::PathUse::Existing);
  if (!host) return FALSE;
  struct stat info {};
  if (::lstat(host->c_str(), &info) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  const bool realFolder = S_ISDIR(info.st_mode);
  const bool ours = info.st_uid == ::geteuid();
  const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!realFolder || !ours || othersWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

}  // namespace plat

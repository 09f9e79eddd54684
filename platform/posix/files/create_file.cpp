// Files opened through CreateFileA and the services on their handles:
// FlushFileBuffers, GetFileTime and SetFileTime.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "common/internal.h"
#include "posix/files/file_time.h"

namespace plat {

namespace {

struct OpenFile final : DescriptorObject {
  OpenFile(int descriptor, bool canWrite) : DescriptorObject(descriptor), writable(canWrite) {}
  bool writable;
};

OpenFile* AsFile(HANDLE handle) {
  if (handle == nullptr || handle == InvalidHandle()) return nullptr;
  return dynamic_cast<OpenFile*>(handle);
}

}  // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD /*shareMode*/, LPVOID /*securityAttributes*/,
                   DWORD creationDisposition, DWORD /*flags*/, HANDLE /*templateFile*/) {
  if (detail::FaultArmed("CreateFileA")) return INVALID_HANDLE_VALUE;
  if (path == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool wantRead = (access & GENERIC_READ) != 0;
  const bool wantWrite = (access & GENERIC_WRITE) != 0;
  int flags = wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  detail::PathUse use = detail::PathUse::Create;
  switch (creationDisposition) {
    case OPEN_EXISTING:
      use = detail::PathUse::Existing;
      break;
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  const auto host = detail::ToHostPath(path, use);
  if (!host) return INVALID_HANDLE_VALUE;

  bool created = false;
  const int fd = detail::OpenHostFile(*host, flags, &created);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  // Opening over an existing file reports that it was there.
  const bool reportsExisting = !created && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return new OpenFile(fd, wantWrite);
}

namespace {
// The open file behind `file`; otherwise nothing, with the last error 6.
OpenFile* OpenFileOf(HANDLE file) {
  OpenFile* open = AsFile(file);
  if (open == nullptr || open->fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return open;
}

// The open file behind `file` when it was opened for writing; otherwise
// nothing, with the last error 6 (no open file) or 5 (opened for reading).
OpenFile* WritableFile(HANDLE file) {
  OpenFile* open = OpenFileOf(file);
  if (open == nullptr) return nullptr;
  if (!open->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return open;
}
}  // namespace

BOOL FlushFileBuffers(HANDLE file) {
  if (detail::FaultArmed("FlushFileBuffers")) return FALSE;
  OpenFile* open = WritableFile(file);
  if (open == nullptr) return FALSE;
  while (::fsync(open->fd) != 0) {
    if (errno == EINTR) continue;
    detail::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  if (detail::FaultArmed("GetFileTime")) return FALSE;
  OpenFile* open = OpenFileOf(file);
  if (open == nullptr) return FALSE;
  struct stat info {};
  if (::fstat(open->fd, &info) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // The host keeps no creation time that stat reports; the last status
  // change stands in for it.
  bool ok = true;
  if (creation != nullptr) ok = detail::FromTimespec(info.st_ctim, creation) && ok;
  if (lastAccess != nullptr) ok = detail::FromTimespec(info.st_atim, lastAccess) && ok;
  if (lastWrite != nullptr) ok = detail::FromTimespec(info.st_mtim, lastWrite) && ok;
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* /*creation*/, const FILETIME* /*lastAccess*/, const FILETIME* lastWrite) {
  if (detail::FaultArmed("SetFileTime")) return FALSE;
  OpenFile* open = WritableFile(file);
  if (open == nullptr) return FALSE;
  // Only the last-write time is kept in step; creation and access times stay.
  if (lastWrite == nullptr) return TRUE;
  if (!detail::ValidFileTime(lastWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t seconds = 0;
  std::int64_t rest = 0;
  detail::Split(detail::Ticks(*lastWrite), seconds, rest);
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(rest * 100);
  if (::futimens(open->fd, times) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

}  // namespace plat

// Opening host files as every file service of the layer does: close-on-exec,
// only regular files (folders, pipes, sockets and devices refused, without
// waiting), and the read-only attribute kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/internal.h"
#include "posix/core/host_calls.h"

namespace plat {

bool detail::IsReadOnlyMode(unsigned mode) { return (mode & 0222) == 0; }

bool detail::RefuseReadOnlyEntry(const std::string& host) {
  struct stat info {};
  if (::lstat(host.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode) ||
      !IsReadOnlyMode(info.st_mode)) {
    return false;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return true;
}

int detail::GiveOwnerBack(int fd, bool folder) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  const mode_t owner = folder ? S_IRWXU : S_IRUSR | S_IWUSR;
  if ((info.st_mode & owner) == owner) return 0;
  return ::fchmod(fd, (info.st_mode & 07777) | owner);
}

int detail::MakeFolderAt(int at, const char* name) {
  if (host::Mkdirat(at, name, 0700) != 0) return -1;
  const int fd = host::Openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)) {
    // Made, and gone or replaced since: another run may take away an empty
    // folder that no one holds. The name is no longer this call's to remove;
    // the caller's own open of it finds out what became of it.
    return 0;
  }
  if (fd < 0 || GiveOwnerBack(fd, true) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlinkat(at, name, AT_REMOVEDIR);
    errno = error;
    return -1;
  }
  ::close(fd);
  return 0;
}

int detail::OpenHostFile(const std::string& host, int flags, bool* created) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const bool truncate = (flags & O_TRUNC) != 0;
  // Never waits in the open: a pipe without a writer (or, for writing,
  // without a reader) would hold it for ever. O_NONBLOCK has no effect on
  // the regular files that are all this function hands out.
  const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC | O_NONBLOCK;
  int fd = -1;
  bool made = false;
  if ((flags & O_CREAT) == 0) {
    fd = ::open(host.c_str(), base);
  } else if ((flags & O_EXCL) != 0) {
    fd = ::open(host.c_str(), base | O_CREAT | O_EXCL, kCreateMode);
    made = fd >= 0;
  } else {
    // An existing file, else a new one; a name that comes or goes in between
    // is tried again.
    for (int attempt = 0; attempt < 4; ++attempt) {
      fd = ::open(host.c_str(), base);
      if (fd >= 0 || errno != ENOENT) break;
      fd = ::open(host.c_str(), base | O_CREAT | O_EXCL, kCreateMode);
      made = fd >= 0;
      if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0 && errno == EEXIST) {
      // A link that leads nowhere: the file is made where it leads, as the
      // host would.
      fd = ::open(host.c_str(), base | O_CREAT, kCreateMode);
    }
  }
  if (fd < 0) {
    // ENXIO: a pipe that nobody reads, or a device that is not there; on the
    // platform there is no such file to write.
    SetLastError(errno == ENXIO ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
    return -1;
  }
  struct stat info {};
  if (host::Fstat(fd, &info) != 0) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
    // A file this call made goes again: a failed call leaves nothing behind.
    if (made) ::unlink(host.c_str());
    return -1;
  }
  // Only a regular file is a file on the platform: a folder, a pipe, a
  // socket or a device is refused as a folder is, before anything reads or
  // writes it and waits.
  if (!S_ISREG(info.st_mode) || (writing && !made && IsReadOnlyMode(info.st_mode))) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  if (made && GiveOwnerBack(fd, false) != 0) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
    ::unlink(host.c_str());
    return -1;
  }
  if (truncate && !made && host::Ftruncate(fd, 0) != 0) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
    return -1;
  }
  if (created != nullptr) *created = made;
  return fd;
}

}  // namespace plat

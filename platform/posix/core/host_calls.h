// The host calls of the table (host_call_table.h), as the POSIX layer makes
// them: in the test build a test can fail any of them; in the shipped layer
// they are the host's calls and nothing more.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/host_call_table.h"

namespace plat::detail {

namespace host {

// -1 with errno set when a test fails this call; 0 to go on with the host's.
inline int Failed(HostCall call) {
  const int error = HostCallFault(call);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

inline int Fchmod(int fd, mode_t mode) { return Failed(HostCall::Fchmod) != 0 ? -1 : ::fchmod(fd, mode); }
inline int Flock(int fd, int operation) { return Failed(HostCall::Flock) != 0 ? -1 : ::flock(fd, operation); }
inline int Fstat(int fd, struct stat* info) { return Failed(HostCall::Fstat) != 0 ? -1 : ::fstat(fd, info); }
inline int Fstatat(int folder, const char* name, struct stat* info, int flags) {
  return Failed(HostCall::Fstatat) != 0 ? -1 : ::fstatat(folder, name, info, flags);
}
inline int Fsync(int fd) { return Failed(HostCall::Fsync) != 0 ? -1 : ::fsync(fd); }
inline int Ftruncate(int fd, off_t length) { return Failed(HostCall::Ftruncate) != 0 ? -1 : ::ftruncate(fd, length); }
inline int Mkdirat(int folder, const char* name, mode_t mode) {
  return Failed(HostCall::Mkdirat) != 0 ? -1 : ::mkdirat(folder, name, mode);
}
inline int Openat(int folder, const char* name, int flags, mode_t mode = 0) {
  return Failed(HostCall::Openat) != 0 ? -1 : ::openat(folder, name, flags, mode);
}

}  // namespace host
}  // namespace plat::detail

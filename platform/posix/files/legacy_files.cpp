// The _l file services (_lopen, _lcreat, _lread, _lwrite, _llseek, _lclose)
// on host file descriptors. A handle is the descriptor plus one, so that a
// valid handle is never 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/internal.h"

namespace plat {

namespace {

constexpr UINT kTransferFailed = static_cast<UINT>(-1);

int Descriptor(HFILE file) { return file > 0 ? file - 1 : -1; }

HFILE FromDescriptor(int fd) { return static_cast<HFILE>(fd + 1); }

HFILE OpenFile(const std::string& host, int flags) {
  const int fd = detail::OpenHostFile(host, flags);
  return fd < 0 ? HFILE_ERROR : FromDescriptor(fd);
}

// Moves up to `count` bytes, over partial transfers and interruptions. A
// failure after some bytes have moved returns those bytes (the last error is
// set); a failure before any returns the failure value.
template <typename Transfer>
UINT TransferAll(int fd, UINT count, Transfer transfer) {
  UINT done = 0;
  while (done < count) {
    const ssize_t n = transfer(fd, done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      detail::SetLastErrorFromErrno(errno);
      return done > 0 ? done : kTransferFailed;
    }
    if (n == 0) break;
    done += static_cast<UINT>(n);
  }
  return done;
}

}  // namespace

HFILE _lopen(LPCSTR path, int mode) {
  if (detail::FaultArmed("_lopen")) return HFILE_ERROR;
  const auto host = detail::ToHostPath(path, detail::PathUse::Existing);
  if (!host) return HFILE_ERROR;
  int flags = O_RDONLY;
  switch (mode & 3) {
    case OF_READ:
      flags = O_RDONLY;
      break;
    case OF_WRITE:
      flags = O_WRONLY;
      break;
    case OF_READWRITE:
      flags = O_RDWR;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return HFILE_ERROR;
  }
  return OpenFile(*host, flags);
}

HFILE _lcreat(LPCSTR path, int attribute) {
  if (detail::FaultArmed("_lcreat")) return HFILE_ERROR;
  const auto host = detail::ToHostPath(path, detail::PathUse::Create);
  if (!host) return HFILE_ERROR;
  const HFILE file = OpenFile(*host, O_RDWR | O_CREAT | O_TRUNC);
  if (file == HFILE_ERROR) return HFILE_ERROR;
  if ((attribute & 1) != 0) {  // read-only: nobody may write to it afterwards
    struct stat info {};
    if (::fstat(Descriptor(file), &info) == 0) {
      ::fchmod(Descriptor(file), info.st_mode & 07555);
    }
  }
  return file;
}

namespace {
// _lread and _lwrite: the seam's fault (a failure, or fewer bytes), the
// handle's check, then the whole transfer.
template <typename Transfer>
UINT TransferService(detail::FaultPoint service, HFILE file, UINT count, Transfer transfer) {
  const auto limit = detail::TransferLimit(service);
  if (!limit) return kTransferFailed;
  const int fd = Descriptor(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kTransferFailed;
  }
  return TransferAll(fd, static_cast<UINT>(std::min<std::size_t>(count, *limit)), transfer);
}
}  // namespace

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
  auto* bytes = static_cast<char*>(buffer);
  return TransferService("_lread", file, count, [bytes](int d, UINT at, UINT n) { return ::read(d, bytes + at, n); });
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT count) {
  return TransferService("_lwrite", file, count,
                         [buffer](int d, UINT at, UINT n) { return ::write(d, buffer + at, n); });
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  if (detail::FaultArmed("_llseek")) return -1;
  const int fd = Descriptor(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  int whence = SEEK_SET;
  switch (origin) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
  }
  const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (position < 0) {
    detail::SetLastErrorFromErrno(errno, detail::HostStep::Seek);
    return -1;
  }
  if (position > LONG_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return static_cast<LONG>(position);
}

HFILE _lclose(HFILE file) {
  const auto fault = detail::CheckFault("_lclose");
  const int fd = Descriptor(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return HFILE_ERROR;
  }
  // The handle is gone afterwards whatever happens.
  const int result = ::close(fd);
  const int error = errno;
  if (fault) {
    SetLastError(fault->code);
    return HFILE_ERROR;
  }
  if (result != 0 && error != EINTR) {
    detail::SetLastErrorFromErrno(error);
    return HFILE_ERROR;
  }
  return 0;
}

}  // namespace plat

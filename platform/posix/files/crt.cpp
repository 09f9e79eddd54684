// The C runtime's binary streams, with Windows paths translated and every
// failure reported through the last error: the buffered ones fopen makes and
// the unbuffered ones of files made in a folder (fopenat, folder_handles.cpp).
// Also the environment lookup and _isatty.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/internal.h"
#include "posix/core/host_io.h"

namespace plat::crt {

// A stream is a buffered host stream (fopen), or a bare descriptor that every
// transfer goes straight to (the files fopenat creates).
struct FILE {
  std::FILE* stream = nullptr;
  int fd = -1;
};

namespace {

struct Mode {
  const char* text;
  int flags;
  const char* hostMode;
  detail::PathUse use;
};

constexpr Mode kModes[] = {
    {"rb", O_RDONLY, "rb", detail::PathUse::Existing},
    {"wb", O_WRONLY | O_CREAT | O_TRUNC, "wb", detail::PathUse::Create},
    {"ab", O_WRONLY | O_CREAT | O_APPEND, "ab", detail::PathUse::Create},
    {"r+b", O_RDWR, "r+b", detail::PathUse::Existing},
    {"rb+", O_RDWR, "r+b", detail::PathUse::Existing},
};

// The last error for a stream call that moved less than asked.
void SetShortTransferError(const FILE& stream, int error, DWORD atEnd) {
  if ((stream.stream == nullptr || std::ferror(stream.stream) != 0) && error != 0) {
    detail::SetLastErrorFromErrno(error);
  } else {
    SetLastError(atEnd);
  }
}

}  // namespace

FILE* fopen(const char* path, const char* mode) {
  if (detail::FaultArmed("fopen")) return nullptr;
  const Mode* chosen = nullptr;
  for (const auto& m : kModes) {
    if (mode != nullptr && std::strcmp(m.text, mode) == 0) chosen = &m;
  }
  if (chosen == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto host = detail::ToHostPath(path, chosen->use);
  if (!host) return nullptr;
  const int fd = detail::OpenHostFile(*host, chosen->flags);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, chosen->hostMode);
  if (stream == nullptr) {
    detail::SetLastErrorFromErrno(errno);
    ::close(fd);
    return nullptr;
  }
  return new FILE{stream};
}

}  // namespace plat::crt

namespace plat::detail {

crt::FILE* UnbufferedStream(int fd) { return new crt::FILE{nullptr, fd}; }

}  // namespace plat::detail

namespace plat::crt {

namespace {
// fread and fwrite: the seam's fault (a failure, or fewer bytes), the
// stream's check, then the host's transfer of whole items. A transfer that
// stops short sets the host's error, else `shortError` (`faultShortError`
// when the seam cut it short).
template <typename Transfer>
std::size_t TransferItems(detail::FaultPoint service, std::size_t size, std::size_t count, FILE* stream,
                          DWORD shortError, DWORD faultShortError, Transfer transfer) {
  const auto fault = detail::CheckFault(service);
  if (fault && fault->shortCount < 0) {
    SetLastError(fault->code);
    return 0;
  }
  if (stream == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (size == 0 || count == 0) return 0;
  std::size_t wanted = count;
  if (fault) wanted = std::min(count, static_cast<std::size_t>(fault->shortCount) / size);
  errno = 0;
  const std::size_t moved = transfer(wanted, *stream);
  if (moved < count) SetShortTransferError(*stream, errno, fault ? faultShortError : shortError);
  return moved;
}
}  // namespace

std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  return TransferItems("fread", size, count, stream, ERROR_HANDLE_EOF, ERROR_READ_FAULT,
                       [&](std::size_t wanted, const FILE& from) {
                         if (from.stream != nullptr) return std::fread(buffer, size, wanted, from.stream);
                         return detail::TransferAll(from.fd, static_cast<char*>(buffer), size * wanted, ::read) / size;
                       });
}

std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  // A write that stops short is a full disk unless the host says otherwise.
  return TransferItems(
      "fwrite", size, count, stream, ERROR_DISK_FULL, ERROR_DISK_FULL, [&](std::size_t wanted, const FILE& to) {
        if (to.stream != nullptr) return std::fwrite(buffer, size, wanted, to.stream);
        return detail::TransferAll(to.fd, static_cast<const char*>(buffer), size * wanted, ::write) / size;
      });
}

int fseek(FILE* stream, long offset, int origin) {
  if (detail::FaultArmed("fseek")) return -1;
  if (stream == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const bool moved = stream->stream != nullptr ? std::fseek(stream->stream, offset, origin) == 0
                                               : ::lseek(stream->fd, offset, origin) >= 0;
  if (!moved) {
    detail::SetLastErrorFromErrno(errno, detail::HostStep::Seek);
    return -1;
  }
  return 0;
}

long ftell(FILE* stream) {
  if (detail::FaultArmed("ftell")) return -1;
  if (stream == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  const long position =
      stream->stream != nullptr ? std::ftell(stream->stream) : static_cast<long>(::lseek(stream->fd, 0, SEEK_CUR));
  if (position < 0) detail::SetLastErrorFromErrno(errno);
  return position;
}

int fclose(FILE* stream) {
  const auto fault = detail::CheckFault("fclose");
  if (stream == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return EOF;
  }
  // The stream is gone afterwards whatever happens.
  errno = 0;
  const int result = stream->stream != nullptr ? std::fclose(stream->stream) : ::close(stream->fd);
  const int error = errno;
  delete stream;
  if (fault) {
    SetLastError(fault->code);
    return EOF;
  }
  if (result != 0) {
    detail::SetLastErrorFromErrno(error);
    return EOF;
  }
  return 0;
}

char* getenv(const char* name) {
  if (detail::FaultArmed("getenv")) return nullptr;
  if (name == nullptr) return nullptr;
  return std::getenv(name);
}

int _isatty(int descriptor) {
  errno = 0;
  if (::isatty(descriptor) == 1) return 1;
  if (errno == EBADF) SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

}  // namespace plat::crt

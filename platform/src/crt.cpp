// The C runtime's buffered binary streams, with Windows paths translated and
// every failure reported through the last error, and its environment lookup.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace plat::crt {

struct FILE {
  std::FILE* stream;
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
void SetShortTransferError(std::FILE* stream, int error, DWORD atEnd) {
  if (std::ferror(stream) != 0 && error != 0) {
    detail::SetLastErrorFromErrno(error);
  } else {
    SetLastError(atEnd);
  }
}

}  // namespace

FILE* fopen(const char* path, const char* mode) {
  if (const auto fault = detail::CheckFault("fopen")) {
    SetLastError(fault->code);
    return nullptr;
  }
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

crt::FILE* StreamFromDescriptor(int fd, const char* hostMode, Buffering buffering) {
  std::FILE* stream = ::fdopen(fd, hostMode);
  if (stream == nullptr) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
    return nullptr;
  }
  // Before any transfer, as setvbuf requires; it cannot fail for _IONBF.
  if (buffering == Buffering::Unbuffered) std::setvbuf(stream, nullptr, _IONBF, 0);
  return new crt::FILE{stream};
}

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
  const std::size_t moved = transfer(wanted, stream->stream);
  if (moved < count) SetShortTransferError(stream->stream, errno, fault ? faultShortError : shortError);
  return moved;
}
}  // namespace

std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  return TransferItems("fread", size, count, stream, ERROR_HANDLE_EOF, ERROR_READ_FAULT,
                       [&](std::size_t wanted, std::FILE* host) { return std::fread(buffer, size, wanted, host); });
}

std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  // A write that stops short is a full disk unless the host says otherwise.
  return TransferItems("fwrite", size, count, stream, ERROR_DISK_FULL, ERROR_DISK_FULL,
                       [&](std::size_t wanted, std::FILE* host) { return std::fwrite(buffer, size, wanted, host); });
}

int fseek(FILE* stream, long offset, int origin) {
  if (const auto fault = detail::CheckFault("fseek")) {
    SetLastError(fault->code);
    return -1;
  }
  if (stream == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (std::fseek(stream->stream, offset, origin) != 0) {
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : detail::ErrorFromErrno(errno));
    return -1;
  }
  return 0;
}

long ftell(FILE* stream) {
  if (const auto fault = detail::CheckFault("ftell")) {
    SetLastError(fault->code);
    return -1;
  }
  if (stream == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  const long position = std::ftell(stream->stream);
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
  const int result = std::fclose(stream->stream);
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
  if (const auto fault = detail::CheckFault("getenv")) {
    SetLastError(fault->code);
    return nullptr;
  }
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

// Small host I/O pieces several parts of the layer share.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace plat::detail {

// Moves up to `size` bytes between `fd` and `data` with `transfer` (::read or
// ::write), over partial transfers and interruptions; the bytes moved. When
// that is less than `size`, errno tells why (0: the end of the file, or a
// write that took nothing).
template <typename Buffer, typename Transfer>
std::size_t TransferAll(int fd, Buffer* data, std::size_t size, Transfer transfer) {
  std::size_t done = 0;
  while (done < size) {
    errno = 0;
    const ssize_t n = transfer(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done;  // errno is still 0 when nothing moved
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Writes all `size` bytes to `fd`; false when the host refused before the end.
inline bool WriteAll(int fd, const char* data, std::size_t size) {
  return TransferAll(fd, data, size, ::write) == size;
}

}  // namespace plat::detail

// Small host I/O pieces several parts of the layer share.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace plat::detail {

// Writes all `size` bytes to `fd`, over partial writes and interruptions;
// false when the host refused before the end.
inline bool WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace plat::detail

// The test seam's dealings with the host: its record and call-count files, the
// pause file, and the program's own name. Test builds only.
#if defined(KELVAST_TEST_SEAM)

#include <fcntl.h>
#include <unistd.h>

#include "common/internal.h"
#include "posix/core/host_io.h"

namespace plat::detail {

// One write with O_APPEND, so that lines of several processes never mix.
void AppendToSeamFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text.data(), text.size());
  ::close(fd);
}

void ReplaceSeamFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text.data(), text.size());
  ::close(fd);
}

void PauseUntilGone(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::close(fd);
  for (int i = 0; i < 12000 && ::access(file.c_str(), F_OK) == 0; ++i) {
    ::usleep(5000);
  }
}

std::string ProgramBaseName() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string full(path, static_cast<std::size_t>(n));
  const auto slash = full.rfind('/');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

}  // namespace plat::detail

#endif  // KELVAST_TEST_SEAM

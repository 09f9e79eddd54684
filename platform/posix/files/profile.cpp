// Reading values from initialisation files ("[Section]" lines and
// "key=value" lines).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "common/internal.h"
#include "posix/core/ascii.h"

namespace plat {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Looks the key up in the file's text; the first match wins, also when a
// section appears more than once.
bool FindValue(const std::string& text, std::string_view section, std::string_view key, std::string& value) {
  bool inSection = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      line.remove_prefix(1);
      const std::size_t close = line.find(']');
      if (close != std::string_view::npos) line = line.substr(0, close);
      inSection = detail::SameIgnoringCase(Trim(line), section);
      continue;
    }
    if (!inSection) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (!detail::SameIgnoringCase(Trim(line.substr(0, equals)), key)) continue;
    std::string_view found = Trim(line.substr(equals + 1));
    if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') && found.back() == found.front()) {
      found = found.substr(1, found.size() - 2);
    }
    value.assign(found);
    return true;
  }
  return false;
}

DWORD CopyOut(std::string_view value, LPSTR buffer, DWORD size) {
  // A text ends at its first NUL, so the count returned is always its length.
  value = value.substr(0, value.find('\0'));
  const std::size_t count = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), count);
  buffer[count] = '\0';
  return static_cast<DWORD>(count);
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
  const auto fault = detail::CheckFault("GetPrivateProfileStringA");
  if (buffer == nullptr || size == 0) return 0;
  // Listing the sections or the keys of a section is not offered.
  if (section == nullptr || key == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  const std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
  if (fault) {
    SetLastError(fault->code);
    return CopyOut(fallback, buffer, size);
  }
  if (fileName == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyOut(fallback, buffer, size);
  }
  const auto host = detail::ToHostPath(fileName, detail::PathUse::Existing);
  if (!host) return CopyOut(fallback, buffer, size);
  // Opened as every file service opens one: a pipe or a device at the
  // file's name is no file, and nothing waits on it.
  const int fd = detail::OpenHostFile(*host, O_RDONLY);
  if (fd < 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyOut(fallback, buffer, size);
  }
  std::string content;
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string value;
  if (!FindValue(content, section, key, value)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyOut(fallback, buffer, size);
  }
  SetLastError(ERROR_SUCCESS);
  return CopyOut(value, buffer, size);
}

}  // namespace plat

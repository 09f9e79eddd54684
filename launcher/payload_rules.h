// What a launcher payload may hold: shared by the launcher, which refuses
// anything else as a damaged payload, and by the packing tool, which refuses
// to write it. Plain C++, no platform calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvast::payload {

constexpr std::uint32_t kRecordMagic = 0x4AD84E21;
constexpr std::size_t kCommandBufferSize = 520;  // template or expanded command, NUL included
constexpr std::size_t kPathBufferSize = 260;     // name or joined path, NUL included
constexpr std::uint32_t kMaxFileSize = 0x7FFFFFFF;
constexpr int kMaxConversions = 3;

// A plain file name inside the work folder: not empty, at most 259 characters,
// no NUL, no folder part ("\" or "/"), no drive or stream (":"), not "." or "..".
constexpr bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > kPathBufferSize - 1 || name == "." || name == "..") {
    return false;
  }
  for (const char c : name) {
    if (c == '\0' || c == '\\' || c == '/' || c == ':') {
      return false;
    }
  }
  return true;
}

// A command template: at most 519 characters, no NUL, and every "%" starts
// either "%s" (at most three of them) or "%%".
constexpr bool IsValidTemplate(std::string_view text) {
  if (text.size() > kCommandBufferSize - 1) {
    return false;
  }
  int conversions = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      return false;
    }
    if (text[i] != '%') {
      continue;
    }
    if (i + 1 >= text.size()) {
      return false;
    }
    const char next = text[++i];
    if (next == 's') {
      if (++conversions > kMaxConversions) {
        return false;
      }
    } else if (next != '%') {
      return false;
    }
  }
  return true;
}

// A file record's size: 1 to 2^31 - 1 (0 is the end record).
constexpr bool IsValidFileSize(std::uint64_t size) { return size >= 1 && size <= kMaxFileSize; }

}  // namespace kelvast::payload

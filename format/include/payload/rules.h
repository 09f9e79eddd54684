// What a launcher payload may hold: shared by the launcher, which refuses
// anything else as a damaged payload, by the packing tool, which refuses to
// write it, and by the tests. Plain C++, no platform calls.
//
// A launcher file is the stub, one zlib stream, and a 4-byte trailer with the
// stub's length. The stream inflates to records, each opening with the record
// magic (all numbers little-endian): the header record (magic, the command
// template, NUL), file records (magic, size, name, NUL, the size's bytes of
// content), and the end record (magic, size 0). payload/records.h makes them.
#pragma once

#include <array>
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

// The text of `a` followed by `b`, NUL-terminated: names put together while
// compiling, so that each part is written once.
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> JoinedName(const char (&a)[A], const char (&b)[B]) {
  std::array<char, A + B - 1> joined{};
  for (std::size_t i = 0; i + 1 < A; ++i) {
    joined[i] = a[i];
  }
  for (std::size_t i = 0; i < B; ++i) {
    joined[A - 1 + i] = b[i];
  }
  return joined;
}

// The work folder's name, in the temporary folder.
inline constexpr char kWorkFolderName[] = "Kelvast.tmp";

// The work folder under the shortest base a temporary folder can have on the
// platform, a drive's root such as "C:\"; the bases that TMP, TEMP and the
// system's temporary folder name are full paths.
inline constexpr auto kShortestWorkFolderText = JoinedName("C:\\", kWorkFolderName);
constexpr std::string_view kShortestWorkFolder{kShortestWorkFolderText.data(), kShortestWorkFolderText.size() - 1};

// The longest name a packed file may have: joined to the shortest work folder
// with one "\", it still fits in a path buffer (259 characters).
constexpr std::size_t kMaxPackedNameLength = kPathBufferSize - 1 - kShortestWorkFolder.size() - 1;

// A name the packing tool writes: a plain file name that fits under the
// shortest work folder and does not begin with "." (the launcher's removal of
// the work folder passes over such names, so the file would stay behind).
constexpr bool IsPackableName(std::string_view name) {
  return IsPlainFileName(name) && name.size() <= kMaxPackedNameLength && name.front() != '.';
}

// A name's character with ASCII letter case folded to lower case. Names that
// are equal once folded are one file in the work folder: the packing tool
// carries at most one of them.
constexpr char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

// The bytes of the payload's records and of the launcher file's trailer, as
// kelvast-pack writes them and the tests craft them (layout in rules.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "payload/rules.h"

namespace kelvast::payload {

// A 32-bit number as the format stores it: 4 bytes, little-endian.
inline std::string Le32(std::uint32_t value) {
  std::string out(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return out;
}

// The number stored in the 4 bytes at `bytes`.
inline std::uint32_t GetLe32(const void* bytes) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// The 4 bytes that open every record: 21 4E D8 4A.
inline std::string RecordMagic() { return Le32(kRecordMagic); }

// The header record: the magic, the command template and its NUL.
inline std::string HeaderRecord(std::string_view commandTemplate) {
  std::string out = RecordMagic();
  out.append(commandTemplate);
  out.push_back('\0');
  return out;
}

// A file record up to its content: the magic, the size, the name and its NUL.
// The file's `size` bytes follow.
inline std::string FileRecordHead(std::string_view name, std::uint32_t size) {
  std::string out = RecordMagic();
  out += Le32(size);
  out.append(name);
  out.push_back('\0');
  return out;
}

// The end record: the magic and a size of 0.
inline std::string EndRecord() { return RecordMagic() + Le32(0); }

// The trailer behind the zlib stream: the stub's length.
inline std::string Trailer(std::uint32_t stubSize) { return Le32(stubSize); }

}  // namespace kelvast::payload

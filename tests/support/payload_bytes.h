// Launcher file bytes made and taken apart by the tests themselves, with zlib
// directly, so that the tool's output is checked against an independent
// reading. Records are made by the format's own record writer.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "payload/records.h"
#include "zlib_streams.h"

namespace testsupport {

using kelvast::payload::Le32;

inline std::uint32_t GetLe32(const std::string& s, std::size_t at) {
  if (at > s.size() || s.size() - at < 4) {
    throw std::out_of_range("no 4 bytes there");
  }
  return kelvast::payload::GetLe32(s.data() + at);
}

const std::string kMagic = kelvast::payload::RecordMagic();

using FileList = std::vector<std::pair<std::string, std::string>>;  // name, content

// Header record, one file record per entry, end record.
inline std::string Records(const std::string& command, const FileList& files) {
  std::string r = kelvast::payload::HeaderRecord(command);
  for (const auto& [name, content] : files) {
    r += kelvast::payload::FileRecordHead(name, static_cast<std::uint32_t>(content.size())) + content;
  }
  return r + kelvast::payload::EndRecord();
}

// The headers of a PE program for `machine` (0x014C i386, 0x8664 x86-64):
// an MS-DOS header pointing at the PE signature, the COFF header and an
// optional header of the machine's kind with no data directory, so no import.
inline std::string PeProgramBytes(std::uint16_t machine) {
  std::string b = "MZ" + std::string(0x3A, '\0') + Le32(0x40);
  const bool wide = machine == 0x8664;
  const std::uint16_t optionalSize = wide ? 112 : 96;
  b += std::string("PE\0\0", 4) + std::string{static_cast<char>(machine & 0xFF), static_cast<char>(machine >> 8)};
  b += std::string(14, '\0') + std::string{static_cast<char>(optionalSize), '\0'} + std::string(2, '\0');
  std::string optional(optionalSize, '\0');
  optional[0] = 0x0B;
  optional[1] = wide ? 0x02 : 0x01;
  return b + optional + "program code";
}

// The start of an ELF program: 64-bit, little-endian, no program headers.
inline std::string ElfProgramBytes() {
  return std::string(
             "\x7F"
             "ELF\x02\x01\x01",
             7) +
         std::string(57, '\0');
}

// The whole zlib stream inflated; throws when it is not one complete stream.
inline std::string Inflate(const std::string& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    throw std::runtime_error("inflateInit failed");
  }
  std::string out;
  char buffer[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  const uInt left = z.avail_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || left != 0) {
    throw std::runtime_error("not one complete zlib stream");
  }
  return out;
}

inline std::string LauncherBytes(const std::string& stub, const std::string& stream) {
  return stub + stream + Le32(static_cast<std::uint32_t>(stub.size()));
}

struct ParsedLauncher {
  std::string stub;
  std::string stream;
  std::string command;
  FileList files;
};

// Reads a launcher file as the format describes it; throws on any deviation.
inline ParsedLauncher ParseLauncher(const std::string& bytes) {
  ParsedLauncher p;
  const std::uint32_t s = GetLe32(bytes, bytes.size() - 4);
  p.stub = bytes.substr(0, s);
  p.stream = bytes.substr(s, bytes.size() - 4 - s);
  const std::string r = Inflate(p.stream);
  std::size_t at = 0;
  auto expectMagic = [&] {
    if (r.compare(at, 4, kMagic) != 0) {
      throw std::runtime_error("record magic missing");
    }
    at += 4;
  };
  auto text = [&] {
    const std::size_t end = r.find('\0', at);
    std::string t = r.substr(at, end - at);
    at = end + 1;
    return t;
  };
  expectMagic();
  p.command = text();
  for (;;) {
    expectMagic();
    const std::uint32_t size = GetLe32(r, at);
    at += 4;
    if (size == 0) {
      break;
    }
    std::string name = text();
    p.files.emplace_back(name, r.substr(at, size));
    at += size;
  }
  if (at != r.size()) {
    throw std::runtime_error("bytes after the end record");
  }
  return p;
}

}  // namespace testsupport

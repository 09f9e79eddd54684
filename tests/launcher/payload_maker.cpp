/*
 * Builds the byte pieces of test launcher files with the kelvast::payload record encoders, so
 * crafted payloads share the encoders' record layout. Records chains a header, one file record per
 * entry and an end record. Stored hand-writes a zlib stream of stored blocks,
 * RecordsForStoredLength sizes one file so that this stream has an exact length, and
 * WriteLauncherFile lays out stub, stream and stub-length trailer.
 */
#include "payload_maker.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "payload/records.h"

namespace launcher_test {

std::string Le32(std::uint32_t value) { return kelvast::payload::Le32(value); }

std::string Magic() { return kelvast::payload::RecordMagic(); }

std::string HeaderRecord(const std::string& commandTemplate) { return kelvast::payload::HeaderRecord(commandTemplate); }

std::string FileRecord(const std::string& name, const std::string& content) {
  return kelvast::payload::FileRecordHead(name, static_cast<std::uint32_t>(content.size())) + content;
}

std::string EndRecord() { return kelvast::payload::EndRecord(); }

std::string Records(const std::string& commandTemplate, const std::vector<PayloadFile>& files) {
  std::string out = HeaderRecord(commandTemplate);
  for (const PayloadFile& file : files) {
    out += FileRecord(file.name, file.content);
  }
  return out + EndRecord();
}

std::string Stored(const std::string& data, std::size_t block, bool finish) {
  // 0x7801 is 30721 = 31 × 991, so this header passes the zlib check and sets no preset
  // dictionary.
  std::string out = "\x78\x01";
  std::size_t at = 0;
  // do-while, so empty data still gets one zero-length block.
  do {
    const std::size_t length = std::min(block, data.size() - at);
    const bool last = at + length == data.size();
    // Bit 0 is BFINAL and type bits 00 mean stored. Then come LEN little-endian and its ones'
    // complement NLEN; 65535 gives FF FF 00 00.
    out += static_cast<char>(last && finish ? 1 : 0);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(~length & 0xFF);
    out += static_cast<char>((~length >> 8) & 0xFF);
    out.append(data, at, length);
    at += length;
  } while (at < data.size());
  if (finish) {
    // adler32(0, nullptr, 0) gives the starting value 1; the sum is appended big-endian as zlib
    // requires.
    const uLong check =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    for (int shift = 24; shift >= 0; shift -= 8) {
      out += static_cast<char>((check >> shift) & 0xFF);
    }
  }
  return out;
}

std::string Bytes(std::size_t count, unsigned seed) {
  std::string out(count, '\0');
  // Spreads the seed so that different seeds start apart, then steps a linear congruential
  // generator and keeps its top byte.
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : out) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

std::string RecordsForStoredLength(std::size_t compressedLength, const std::string& commandTemplate) {
  // fixed is every record byte except the file's content.
  const std::size_t fixed = HeaderRecord(commandTemplate).size() + FileRecord("data", "").size() + EndRecord().size();
  // stream = 2 + records + 5 per block + 4, with blocks = ceil(records / 65535)
  for (std::size_t blocks = 1; blocks < 100000; ++blocks) {
    // For 128000, one block gives records 127989, which needs two blocks, so it is skipped. Two
    // blocks give 127984, which fits two blocks, and 2 + 127984 + 10 + 4 = 128000.
    if (compressedLength < 6 + 5 * blocks + fixed + 1) {
      break;
    }
    const std::size_t records = compressedLength - 6 - 5 * blocks;
    if ((records + 65534) / 65535 == blocks) {
      return Records(commandTemplate, {{"data", Bytes(records - fixed)}});
    }
  }
  throw std::runtime_error("no stored stream of that length");
}

void WriteLauncherFile(const std::filesystem::path& path, const std::string& stub, const std::string& stream) {
  // The trailer lets the launcher find where the stream starts; for stub "STUB" it holds 4.
  WriteFile(path, stub + stream + Le32(static_cast<std::uint32_t>(stub.size())));
}

}  // namespace launcher_test

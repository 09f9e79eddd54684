// Crafts launcher files for the tests: stub bytes, a zlib stream of records,
// and the 4-byte trailer. Malformed payloads are built from the same pieces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "zlib_streams.h"

namespace launcher_test {

struct PayloadFile {
  std::string name;
  std::string content;
};

std::string Le32(std::uint32_t value);
std::string Magic();
std::string HeaderRecord(const std::string& commandTemplate);
std::string FileRecord(const std::string& name, const std::string& content);
std::string EndRecord();
std::string Records(const std::string& commandTemplate, const std::vector<PayloadFile>& files);

using testsupport::Deflate;
// A zlib stream of stored blocks of at most `block` bytes, written by hand so
// that every byte's place in the compressed stream is known: header (2 bytes),
// each block 5 bytes + its data, Adler-32 (4 bytes). `finish` false leaves the
// last block open and the check value out: a stream that never ends.
std::string Stored(const std::string& data, std::size_t block = 65535, bool finish = true);
using testsupport::DeflateWithDictionary;

// Records for one file "data" of pseudo-random content whose stored stream
// (blocks of 65535 bytes) is exactly `compressedLength` bytes long.
std::string RecordsForStoredLength(std::size_t compressedLength, const std::string& commandTemplate);

std::string Bytes(std::size_t count, unsigned seed = 1);  // pseudo-random content

// stub + stream + trailer holding the stub's length.
void WriteLauncherFile(const std::filesystem::path& path, const std::string& stub, const std::string& stream);
// Whole-file reads and writes.
using testsupport::ReadFile;
using testsupport::WriteFile;

}  // namespace launcher_test

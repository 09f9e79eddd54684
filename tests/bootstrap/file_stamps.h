// The compressed engine file's stamp, the sample engine bytes, and files'
// last-write times as DOS stamps: for the bootstrap's tests on the POSIX
// layer and on Windows alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/services.h"

namespace bootstrap_test {

namespace fs = std::filesystem;

// The stamp used as the compressed engine file's time: 15 June 2001, 12:30:20.
constexpr plat::WORD kSourceDate = (21 << 9) | (6 << 5) | 15;
constexpr plat::WORD kSourceTime = (12 << 11) | (30 << 5) | 10;
constexpr std::uint32_t kSourceStamp = (std::uint32_t{kSourceDate} << 16) | kSourceTime;

// A few kilobytes of varied bytes that inflate to more than one 8192-byte block.
std::string SampleProgramBytes();

// Sets and reads a file's last-write time as a DOS stamp in local time.
void SetStamp(const fs::path& path, std::uint32_t stamp);
std::uint32_t GetStamp(const fs::path& path);
// Sets a file's last-write time to a raw file time (100 ns since 1601, UTC).
void SetRawFileTime(const fs::path& path, std::uint64_t fileTime);

}  // namespace bootstrap_test

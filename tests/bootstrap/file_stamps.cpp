// The sample engine bytes and the DOS stamps, through the platform's own
// calls: the same on the POSIX layer and on Windows.
#include "file_stamps.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/services.h"

namespace bootstrap_test {

// A fixed seed of 1234 makes every call return the same 20000 bytes, each one of the seven letters
// 'a' to 'g'.
std::string SampleProgramBytes() {
  std::string bytes;
  std::mt19937 random(1234);
  for (int i = 0; i < 20000; ++i) {
    bytes += static_cast<char>('a' + random() % 7);
  }
  return bytes;
}

namespace {

// Opens only a file that already exists, with write access so that its times can be changed.
plat::HANDLE OpenForStamp(const fs::path& path) {
  return plat::CreateFileA(path.string().c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                           plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, nullptr, plat::OPEN_EXISTING, 0, nullptr);
}

}  // namespace

void SetStamp(const fs::path& path, std::uint32_t stamp) {
  plat::FILETIME local{};
  plat::FILETIME universal{};
  // The stamp's high 16 bits are the DOS date and its low 16 bits the time, both read as local
  // time and turned into UTC before writing.
  ASSERT_TRUE(plat::DosDateTimeToFileTime(static_cast<plat::WORD>(stamp >> 16), static_cast<plat::WORD>(stamp & 0xFFFF),
                                          &local));
  ASSERT_TRUE(plat::LocalFileTimeToFileTime(&local, &universal));
  plat::HANDLE file = OpenForStamp(path);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  // The null arguments leave the creation and access times as they were; only the last-write time
  // changes.
  EXPECT_TRUE(plat::SetFileTime(file, nullptr, nullptr, &universal));
  plat::CloseHandle(file);
}

void SetRawFileTime(const fs::path& path, std::uint64_t fileTime) {
  // FILETIME holds the low 32 bits first, then the high 32 bits.
  const plat::FILETIME time{static_cast<plat::DWORD>(fileTime & 0xFFFFFFFF), static_cast<plat::DWORD>(fileTime >> 32)};
  plat::HANDLE file = OpenForStamp(path);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(plat::SetFileTime(file, nullptr, nullptr, &time));
  plat::CloseHandle(file);
}

std::uint32_t GetStamp(const fs::path& path) {
  plat::HANDLE file =
      plat::CreateFileA(path.string().c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                        nullptr, plat::OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  if (file == INVALID_HANDLE_VALUE) {
    // Returns 0 when the file cannot be opened, after the failed expectation above has been
    // recorded.
    return 0;
  }
  plat::FILETIME written{};
  plat::FILETIME local{};
  plat::WORD date = 0;
  plat::WORD time = 0;
  // Runs SetStamp's steps in reverse and packs the result the same way: date high, time low.
  EXPECT_TRUE(plat::GetFileTime(file, nullptr, nullptr, &written));
  EXPECT_TRUE(plat::FileTimeToLocalFileTime(&written, &local));
  EXPECT_TRUE(plat::FileTimeToDosDateTime(&local, &date, &time));
  plat::CloseHandle(file);
  return (std::uint32_t{date} << 16) | time;
}

}  // namespace bootstrap_test

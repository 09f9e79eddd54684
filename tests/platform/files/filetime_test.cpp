// CreateFileA, last-write times on real files, and the conversions between
// file times, local time and DOS date and time words.
#include <chrono>
#include <cstdint>
#include <ctime>

#include "services_fixture.h"

using namespace plat;
using namespace std::chrono;

namespace platform_test {
namespace {

// Seconds from the FILETIME epoch, 1 January 1601 UTC, to the Unix epoch of 1970. Adding it turns
// a sys_seconds count into one counted from 1601.
constexpr std::int64_t kEpochDifference = 11644473600LL;

// Builds the FILETIME for a UTC civil time. It shifts whole seconds to the 1601 epoch, multiplies
// by 10,000,000 to get 100-nanosecond ticks, then adds extraTicks for the fraction, so At(1999, 6,
// 15, 12, 30, 21, 9999999) is 12:30:21.9999999.
FILETIME At(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t extraTicks = 0) {
  const sys_seconds t = sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
  const auto ticks =
      static_cast<std::uint64_t>((t.time_since_epoch().count() + kEpochDifference) * 10000000LL + extraTicks);
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// Joins the two words into one tick count, so times compare as single numbers.
std::uint64_t Ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

TEST(DosTime, ConversionsBothWaysTable) {
  struct Case {
    WORD date, time;
    int y;
    unsigned mo, d;
    int h, mi, s;
  };
  // In the first row, date 0x26CF holds year 19 above 1980, month 6 and day 15 in its 7-, 4- and
  // 5-bit fields. Time 0x63CA holds hour 12, minute 30 and 10 two-second steps. The third row is
  // the latest stamp possible: year field 127 gives 2107, and seconds stop at 58.
  const Case cases[] = {
      {0x26CF, 0x63CA, 1999, 6, 15, 12, 30, 20},
      {0x0021, 0x0000, 1980, 1, 1, 0, 0, 0},
      {0xFF9F, 0xBF7D, 2107, 12, 31, 23, 59, 58},
      {0x285D, 0x0000, 2000, 2, 29, 0, 0, 0},
  };
  for (const auto& c : cases) {
    FILETIME time{};
    ASSERT_TRUE(DosDateTimeToFileTime(c.date, c.time, &time)) << c.date;
    EXPECT_EQ(Ticks(time), Ticks(At(c.y, c.mo, c.d, c.h, c.mi, c.s))) << c.date;
    WORD date = 0;
    WORD dosTime = 0;
    const FILETIME source = At(c.y, c.mo, c.d, c.h, c.mi, c.s);
    ASSERT_TRUE(FileTimeToDosDateTime(&source, &date, &dosTime)) << c.date;
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(dosTime, c.time);
  }
}

TEST(DosTime, KeepsTwoSecondPrecision) {
  // 12:30:21.9999999 falls to the step of 12:30:20.
  const FILETIME late = At(1999, 6, 15, 12, 30, 21, 9999999);
  WORD date = 0;
  WORD time = 0;
  ASSERT_TRUE(FileTimeToDosDateTime(&late, &date, &time));
  EXPECT_EQ(date, 0x26CF);
  EXPECT_EQ(time, 0x63CA);
  FILETIME back{};
  // Converting back gives the whole step, so the fraction is lost for good.
  ASSERT_TRUE(DosDateTimeToFileTime(date, time, &back));
  EXPECT_EQ(Ticks(back), Ticks(At(1999, 6, 15, 12, 30, 20)));
}

TEST(DosTime, OutOfRangeAndInvalidFail) {
  // These lie just before 1980, just after 2107, and, with the top bit of the high word set, far
  // beyond either.
  const FILETIME outside[] = {At(1979, 12, 31, 23, 59, 59), At(2108, 1, 1, 0, 0, 0), FILETIME{0, 0x80000000u}};
  for (const auto& t : outside) {
    WORD date = 1;
    WORD time = 1;
    // Clearing the last error shows that the failure itself sets ERROR_INVALID_PARAMETER.
    SetLastError(0);
    EXPECT_FALSE(FileTimeToDosDateTime(&t, &date, &time)) << Ticks(t);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  struct Bad {
    WORD date, time;
    const char* what;
  };
  // Each word breaks one field rule. 1999 is no leap year, while 29 February 2000 above is
  // accepted, and 0x001E asks for 30 two-second steps.
  const Bad bad[] = {
      {0x260F, 0x0000, "month 0"},          {0x27AF, 0x0000, "month 13"},         {0x26C0, 0x0000, "day 0"},
      {0x265D, 0x0000, "29 February 1999"}, {0x265E, 0x0000, "30 February 1999"}, {0x26CF, 0xC000, "hour 24"},
      {0x26CF, 0x0780, "minute 60"},        {0x26CF, 0x001E, "seconds 60"},
  };
  for (const auto& b : bad) {
    FILETIME t{7, 7};
    SetLastError(0);
    EXPECT_FALSE(DosDateTimeToFileTime(b.date, b.time, &t)) << b.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << b.what;
  }
}

// TZ is process-wide, so SetUp records whether it was set and to what, and TearDown restores or
// removes it. Then tzset drops the zone the test chose.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    hadTz_ = std::getenv("TZ") != nullptr;
  }
  void TearDown() override {
    if (hadTz_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // tzset makes the C library reread TZ before the next local-time conversion.
  static void Zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  std::string saved_;
  bool hadTz_ = false;
};

TEST_F(LocalTime, UsesTheOffsetInForceAtThatInstant) {
  struct Case {
    const char* zone;
    FILETIME universal;
    FILETIME local;
    bool unambiguous;
  };
  // Standard time is five hours behind UTC, and summer time runs from the second Sunday of March
  // to the first Sunday of November.
  const char* eastern = "EST5EDT,M3.2.0,M11.1.0";
  // The 1234 extra ticks show that sub-second parts survive the shift. In June the offset is four
  // hours, in January five.
  const Case cases[] = {
      {"UTC0", At(1999, 6, 15, 12, 30, 20), At(1999, 6, 15, 12, 30, 20), true},
      {eastern, At(1999, 6, 15, 16, 30, 20, 1234), At(1999, 6, 15, 12, 30, 20, 1234), true},
      {eastern, At(1999, 1, 15, 17, 0, 0), At(1999, 1, 15, 12, 0, 0), true},
      // The hour before and after summer time ends both read 01:30.
      {eastern, At(2021, 11, 7, 5, 30, 0), At(2021, 11, 7, 1, 30, 0), false},
      {eastern, At(2021, 11, 7, 6, 30, 0), At(2021, 11, 7, 1, 30, 0), false},
  };
  for (const auto& c : cases) {
    Zone(c.zone);
    FILETIME local{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&c.universal, &local)) << c.zone;
    EXPECT_EQ(Ticks(local), Ticks(c.local)) << c.zone << " " << Ticks(c.universal);
    // On 7 November 2021 summer time ends at 06:00 UTC, so 05:30 and 06:30 UTC both map to 01:30
    // local. Converting back can give only one of them, so only the forward direction is checked.
    if (!c.unambiguous) continue;
    FILETIME universal{};
    ASSERT_TRUE(LocalFileTimeToFileTime(&c.local, &universal)) << c.zone;
    EXPECT_EQ(Ticks(universal), Ticks(c.universal)) << c.zone << " " << Ticks(c.local);
  }
}

// The stamp goes from 16:30:20 UTC to 12:30:20 local, packs into 0x26CF and 0x63CA, and must
// unpack and convert back to the original instant.
TEST_F(LocalTime, StampRoundTripThroughLocalTime) {
  Zone("EST5EDT,M3.2.0,M11.1.0");
  const FILETIME written = At(1999, 6, 15, 16, 30, 20);
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  ASSERT_TRUE(FileTimeToLocalFileTime(&written, &local));
  ASSERT_TRUE(FileTimeToDosDateTime(&local, &date, &time));
  EXPECT_EQ(date, 0x26CF);
  EXPECT_EQ(time, 0x63CA);
  FILETIME back{};
  FILETIME universal{};
  ASSERT_TRUE(DosDateTimeToFileTime(date, time, &back));
  ASSERT_TRUE(LocalFileTimeToFileTime(&back, &universal));
  EXPECT_EQ(Ticks(universal), Ticks(written));
}

// Each test gets data/engine.bin holding "contents". The tests name it through C: paths in other
// letter cases.
class FileTimes : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    fs::create_directories(root_ / "data");
    file_ = root_ / "data" / "engine.bin";
    WriteFile(file_, "contents");
  }
  static HANDLE Open(const char* path, DWORD access, DWORD disposition = OPEN_EXISTING) {
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr);
  }
  fs::path file_;
};

TEST_F(FileTimes, SetsOnlyTheLastWriteTime) {
  HANDLE file = Open("C:\\DATA\\ENGINE.BIN", GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  FILETIME created{};
  FILETIME accessed{};
  FILETIME written{};
  ASSERT_TRUE(GetFileTime(file, &created, &accessed, &written));
  // 5,000,000 ticks is half a second, so the host must see 500 ms.
  const FILETIME wanted = At(2001, 2, 3, 4, 5, 6, 5000000);
  // Null creation and access pointers leave those times untouched, so the access time read before
  // must still hold.
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &wanted));
  FILETIME accessedAfter{};
  FILETIME writtenAfter{};
  ASSERT_TRUE(GetFileTime(file, nullptr, &accessedAfter, &writtenAfter));
  EXPECT_EQ(Ticks(writtenAfter), Ticks(wanted));
  EXPECT_EQ(Ticks(accessedAfter), Ticks(accessed));
  EXPECT_TRUE(CloseHandle(file));

  // The host sees the same time.
  const auto hostTime = file_clock::to_sys(fs::last_write_time(file_));
  // Flooring to milliseconds compares at the precision the set value has. Changing the time must
  // leave the contents alone.
  EXPECT_EQ(floor<milliseconds>(hostTime).time_since_epoch().count(),
            (sys_days{2001y / February / 3} + 4h + 5min + 6s + 500ms).time_since_epoch() / 1ms);
  EXPECT_EQ(ReadFile(file_), "contents");
}

TEST_F(FileTimes, ReadOnlyHandleCannotSetTheTime) {
  HANDLE file = Open("C:\\data\\engine.bin", GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME written{};
  ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
  const FILETIME wanted = At(2001, 2, 3, 4, 5, 6);
  SetLastError(0);
  // The handle lacks GENERIC_WRITE, so the stored time must stay as read.
  EXPECT_FALSE(SetFileTime(file, nullptr, nullptr, &wanted));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  FILETIME after{};
  ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &after));
  EXPECT_EQ(Ticks(after), Ticks(written));
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FileTimes, OpenFailuresTable) {
  fs::create_directories(root_ / "Folder.exe");
  struct Case {
    const char* path;
    DWORD access;
    DWORD error;
  };
  // A folder opened as a file fails with ERROR_ACCESS_DENIED for reading or writing. A missing
  // file gives ERROR_FILE_NOT_FOUND, and a missing folder ERROR_PATH_NOT_FOUND.
  const Case cases[] = {
      {"C:\\Folder.exe", GENERIC_READ, ERROR_ACCESS_DENIED},
      {"C:\\Folder.exe", GENERIC_READ | GENERIC_WRITE, ERROR_ACCESS_DENIED},
      {"C:\\data\\missing.bin", GENERIC_READ, ERROR_FILE_NOT_FOUND},
      {"C:\\nofolder\\engine.bin", GENERIC_READ, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(Open(c.path, c.access), INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  plat::testing::ClearFaults();  // counts calls afresh
  // Makes CreateFileA fail with 32 as its last error even though engine.bin exists. The test
  // expects that value to equal ERROR_SHARING_VIOLATION.
  ASSERT_TRUE(plat::testing::InjectFaults("CreateFileA=32"));
  SetLastError(0);
  EXPECT_EQ(Open("C:\\data\\engine.bin", GENERIC_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  SetLastError(0);
  EXPECT_FALSE(GetFileTime(INVALID_HANDLE_VALUE, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileTimes, CreateAlwaysMakesOrEmptiesTheFile) {
  HANDLE fresh = Open("C:\\data\\new.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(fresh));
  EXPECT_TRUE(fs::is_regular_file(root_ / "data" / "new.bin"));
  // Engine.bin differs from the host name only in case. CREATE_ALWAYS must succeed, report
  // ERROR_ALREADY_EXISTS and empty that file rather than make a second one.
  HANDLE existing = Open("C:\\data\\Engine.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(existing, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(CloseHandle(existing));
  EXPECT_EQ(fs::file_size(file_), 0u);
  EXPECT_FALSE(fs::exists(root_ / "data" / "Engine.bin")) << "a second file was made";
}

}  // namespace
}  // namespace platform_test

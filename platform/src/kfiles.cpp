// Files opened through CreateFileA, their last-write times, and the
// conversions between file times, local time and DOS date and time words.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "internal.h"

namespace plat {

namespace {

// Seconds from 1 January 1601 to 1 January 1970, and file time ticks a second.
constexpr std::int64_t kEpochDifference = 11644473600LL;
// One tick is 100 nanoseconds, which is why FromTimespec divides tv_nsec by 100 and SetFileTime
// multiplies the leftover ticks by 100.
constexpr std::int64_t kTicksPerSecond = 10000000LL;

// An open descriptor that also records whether CreateFileA was asked for GENERIC_WRITE;
// WritableFile checks that flag before FlushFileBuffers or SetFileTime use the descriptor.
struct OpenFile final : DescriptorObject {
  OpenFile(int descriptor, bool canWrite) : DescriptorObject(descriptor), writable(canWrite) {}
  bool writable;
};

// A null handle, the invalid handle and a handle of another kind (the dynamic_cast fails) all come
// back as null, so callers treat the three cases alike.
OpenFile* AsFile(HANDLE handle) {
  if (handle == nullptr || handle == InvalidHandle()) return nullptr;
  return dynamic_cast<OpenFile*>(handle);
}

// Puts the high word above the low one. A count with the top bit set comes out negative, and Valid
// rejects it. For example, high 1 and low 0 give 4294967296.
std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// The reverse of Ticks: the low 32 bits go in the first member and the high 32 bits in the second.
FILETIME FromTicks(std::int64_t ticks) {
  const auto bits = static_cast<std::uint64_t>(ticks);
  return FILETIME{static_cast<DWORD>(bits & 0xFFFFFFFFu), static_cast<DWORD>(bits >> 32)};
}

// A file time as seconds since 1970 (rounded down) and the ticks left over.
void Split(std::int64_t ticks, std::int64_t& seconds, std::int64_t& rest) {
  // Callers pass only non-negative counts, so truncating division here rounds down. For example,
  // 116444736000000005 ticks give 11644473600 seconds, minus the difference, which is 0, with 5
  // ticks left over.
  seconds = ticks / kTicksPerSecond - kEpochDifference;
  rest = ticks % kTicksPerSecond;
}

// The inverse of Split: Join(0, 5) gives 116444736000000005 again.
std::int64_t Join(std::int64_t seconds, std::int64_t rest) {
  return (seconds + kEpochDifference) * kTicksPerSecond + rest;
}

// An instant before 1601 would give a negative count and is refused. For example, tv_sec
// -11644473601 fails, while -11644473600 gives 0 ticks plus tv_nsec/100. Nanoseconds below 100 are
// dropped.
bool FromTimespec(const struct timespec& ts, FILETIME* out) {
  const std::int64_t seconds = static_cast<std::int64_t>(ts.tv_sec);
  if (seconds < -kEpochDifference) return false;
  *out = FromTicks(Join(seconds, ts.tv_nsec / 100));
  return true;
}

// A file time must be a non-negative count (the high bit clear).
bool Valid(const FILETIME* time) { return time != nullptr && Ticks(*time) >= 0; }

}  // namespace

// Share mode, security attributes, flags and the template are ignored. Only the access bits and
// the disposition shape the open.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD /*shareMode*/, LPVOID /*securityAttributes*/,
                   DWORD creationDisposition, DWORD /*flags*/, HANDLE /*templateFile*/) {
  if (const auto fault = detail::CheckFault("CreateFileA")) {
    SetLastError(fault->code);
    return INVALID_HANDLE_VALUE;
  }
  if (path == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Asking for neither read nor write opens the file read-only. GENERIC_READ together with
  // GENERIC_WRITE gives O_RDWR.
  const bool wantRead = (access & GENERIC_READ) != 0;
  const bool wantWrite = (access & GENERIC_WRITE) != 0;
  int flags = wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  // By default the last path component may be missing. Only OPEN_EXISTING makes path translation
  // require it, so the error reported is file-not-found or path-not-found.
  detail::PathUse use = detail::PathUse::Create;
  switch (creationDisposition) {
    case OPEN_EXISTING:
      use = detail::PathUse::Existing;
      break;
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // ToHostPath sets its own last error on each failure, so this line returns without setting one.
  const auto host = detail::ToHostPath(path, use);
  if (!host) return INVALID_HANDLE_VALUE;

  bool created = false;
  // `created` reports whether this open made a new file. When fd is negative, this function sets
  // no error code.
  const int fd = detail::OpenHostFile(*host, flags, &created);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  // Opening over an existing file reports that it was there.
  const bool reportsExisting =
      !created && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  // Success clears any stale code. OPEN_ALWAYS or CREATE_ALWAYS on an existing file reports
  // ERROR_ALREADY_EXISTS. CREATE_NEW never reaches this point for an existing file, because O_EXCL
  // makes the open fail.
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  // The caller owns the new object. `writable` follows GENERIC_WRITE, not the flags passed to the
  // open.
  return new OpenFile(fd, wantWrite);
}

namespace {
// The open file behind `file` when it was opened for writing; otherwise
// nothing, with the last error 6 (no open file) or 5 (opened for reading).
OpenFile* WritableFile(HANDLE file) {
  OpenFile* open = AsFile(file);
  if (open == nullptr || open->fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Handle validity is checked first, so a bad handle reports 6 even when it would also be
  // read-only.
  if (!open->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return open;
}
}  // namespace

BOOL FlushFileBuffers(HANDLE file) {
  if (const auto fault = detail::CheckFault("FlushFileBuffers")) {
    SetLastError(fault->code);
    return FALSE;
  }
  OpenFile* open = WritableFile(file);
  if (open == nullptr) return FALSE;
  // An interrupted fsync is retried. Any other failure becomes the last error.
  while (::fsync(open->fd) != 0) {
    if (errno == EINTR) continue;
    detail::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

// Unlike SetFileTime, this needs no write access; any open file handle works.
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  if (const auto fault = detail::CheckFault("GetFileTime")) {
    SetLastError(fault->code);
    return FALSE;
  }
  OpenFile* open = AsFile(file);
  if (open == nullptr || open->fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  struct stat info {};
  if (::fstat(open->fd, &info) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // The host keeps no creation time that stat reports; the last status
  // change stands in for it.
  bool ok = true;
  // FromTimespec is evaluated before `&& ok`, so every requested output is still converted after
  // an earlier one fails, and one failure keeps ok false.
  if (creation != nullptr) ok = FromTimespec(info.st_ctim, creation) && ok;
  if (lastAccess != nullptr) ok = FromTimespec(info.st_atim, lastAccess) && ok;
  if (lastWrite != nullptr) ok = FromTimespec(info.st_mtim, lastWrite) && ok;
  // Only a time before 1601 gets here. Outputs that converted have already been written.
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* /*creation*/, const FILETIME* /*lastAccess*/,
                 const FILETIME* lastWrite) {
  if (const auto fault = detail::CheckFault("SetFileTime")) {
    SetLastError(fault->code);
    return FALSE;
  }
  // Write access is required even when lastWrite is null, so a read-only handle fails with 5
  // although nothing would change.
  OpenFile* open = WritableFile(file);
  if (open == nullptr) return FALSE;
  // Only the last-write time is kept in step; creation and access times stay.
  if (lastWrite == nullptr) return TRUE;
  if (!Valid(lastWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t seconds = 0;
  std::int64_t rest = 0;
  Split(Ticks(*lastWrite), seconds, rest);
  struct timespec times[2] = {};
  // UTIME_OMIT leaves the access time alone; the second entry is the modification time.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  // The leftover ticks become nanoseconds; for example, 5 ticks become 500 ns.
  times[1].tv_nsec = static_cast<long>(rest * 100);
  if (::futimens(open->fd, times) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

// The local offset is found by reading the local broken-down fields back as if they were universal
// time. In a zone two hours east, seconds 0 give local 02:00, timegm gives 7200, and the offset is
// 7200.
BOOL FileTimeToLocalFileTime(const FILETIME* universal, FILETIME* local) {
  if (!Valid(universal) || local == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t seconds = 0;
  std::int64_t rest = 0;
  Split(Ticks(*universal), seconds, rest);
  const time_t instant = static_cast<time_t>(seconds);
  ::tzset();  // follow TZ as it is now
  struct tm fields {};
  if (::localtime_r(&instant, &fields) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The offset from universal time in force at that instant.
  const std::int64_t offset = static_cast<std::int64_t>(::timegm(&fields)) - seconds;
  const std::int64_t ticks = Join(seconds + offset, rest);
  // In a zone west of universal time, an instant just after 1601 can move below zero.
  if (ticks < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local = FromTicks(ticks);
  return TRUE;
}

// The count is read as wall-clock fields with gmtime, then mktime places those fields in the local
// zone. With tm_isdst at -1 the library decides daylight saving. Two hours east, local 7200
// becomes 0.
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* universal) {
  if (!Valid(local) || universal == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t seconds = 0;
  std::int64_t rest = 0;
  Split(Ticks(*local), seconds, rest);
  const time_t wall = static_cast<time_t>(seconds);
  struct tm fields {};
  if (::gmtime_r(&wall, &fields) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A copy is kept because mktime normalises `fields` in place.
  const struct tm asGiven = fields;
  fields.tm_isdst = -1;
  const time_t instant = ::mktime(&fields);
  // mktime returns -1 both on failure and for the real second just before 1970.
  if (instant == static_cast<time_t>(-1)) {
    // -1 is also one real second; tell it from a failure by its fields.
    struct tm check {};
    const time_t minusOne = -1;
    if (::localtime_r(&minusOne, &check) == nullptr || check.tm_year != asGiven.tm_year ||
        check.tm_yday != asGiven.tm_yday || check.tm_hour != asGiven.tm_hour ||
        check.tm_min != asGiven.tm_min || check.tm_sec != asGiven.tm_sec) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  // Sub-second ticks are carried over unchanged.
  const std::int64_t ticks = Join(static_cast<std::int64_t>(instant), rest);
  if (ticks < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *universal = FromTicks(ticks);
  return TRUE;
}

// The fields come from gmtime, so the count is encoded as given, with no time zone applied.
BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* dosDate, WORD* dosTime) {
  if (!Valid(time) || dosDate == nullptr || dosTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t seconds = 0;
  std::int64_t rest = 0;
  Split(Ticks(*time), seconds, rest);
  const time_t wall = static_cast<time_t>(seconds);
  struct tm fields {};
  if (::gmtime_r(&wall, &fields) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // For example, 2000-03-15 12:34:56 gives date (20<<9)|(3<<5)|15 = 10351 and time
  // (12<<11)|(34<<5)|28 = 25692. Odd seconds lose their last second.
  const int year = fields.tm_year + 1900;
  // The 7-bit year field holds offsets 0 to 127, that is 1980 to 2107.
  if (year < 1980 || year > 2107) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *dosDate = static_cast<WORD>(((year - 1980) << 9) | ((fields.tm_mon + 1) << 5) | fields.tm_mday);
  *dosTime = static_cast<WORD>((fields.tm_hour << 11) | (fields.tm_min << 5) | (fields.tm_sec / 2));
  return TRUE;
}

// The reverse of FileTimeToDosDateTime. Date 10351 decodes to 2000-03-15. The 5-bit seconds field
// doubled gives 0 to 62, and values from 60 up are rejected below.
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME* time) {
  if (time == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int year = 1980 + (dosDate >> 9);
  const int month = (dosDate >> 5) & 0x0F;
  const int day = dosDate & 0x1F;
  const int hour = dosTime >> 11;
  const int minute = (dosTime >> 5) & 0x3F;
  const int second = (dosTime & 0x1F) * 2;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, but 2100, within the DOS range, is not, so 29 February
  // 2100 is rejected.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const bool valid = month >= 1 && month <= 12 && day >= 1 &&
                     day <= kDays[month - 1] + ((month == 2 && leap) ? 1 : 0) && hour < 24 &&
                     minute < 60 && second < 60;
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  *time = FromTicks(Join(static_cast<std::int64_t>(::timegm(&fields)), 0));
  return TRUE;
}

}  // namespace plat

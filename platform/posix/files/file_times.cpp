// Conversions between file times, local time and DOS date and time words.
#include <cstdint>
#include <ctime>

#include "common/internal.h"
#include "posix/files/file_time.h"

namespace plat {

namespace {
// The calendar fields of a file time read as universal time, and the ticks
// below its second; false when the host cannot break it down.
bool CalendarFields(const FILETIME& time, struct tm& fields, std::int64_t& rest) {
  // Callers have already checked that the ticks are not negative, so the division in Split rounds
  // down; 116444736000000000 ticks gives 0 seconds, the start of 1970.
  std::int64_t seconds = 0;
  detail::Split(detail::Ticks(time), seconds, rest);
  const time_t wall = static_cast<time_t>(seconds);
  return ::gmtime_r(&wall, &fields) != nullptr;
}
}  // namespace

// Finds the zone's offset by reading the instant's local calendar fields back as if they were
// universal time. In a zone two hours east, instant 0 reads as 02:00, timegm gives 7200, and the
// local time is Join(7200, rest).
BOOL FileTimeToLocalFileTime(const FILETIME* universal, FILETIME* local) {
  if (!detail::ValidFileTime(universal) || local == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t seconds = 0;
  std::int64_t rest = 0;
  detail::Split(detail::Ticks(*universal), seconds, rest);
  const time_t instant = static_cast<time_t>(seconds);
  ::tzset();  // follow TZ as it is now
  struct tm fields {};
  if (::localtime_r(&instant, &fields) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The offset from universal time in force at that instant.
  const std::int64_t offset = static_cast<std::int64_t>(::timegm(&fields)) - seconds;
  const std::int64_t ticks = detail::Join(seconds + offset, rest);
  // A zone west of universal time can take a time within hours of 1601 below zero ticks.
  if (ticks < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local = detail::FromTicks(ticks);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* universal) {
  if (!detail::ValidFileTime(local) || universal == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t rest = 0;
  struct tm fields {};
  if (!CalendarFields(*local, fields, rest)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // mktime rewrites the fields in place, so this copy keeps the time as given for the -1 check
  // below.
  const struct tm asGiven = fields;
  // -1 lets mktime work out whether daylight saving was in force at that local time, instead of
  // using the flag gmtime_r left.
  fields.tm_isdst = -1;
  const time_t instant = ::mktime(&fields);
  if (instant == static_cast<time_t>(-1)) {
    // -1 is also one real second; tell it from a failure by its fields.
    struct tm check {};
    const time_t minusOne = -1;
    // If the local fields of second -1 match the given time, then -1 was a real answer and not a
    // failure.
    if (::localtime_r(&minusOne, &check) == nullptr || check.tm_year != asGiven.tm_year ||
        check.tm_yday != asGiven.tm_yday || check.tm_hour != asGiven.tm_hour || check.tm_min != asGiven.tm_min ||
        check.tm_sec != asGiven.tm_sec) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  const std::int64_t ticks = detail::Join(static_cast<std::int64_t>(instant), rest);
  if (ticks < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *universal = detail::FromTicks(ticks);
  return TRUE;
}

BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* dosDate, WORD* dosTime) {
  if (!detail::ValidFileTime(time) || dosDate == nullptr || dosTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t rest = 0;
  struct tm fields {};
  if (!CalendarFields(*time, fields, rest)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int year = fields.tm_year + 1900;
  // The year field is 7 bits counted from 1980, so 1980 + 127 = 2107 is the last year it can hold.
  if (year < 1980 || year > 2107) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *dosDate = static_cast<WORD>(((year - 1980) << 9) | ((fields.tm_mon + 1) << 5) | fields.tm_mday);
  *dosTime = static_cast<WORD>((fields.tm_hour << 11) | (fields.tm_min << 5) | (fields.tm_sec / 2));
  return TRUE;
}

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
  // The 5-bit field doubled can reach 62, so the second < 60 check below rejects values of 30 and
  // above.
  const int second = (dosTime & 0x1F) * 2;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000 is a leap year, 2100 is not, so 29 February 2100 fails.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const bool valid = month >= 1 && month <= 12 && day >= 1 &&
                     day <= kDays[month - 1] + ((month == 2 && leap) ? 1 : 0) && hour < 24 && minute < 60 &&
                     second < 60;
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
  *time = detail::FromTicks(detail::Join(static_cast<std::int64_t>(::timegm(&fields)), 0));
  return TRUE;
}

}  // namespace plat

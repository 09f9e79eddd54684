// Conversions of file times, to local time and to DOS dates and times: the
// system's own services.
#include "win32/core/windows_api.h"

namespace plat {

BOOL FileTimeToLocalFileTime(const FILETIME* universal, FILETIME* local) {
  return ::FileTimeToLocalFileTime(win::NativeTime(universal), win::NativeTime(local));
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* universal) {
  return ::LocalFileTimeToFileTime(win::NativeTime(local), win::NativeTime(universal));
}

BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* dosDate, WORD* dosTime) {
  return ::FileTimeToDosDateTime(win::NativeTime(time), dosDate, dosTime);
}

BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME* time) {
  return ::DosDateTimeToFileTime(dosDate, dosTime, win::NativeTime(time));
}

}  // namespace plat

// Names in folders by path: making and removing folders, deleting and
// renaming files, attributes, the temporary and Windows folders and
// temporary names: the system's own services.
#include <string>

#include "win32/core/windows_api.h"

namespace plat {
BOOL CreateDirectoryA(LPCSTR path, LPVOID securityAttributes) {
  // A forced fault goes through RecordOutcome with the same name and path as a real call, so the
  // record shows it as an ordinary FALSE outcome.
  if (detail::FaultArmed("CreateDirectoryA")) return detail::RecordOutcome("CreateDirectoryA", path, FALSE);
  return detail::RecordOutcome("CreateDirectoryA", path,
                               ::CreateDirectoryA(path, static_cast<::LPSECURITY_ATTRIBUTES>(securityAttributes)));
}

BOOL DeleteFileA(LPCSTR path) {
  if (detail::FaultArmed("DeleteFileA")) return detail::RecordOutcome("DeleteFileA", path, FALSE);
  return detail::RecordOutcome("DeleteFileA", path, ::DeleteFileA(path));
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (detail::FaultArmed("RemoveDirectoryA")) return detail::RecordOutcome("RemoveDirectoryA", path, FALSE);
  return detail::RecordOutcome("RemoveDirectoryA", path, ::RemoveDirectoryA(path));
}

DWORD GetFileAttributesA(LPCSTR path) {
  // On a fault the caller sees the same value the system gives for a path that cannot be read, so
  // the path looks absent.
  if (detail::FaultArmed("GetFileAttributesA")) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesA(path);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  // Zero is the system call's own failure value, so callers need no separate case for a fault.
  if (detail::FaultArmed("GetWindowsDirectoryA")) return 0;
  return ::GetWindowsDirectoryA(buffer, size);
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  if (detail::FaultArmed("GetTempPathA")) return 0;
  return ::GetTempPathA(size, buffer);
}

UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (detail::FaultArmed("GetTempFileNameA")) return 0;
  return ::GetTempFileNameA(folder, prefix, unique, tempFileName);
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) {
  BOOL ok = FALSE;
  // The fault's own code becomes the last error and the system is not called, so callers reading
  // GetLastError see the injected code.
  if (const auto fault = detail::CheckFault("MoveFileExA")) {
    SetLastError(fault->code);
  } else {
    ok = ::MoveFileExA(existing, newName, flags);
  }
  // Both paths go into the record, with a null one written as empty text; for example, moving
  // "a.txt" with no new name records "MoveFileExA|a.txt|" with the outcome.
  KELVAST_RECORD(detail::OutcomeEvent(
      std::string("MoveFileExA|") + (existing != nullptr ? existing : "") + "|" + (newName != nullptr ? newName : ""),
      ok));
  return ok;
}

}  // namespace plat

// Names in folders by path: making and removing folders, deleting and
// renaming files, attributes, the temporary and Windows folders and
// temporary names: the system's own services.
#include <string>

#include "win32/core/windows_api.h"

namespace plat {
namespace {

// A change of the folders, recorded in test builds as "<service>|<path>",
// with "|failed|<code>" when it failed.
BOOL Recorded([[maybe_unused]] const char* service, [[maybe_unused]] LPCSTR path, BOOL ok) {
  KELVAST_RECORD(detail::OutcomeEvent(std::string(service) + "|" + (path != nullptr ? path : ""), ok));
  return ok;
}

}  // namespace

BOOL CreateDirectoryA(LPCSTR path, LPVOID securityAttributes) {
  if (detail::FaultArmed("CreateDirectoryA")) return Recorded("CreateDirectoryA", path, FALSE);
  return Recorded("CreateDirectoryA", path,
                  ::CreateDirectoryA(path, static_cast<::LPSECURITY_ATTRIBUTES>(securityAttributes)));
}

BOOL DeleteFileA(LPCSTR path) {
  if (detail::FaultArmed("DeleteFileA")) return Recorded("DeleteFileA", path, FALSE);
  return Recorded("DeleteFileA", path, ::DeleteFileA(path));
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (detail::FaultArmed("RemoveDirectoryA")) return Recorded("RemoveDirectoryA", path, FALSE);
  return Recorded("RemoveDirectoryA", path, ::RemoveDirectoryA(path));
}

DWORD GetFileAttributesA(LPCSTR path) {
  if (detail::FaultArmed("GetFileAttributesA")) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesA(path);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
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
  if (const auto fault = detail::CheckFault("MoveFileExA")) {
    SetLastError(fault->code);
  } else {
    ok = ::MoveFileExA(existing, newName, flags);
  }
  KELVAST_RECORD(detail::OutcomeEvent(
      std::string("MoveFileExA|") + (existing != nullptr ? existing : "") + "|" + (newName != nullptr ? newName : ""),
      ok));
  return ok;
}

}  // namespace plat

// Files and folders by path, file handles, times and initialisation files:
// the system's own services.
#include <cstring>
#include <string>

#include "win32/core/windows_api.h"

namespace plat {
namespace {

// The layer's types match the system's in size and in where the name field starts, which the casts
// below and CopyFound's byte copy rely on.
static_assert(sizeof(FILETIME) == sizeof(::FILETIME));
static_assert(sizeof(WIN32_FIND_DATAA) == sizeof(::WIN32_FIND_DATAA));
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == offsetof(::WIN32_FIND_DATAA, cFileName));

const ::FILETIME* Native(const FILETIME* time) { return reinterpret_cast<const ::FILETIME*>(time); }
::FILETIME* Native(FILETIME* time) { return reinterpret_cast<::FILETIME*>(time); }

// The whole record is copied byte for byte, name included.
void CopyFound(WIN32_FIND_DATAA* data, const ::WIN32_FIND_DATAA& found) { std::memcpy(data, &found, sizeof found); }

// A folder search of FindFirstFileA.
struct SearchObject : win::Search {
  explicit SearchObject(::HANDLE native) : handle(native) {}
  // Close leaves the invalid handle behind, so a closed search never reaches FindClose a second
  // time.
  ~SearchObject() override {
    if (handle != win::InvalidNativeHandle()) ::FindClose(handle);
  }
  bool Close() override {
    const ::HANDLE native = handle;
    handle = win::InvalidNativeHandle();
    return ::FindClose(native) != 0;
  }
  // Gives the entries after the first, which FindFirstFileA has already handed out.
  bool Next(::WIN32_FIND_DATAA& found) override { return ::FindNextFileA(handle, &found) != 0; }
  ::HANDLE handle;
};

// A change of the folders, recorded in test builds as "<service>|<path>",
// with "|failed|<code>" when it failed.
BOOL Recorded([[maybe_unused]] const char* service, [[maybe_unused]] LPCSTR path, BOOL ok) {
  // Returns `ok` unchanged, so each service can pass its result through the record.
  KELVAST_RECORD(detail::OutcomeEvent(std::string(service) + "|" + (path != nullptr ? path : ""), ok));
  return ok;
}

}  // namespace

namespace win {
HANDLE NewSearch(::HANDLE native) { return new SearchObject(native); }
}  // namespace win

// The first entry is copied to `data` only on success; on failure `data` is left as it was and the
// system's last error stands.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  if (detail::FaultArmed("FindFirstFileA")) return INVALID_HANDLE_VALUE;
  ::WIN32_FIND_DATAA found;
  const ::HANDLE native = ::FindFirstFileA(pattern, &found);
  if (native == win::InvalidNativeHandle()) return INVALID_HANDLE_VALUE;
  CopyFound(data, found);
  return win::NewSearch(native);
}

BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data) {
  if (detail::FaultArmed("FindNextFileA")) return FALSE;
  // Only searches pass: a file handle or any other object of the layer gives ERROR_INVALID_HANDLE.
  auto* object = dynamic_cast<win::Search*>(search);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ::WIN32_FIND_DATAA found;
  // When the entries run out the system sets the last error, and `data` is left as it was.
  if (!object->Next(found)) return FALSE;
  CopyFound(data, found);
  return TRUE;
}

// Any handle that is not a search reaches CloseObject as null.
BOOL FindClose(HANDLE search) { return detail::CloseObject("FindClose", dynamic_cast<win::Search*>(search)); }

BOOL CreateDirectoryA(LPCSTR path, LPVOID securityAttributes) {
  // A faulted call is still recorded, as a failure, so a test sees every attempt to change the
  // folders.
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
  // The fault's code becomes the last error; either way both paths are recorded with the outcome.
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

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  if (detail::FaultArmed("GetModuleFileNameA")) return 0;
#if defined(KELVAST_TEST_SEAM)
  // In test builds a non-empty override replaces the module's path, truncated as the system
  // truncates: a 10-character path with size 5 copies 4 characters and the terminator, sets
  // ERROR_INSUFFICIENT_BUFFER and returns 5; with size 20 it returns 10. An empty override or a
  // size of 0 goes to the system.
  if (const std::string path = detail::ModuleFileNameOverride(); !path.empty() && size != 0) {
    const std::size_t n = path.size() < size ? path.size() : size - 1;
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
    if (n < path.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return size;
    }
    return static_cast<DWORD>(n);
  }
#endif
  return ::GetModuleFileNameA(reinterpret_cast<::HMODULE>(module), buffer, size);
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPVOID securityAttributes, DWORD creationDisposition,
                   DWORD flags, HANDLE templateFile) {
  // A successful result is wrapped in a NativeObject that owns the system's handle; a template
  // that is not a native handle reaches the system as null.
  if (detail::FaultArmed("CreateFileA")) return INVALID_HANDLE_VALUE;
  const ::HANDLE native =
      ::CreateFileA(path, access, shareMode, static_cast<::LPSECURITY_ATTRIBUTES>(securityAttributes),
                    creationDisposition, flags, templateFile != nullptr ? win::Native(templateFile) : nullptr);
  if (native == win::InvalidNativeHandle()) return INVALID_HANDLE_VALUE;
  return new win::NativeObject(native);
}

BOOL FlushFileBuffers(HANDLE file) {
  if (detail::FaultArmed("FlushFileBuffers")) return FALSE;
  return ::FlushFileBuffers(win::Native(file));
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  if (detail::FaultArmed("GetFileTime")) return FALSE;
  // Null time pointers stay null through the cast, so the system skips that time.
  return ::GetFileTime(win::Native(file), Native(creation), Native(lastAccess), Native(lastWrite));
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  if (detail::FaultArmed("SetFileTime")) return FALSE;
  return ::SetFileTime(win::Native(file), Native(creation), Native(lastAccess), Native(lastWrite));
}

// These conversions have no fault check and go straight to the system.
BOOL FileTimeToLocalFileTime(const FILETIME* universal, FILETIME* local) {
  return ::FileTimeToLocalFileTime(Native(universal), Native(local));
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* universal) {
  return ::LocalFileTimeToFileTime(Native(local), Native(universal));
}

BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* dosDate, WORD* dosTime) {
  return ::FileTimeToDosDateTime(Native(time), dosDate, dosTime);
}

BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME* time) {
  return ::DosDateTimeToFileTime(dosDate, dosTime, Native(time));
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
  // A faulted read empties the buffer when it has room and returns 0, as an empty value would,
  // with the fault's code as the last error.
  if (const auto fault = detail::CheckFault("GetPrivateProfileStringA")) {
    SetLastError(fault->code);
    if (size != 0) buffer[0] = '\0';
    return 0;
  }
  return ::GetPrivateProfileStringA(section, key, defaultValue, buffer, size, fileName);
}

}  // namespace plat

// Files by handle: CreateFileA, FlushFileBuffers, GetFileTime and
// SetFileTime, the system's own services.
#include "win32/core/windows_api.h"

namespace plat {

// Opens or creates through the system and wraps the result in a NativeObject that owns the
// system's handle; a template that is not a native handle of the layer reaches the system as null,
// since win::Native gives null for it.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPVOID securityAttributes, DWORD creationDisposition,
                   DWORD flags, HANDLE templateFile) {
  if (detail::FaultArmed("CreateFileA")) return INVALID_HANDLE_VALUE;
  const ::HANDLE native =
      ::CreateFileA(path, access, shareMode, static_cast<::LPSECURITY_ATTRIBUTES>(securityAttributes),
                    creationDisposition, flags, templateFile != nullptr ? win::Native(templateFile) : nullptr);
  // The system's invalid handle becomes the layer's INVALID_HANDLE_VALUE, and the last error stays
  // as the system set it.
  if (native == win::InvalidNativeHandle()) return INVALID_HANDLE_VALUE;
  return new win::NativeObject(native);
}

BOOL FlushFileBuffers(HANDLE file) {
  if (detail::FaultArmed("FlushFileBuffers")) return FALSE;
  return ::FlushFileBuffers(win::Native(file));
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  if (detail::FaultArmed("GetFileTime")) return FALSE;
  // Null time pointers stay null through NativeTime's cast, so the system leaves that time alone.
  return ::GetFileTime(win::Native(file), win::NativeTime(creation), win::NativeTime(lastAccess),
                       win::NativeTime(lastWrite));
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  if (detail::FaultArmed("SetFileTime")) return FALSE;
  return ::SetFileTime(win::Native(file), win::NativeTime(creation), win::NativeTime(lastAccess),
                       win::NativeTime(lastWrite));
}

}  // namespace plat

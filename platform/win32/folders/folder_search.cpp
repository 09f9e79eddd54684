// Folder searches by pattern (FindFirstFileA and the rest): the system's
// own services. The searches of a held folder are folder_handles.cpp's.
#include <cstddef>
#include <cstring>

#include "win32/core/windows_api.h"

namespace plat {
namespace {

// CopyFound copies the system's record onto the layer's with memcpy, so the two must agree in size
// and in where the file name sits; a mismatch in either stops the build here rather than
// corrupting copies.
static_assert(sizeof(WIN32_FIND_DATAA) == sizeof(::WIN32_FIND_DATAA));
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == offsetof(::WIN32_FIND_DATAA, cFileName));

void CopyFound(WIN32_FIND_DATAA* data, const ::WIN32_FIND_DATAA& found) { std::memcpy(data, &found, sizeof found); }

// A folder search of FindFirstFileA.
struct SearchObject : win::Search {
  // The object owns the native handle FindFirstFileA returned, and Next continues that same
  // search.
  explicit SearchObject(::HANDLE native) : handle(native) {}
  ~SearchObject() override {
    // Close leaves the invalid value behind, so an object already closed is not closed a second
    // time when destroyed.
    if (handle != win::InvalidNativeHandle()) ::FindClose(handle);
  }
  bool Close() override {
    const ::HANDLE native = handle;
    // The handle is cleared before FindClose runs, so the destructor skips it even when FindClose
    // fails.
    handle = win::InvalidNativeHandle();
    return ::FindClose(native) != 0;
  }
  bool Next(::WIN32_FIND_DATAA& found) override { return ::FindNextFileA(handle, &found) != 0; }
  ::HANDLE handle;
};

}  // namespace

namespace win {
HANDLE NewSearch(::HANDLE native) { return new SearchObject(native); }
}  // namespace win

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  // An armed fault fails before the system is asked, so no native search is ever opened for it.
  if (detail::FaultArmed("FindFirstFileA")) return INVALID_HANDLE_VALUE;
  ::WIN32_FIND_DATAA found;
  const ::HANDLE native = ::FindFirstFileA(pattern, &found);
  // On failure the caller's record is left untouched and the system's last error stands.
  if (native == win::InvalidNativeHandle()) return INVALID_HANDLE_VALUE;
  CopyFound(data, found);
  return win::NewSearch(native);
}

BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data) {
  if (detail::FaultArmed("FindNextFileA")) return FALSE;
  // A handle that is not a search yields nullptr here, and the call fails with
  // ERROR_INVALID_HANDLE instead of passing it to the system.
  auto* object = dynamic_cast<win::Search*>(search);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ::WIN32_FIND_DATAA found;
  // At the end of the listing, or on an error, the caller's record keeps its previous contents.
  if (!object->Next(found)) return FALSE;
  CopyFound(data, found);
  return TRUE;
}

// A handle that is not a search reaches CloseObject as nullptr.
BOOL FindClose(HANDLE search) { return detail::CloseObject("FindClose", dynamic_cast<win::Search*>(search)); }

}  // namespace plat

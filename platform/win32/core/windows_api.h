// The Windows headers and the layer's interface in one translation unit. The
// system's headers define the services' constants as macros; the interface
// declares the same names, with the same values, as constants of namespace
// plat. So the system's headers come first, their macros of those names go,
// and the layer's own code then uses plat's constants, which are the
// system's values, wherever it calls the system.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

namespace plat::win {
// The system's own invalid handle value, before the macro of that name goes.
inline ::HANDLE InvalidNativeHandle() { return INVALID_HANDLE_VALUE; }
}  // namespace plat::win

#undef ERROR_CONTROL_ID_NOT_FOUND
#undef ERROR_GEN_FAILURE
#undef ERROR_MR_MID_NOT_FOUND
#undef ERROR_NO_ASSOCIATION
#undef FOLDER_CREATE
#undef FOLDER_LOCK
#undef FOLDER_OWNED_BY_USER
#undef FOLDER_STICKY
#undef FOLDER_WRITABLE_BY_OTHERS
#undef IDC_ARROW_ID
#undef IDC_WAIT_ID
#undef IsPathSeparator
#undef ACM_OPENA
#undef ACM_PLAY
#undef CREATE_ALWAYS
#undef CREATE_NEW
#undef ERROR_ACCESS_DENIED
#undef ERROR_ALREADY_EXISTS
#undef ERROR_BAD_EXE_FORMAT
#undef ERROR_BROKEN_PIPE
#undef ERROR_CANT_RESOLVE_FILENAME
#undef ERROR_DIRECTORY
#undef ERROR_DIR_NOT_EMPTY
#undef ERROR_DISK_FULL
#undef ERROR_FILENAME_EXCED_RANGE
#undef ERROR_FILE_CORRUPT
#undef ERROR_FILE_EXISTS
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_FILE_TOO_LARGE
#undef ERROR_HANDLE_EOF
#undef ERROR_INSUFFICIENT_BUFFER
#undef ERROR_INVALID_FUNCTION
#undef ERROR_INVALID_HANDLE
#undef ERROR_INVALID_NAME
#undef ERROR_INVALID_PARAMETER
#undef ERROR_INVALID_WINDOW_HANDLE
#undef ERROR_IO_DEVICE
#undef ERROR_NEGATIVE_SEEK
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_NOT_SAME_DEVICE
#undef ERROR_NO_MORE_FILES
#undef ERROR_PATH_NOT_FOUND
#undef ERROR_READ_FAULT
#undef ERROR_RESOURCE_NAME_NOT_FOUND
#undef ERROR_SHARING_VIOLATION
#undef ERROR_SUCCESS
#undef ERROR_TOO_MANY_OPEN_FILES
#undef ERROR_WRITE_FAULT
#undef FALSE
#undef FILE_ATTRIBUTE_DEVICE
#undef FILE_ATTRIBUTE_DIRECTORY
#undef FILE_ATTRIBUTE_NORMAL
#undef FILE_ATTRIBUTE_READONLY
#undef FILE_ATTRIBUTE_REPARSE_POINT
#undef FILE_BEGIN
#undef FILE_CURRENT
#undef FILE_END
#undef FILE_SHARE_READ
#undef FILE_SHARE_WRITE
#undef FORMAT_MESSAGE_FROM_SYSTEM
#undef FORMAT_MESSAGE_IGNORE_INSERTS
#undef GENERIC_READ
#undef GENERIC_WRITE
#undef HANDLE_FLAG_INHERIT
#undef HFILE_ERROR
#undef IDOK
#undef INFINITE
#undef INVALID_FILE_ATTRIBUTES
#undef LANG_NEUTRAL
#undef LMEM_FIXED
#undef LMEM_ZEROINIT
#undef MAKELANGID
#undef MAX_PATH
#undef MB_ICONERROR
#undef MB_OK
#undef MOVEFILE_REPLACE_EXISTING
#undef MOVEFILE_WRITE_THROUGH
#undef OF_READ
#undef OF_READWRITE
#undef OF_WRITE
#undef OPAQUE
#undef OPEN_ALWAYS
#undef OPEN_EXISTING
#undef PBM_SETPOS
#undef PS_SOLID
#undef RDW_ALLCHILDREN
#undef RDW_ERASE
#undef RDW_INVALIDATE
#undef SEE_MASK_FLAG_DDEWAIT
#undef SEE_MASK_FLAG_NO_UI
#undef SEE_MASK_NOCLOSEPROCESS
#undef SM_CXSCREEN
#undef SM_CYSCREEN
#undef STILL_ACTIVE
#undef SUBLANG_DEFAULT
#undef SW_HIDE
#undef SW_SHOWNORMAL
#undef TRANSPARENT
#undef TRUE
#undef WAIT_FAILED
#undef WAIT_OBJECT_0
#undef WAIT_TIMEOUT
#undef WM_INITDIALOG
#undef IDC_ARROW
#undef IDC_WAIT
#undef MAKEINTRESOURCEA
#undef IS_INTRESOURCE
#undef INVALID_HANDLE_VALUE

#include "common/internal.h"

namespace plat::win {

// Every handle of the layer that stands for one of the system's: a file, a
// process, a thread, a folder held open.
struct NativeObject : KernelObject {
  explicit NativeObject(::HANDLE native) : handle(native) {}
  ~NativeObject() override {
    if (handle != nullptr && handle != InvalidNativeHandle()) ::CloseHandle(handle);
  }
  bool Close() override {
    const ::HANDLE native = handle;
    handle = nullptr;
    return ::CloseHandle(native) != 0;
  }
  ::HANDLE handle;
};

// The system's handle behind one of the layer's; null for anything else.
::HANDLE Native(HANDLE object);
// The interface's file time is the system's, field for field.
static_assert(sizeof(FILETIME) == sizeof(::FILETIME));
inline const ::FILETIME* NativeTime(const FILETIME* time) { return reinterpret_cast<const ::FILETIME*>(time); }
inline ::FILETIME* NativeTime(FILETIME* time) { return reinterpret_cast<::FILETIME*>(time); }
// A folder search: FindNextFileA and FindClose serve every kind.
struct Search : KernelObject {
  // The next entry into `found`; false, with the last error set (18 after
  // the last entry), when there is none.
  virtual bool Next(::WIN32_FIND_DATAA& found) = 0;
};
// A search of FindFirstFileA's kind over the system's search `native`.
HANDLE NewSearch(::HANDLE native);
// Hands a process the system started to the caller, its handles as the layer's.
void GiveStarted(const ::PROCESS_INFORMATION& started, PROCESS_INFORMATION* processInformation);
// Whether `owner` may own a folder on the way to the work folder: the user
// (`self`), the system, the administrators or the installer service
// (TrustedInstaller, which owns the system's own folders), who can all change
// any folder anyway. Anyone else could grant himself the right to change the
// folder's entries at any time, whatever its access list says now.
bool IsTrustedOwner(::PSID owner, ::PSID self);

}  // namespace plat::win

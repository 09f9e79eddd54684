// Handles: each of the layer's handles owns one of the system's.
#include "win32/core/windows_api.h"

namespace plat {

namespace win {
::HANDLE Native(HANDLE object) {
  auto* native = dynamic_cast<NativeObject*>(object);
  return native != nullptr ? native->handle : nullptr;
}
}  // namespace win

BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags) {
  const ::HANDLE native = win::Native(object);
  if (native == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ::SetHandleInformation(native, mask, flags) != 0 ? TRUE : FALSE;
}

}  // namespace plat

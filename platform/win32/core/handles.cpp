// Handles: each of the layer's handles owns one of the system's.
#include "win32/core/windows_api.h"

namespace plat {
namespace {
// A distinct object whose address no real handle can have.
KernelObject invalidHandleObject;
}  // namespace

HANDLE InvalidHandle() { return &invalidHandleObject; }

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

BOOL CloseHandle(HANDLE object) {
  const auto fault = detail::CheckFault("CloseHandle");
  if (object == nullptr || object == InvalidHandle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle is gone afterwards whatever happens, as on the platform.
  const bool closed = object->Close();
  delete object;
  if (fault) {
    SetLastError(fault->code);
    return FALSE;
  }
  return closed ? TRUE : FALSE;
}

}  // namespace plat

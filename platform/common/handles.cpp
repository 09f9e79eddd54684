// Handles as both implementations have them: the value of no handle, and
// closing, after which a handle is gone whatever happens, as on the platform.
#include "common/internal.h"

namespace plat {

namespace {
// A distinct object whose address no real handle can have.
KernelObject invalidHandleObject;
}  // namespace

HANDLE InvalidHandle() { return &invalidHandleObject; }

BOOL detail::CloseObject(FaultPoint point, KernelObject* object) {
  const auto fault = CheckFault(point);
  if (object == nullptr || object == InvalidHandle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool closed = object->Close();
  delete object;
  if (fault) {
    SetLastError(fault->code);
    return FALSE;
  }
  return closed ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE object) { return detail::CloseObject("CloseHandle", object); }

}  // namespace plat

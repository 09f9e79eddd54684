#include <unistd.h>

#include <cerrno>

#include "internal.h"

namespace plat {

namespace {
// A distinct object whose address no real handle can have.
KernelObject invalidHandleObject;
}  // namespace

DescriptorObject::~DescriptorObject() {
  if (fd >= 0) ::close(fd);
}

bool DescriptorObject::Close() {
  const int descriptor = fd;
  fd = -1;
  if (::close(descriptor) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

HANDLE InvalidHandle() { return &invalidHandleObject; }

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

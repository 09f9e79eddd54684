#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/internal.h"
#include "posix/core/state.h"

namespace plat {

namespace {
// A distinct object whose address no real handle can have.
KernelObject invalidHandleObject;

void ForgetInheritable(int descriptor) { std::erase(detail::InheritableList(), descriptor); }
}  // namespace

const std::vector<int>& detail::InheritableDescriptors() { return detail::InheritableList(); }

DescriptorObject::~DescriptorObject() {
  if (fd >= 0) {
    ForgetInheritable(fd);
    ::close(fd);
  }
}

bool DescriptorObject::Close() {
  const int descriptor = fd;
  fd = -1;
  ForgetInheritable(descriptor);
  if (::close(descriptor) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

HANDLE InvalidHandle() { return &invalidHandleObject; }

BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags) {
  auto* owner = (object == nullptr || object == InvalidHandle()) ? nullptr : dynamic_cast<DescriptorObject*>(object);
  if (owner == nullptr || owner->fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((mask & HANDLE_FLAG_INHERIT) != 0) {
    ForgetInheritable(owner->fd);
    if ((flags & HANDLE_FLAG_INHERIT) != 0) detail::InheritableList().push_back(owner->fd);
  }
  return TRUE;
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

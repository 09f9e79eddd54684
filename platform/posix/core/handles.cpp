/*
 * Handles backed by a host descriptor, and the process-wide list of descriptors marked
 * inheritable. Closing a handle, explicitly or by destroying it, takes its descriptor off that
 * list, so a closed descriptor is never handed to a started program; SetHandleInformation adds or
 * removes it.
 */
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/internal.h"
#include "posix/core/state.h"

namespace plat {

namespace {
// std::erase drops every copy of the descriptor, so the list stays right even if it held
// duplicates.
void ForgetInheritable(int descriptor) { std::erase(detail::InheritableList(), descriptor); }
}  // namespace

const std::vector<int>& detail::InheritableDescriptors() { return detail::InheritableList(); }

DescriptorObject::~DescriptorObject() {
  if (fd >= 0) {
    ForgetInheritable(fd);
    ::close(fd);
  }
}

// The descriptor is set to -1 before closing, so the destructor will not close it again, even when
// this close fails.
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

BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags) {
  auto* owner = (object == nullptr || object == InvalidHandle()) ? nullptr : dynamic_cast<DescriptorObject*>(object);
  if (owner == nullptr || owner->fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((mask & HANDLE_FLAG_INHERIT) != 0) {
    // Removing first keeps the descriptor listed at most once, however often the flag is set.
    ForgetInheritable(owner->fd);
    if ((flags & HANDLE_FLAG_INHERIT) != 0) detail::InheritableList().push_back(owner->fd);
  }
  return TRUE;
}

}  // namespace plat

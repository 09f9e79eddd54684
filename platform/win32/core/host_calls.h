// The host calls of the table (host_call_table.h) that the Windows layer
// makes: in the test build a test can fail any of them; in the shipped layer
// they are the system's calls and nothing more.
#pragma once

#include "common/host_call_table.h"
#include "win32/core/windows_api.h"

namespace plat::detail::host {

// True, with the last error set, when a test fails this call.
inline bool Failed(HostCall call) {
  const int code = HostCallFault(call);
  if (code == 0) return false;
  ::SetLastError(static_cast<::DWORD>(code));
  return true;
}

inline ::HANDLE CreateFileA(const char* path, ::DWORD access, ::DWORD share, ::LPSECURITY_ATTRIBUTES security,
                            ::DWORD disposition, ::DWORD flags, ::HANDLE pattern) {
  return Failed(HostCall::CreateFileA) ? win::InvalidNativeHandle()
                                       : ::CreateFileA(path, access, share, security, disposition, flags, pattern);
}

}  // namespace plat::detail::host

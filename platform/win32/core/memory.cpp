// Fixed memory blocks from the process heap: the system's own.
#include "win32/core/windows_api.h"

namespace plat {

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (detail::FaultArmed("LocalAlloc")) return nullptr;
  return ::LocalAlloc(flags, bytes);
}

HLOCAL LocalFree(HLOCAL block) { return ::LocalFree(block); }

}  // namespace plat

// Fixed memory blocks from the process heap.
#include <cstdlib>
#include <cstring>

#include "common/internal.h"

namespace plat {

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (detail::FaultArmed("LocalAlloc")) return nullptr;
  if ((flags & ~LMEM_ZEROINIT) != LMEM_FIXED) {
    SetLastError(ERROR_INVALID_PARAMETER);  // only fixed blocks on this machine
    return nullptr;
  }
  // A block of no bytes is still a block of its own.
  void* block =
      (flags & LMEM_ZEROINIT) != 0 ? std::calloc(bytes != 0 ? bytes : 1, 1) : std::malloc(bytes != 0 ? bytes : 1);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return block;
}

HLOCAL LocalFree(HLOCAL block) {
  std::free(block);
  return nullptr;
}

}  // namespace plat

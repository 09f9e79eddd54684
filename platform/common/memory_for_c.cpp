// Fixed blocks for C libraries, on the layer's LocalAlloc and LocalFree: the
// same for both implementations.
#include "platform/services.h"

namespace plat {

void* LocalAllocForC(void* /*opaque*/, unsigned items, unsigned size) noexcept {
  if (size != 0 && items > static_cast<SIZE_T>(-1) / size) return nullptr;
  try {
    return LocalAlloc(LMEM_FIXED, static_cast<SIZE_T>(items) * size);
  } catch (...) {
    return nullptr;
  }
}

void LocalFreeForC(void* /*opaque*/, void* block) noexcept {
  try {
    LocalFree(block);
  } catch (...) {
  }
}

}  // namespace plat

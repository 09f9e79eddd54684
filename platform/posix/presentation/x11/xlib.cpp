// The Xlib function table, filled once from the library loaded at run time.
#include "posix/presentation/x11/xlib.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "common/internal.h"

namespace plat::detail {

namespace {
// Each name becomes a NUL-terminated string, so the names form one list in the table's member
// order; the literal's own final NUL ends the list as an empty entry.
#define KELVAST_X_NAME(name) #name "\0"
constexpr char kXNames[] = KELVAST_X_FUNCTIONS(KELVAST_X_NAME);
#undef KELVAST_X_NAME
}  // namespace

XFunctions xlib;

bool LoadX11() {
  std::string name = X11LibraryOverride();
  if (name.empty()) name = "libX11.so.6";
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  static_assert(sizeof(XFunctions) % sizeof(void*) == 0);
  // The table is treated as an array of pointers, one slot per name, filled in declaration order.
  auto* slot = reinterpret_cast<void**>(&xlib);
  for (const char* function = kXNames; *function != '\0'; function += std::strlen(function) + 1) {
    *slot = ::dlsym(library, function);
    // The first name that does not resolve makes loading fail.
    if (*slot++ == nullptr) return false;
  }
  return true;
}

}  // namespace plat::detail

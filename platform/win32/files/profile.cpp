// Initialisation files: GetPrivateProfileStringA, the system's own service.
#include "win32/core/windows_api.h"

namespace plat {

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
  if (const auto fault = detail::CheckFault("GetPrivateProfileStringA")) {
    SetLastError(fault->code);
    // With size zero there is no byte to write; otherwise the buffer holds an empty string to
    // match the return of 0 characters.
    if (size != 0) buffer[0] = '\0';
    return 0;
  }
  return ::GetPrivateProfileStringA(section, key, defaultValue, buffer, size, fileName);
}

}  // namespace plat

// The thread's last error and the texts for error codes: the system's own.
#include "win32/core/windows_api.h"

namespace plat {

DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD code) { ::SetLastError(code); }

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     std::va_list* arguments) {
  if (detail::FaultArmed("FormatMessageA")) return 0;
  return ::FormatMessageA(flags, source, messageId, languageId, buffer, size, arguments);
}

}  // namespace plat

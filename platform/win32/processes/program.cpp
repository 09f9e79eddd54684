// The running program: its entry point and its resources, and the system's
// string formatting.
#include <cstring>
#include <string>

#include "win32/core/windows_api.h"

namespace plat {
namespace {

// The arguments part of the program's command line, as WinMain gets it: the
// program's name (quoted or not) and the blanks after it skipped.
LPSTR ArgumentsOf(LPSTR line) {
  if (line == nullptr) return nullptr;
  bool quoted = false;
  while (*line != '\0' && (quoted || (*line != ' ' && *line != '\t'))) {
    if (*line == '"') quoted = !quoted;
    ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

// The type names of the layer's resource table and the system's types.
LPCSTR SystemType(LPCSTR type) {
  if (std::strcmp(type, "DIALOG") == 0) return MAKEINTRESOURCEA(5);       // RT_DIALOG
  if (std::strcmp(type, "ICON_GROUP") == 0) return MAKEINTRESOURCEA(14);  // RT_GROUP_ICON
  return type;
}

}  // namespace

int RunWinMain(int /*argc*/, char** /*argv*/, WinMainProc entry) {
  detail::LoadSeamFromEnvironment();
  ::STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  ::GetStartupInfoA(&startup);
  const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWNORMAL;
  return entry(reinterpret_cast<HINSTANCE>(::GetModuleHandleA(nullptr)), nullptr, ArgumentsOf(::GetCommandLineA()),
               show);
}

DWORD LargestExitCode() { return 0xFFFFFFFF; }

// A Windows program carries its resources in its own file (the resource
// script that windres compiles): there is nothing to register.
void RegisterResources(const Resource* /*table*/, std::size_t /*count*/) {}

const Resource* FindResourceEntry(LPCSTR type, LPCSTR name) {
  if (detail::FaultArmed("FindResourceEntry")) return nullptr;
  const ::HMODULE module = ::GetModuleHandleA(nullptr);
  const ::HRSRC found = ::FindResourceA(module, name, SystemType(type));
  if (found == nullptr) return nullptr;
  const ::HGLOBAL loaded = ::LoadResource(module, found);
  if (loaded == nullptr) return nullptr;
  // The programs never ask (the system reads their resources itself); each
  // answer to a test is a record of its own that lives as long as the process.
  const bool numbered = IS_INTRESOURCE(name);
  return new Resource{type, numbered ? static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name)) : WORD{0},
                      numbered ? nullptr : name, ::LockResource(loaded), ::SizeofResource(module, found)};
}

// ---------------------------------------------------------------- strings

int wvsprintfA(LPSTR buffer, LPCSTR format, std::va_list arguments) { return ::wvsprintfA(buffer, format, arguments); }

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const int written = ::wvsprintfA(buffer, format, arguments);
  va_end(arguments);
  return written;
}

// The system's formatter writes at most 1024 bytes; the result is then cut to
// the caller's size.
int wnsprintfA(LPSTR buffer, int size, LPCSTR format, ...) {
  if (buffer == nullptr || size <= 0) return -1;
  char whole[1025];
  std::va_list arguments;
  va_start(arguments, format);
  const int written = ::wvsprintfA(whole, format, arguments);
  va_end(arguments);
  if (written < 0) {
    buffer[0] = '\0';
    return -1;
  }
  if (written >= size) {
    std::memcpy(buffer, whole, static_cast<std::size_t>(size) - 1);
    buffer[size - 1] = '\0';
    return -1;
  }
  std::memcpy(buffer, whole, static_cast<std::size_t>(written) + 1);
  return written;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  if (detail::FaultArmed("GetModuleFileNameA")) return 0;
#if defined(KELVAST_TEST_SEAM)
  if (const std::string path = detail::ModuleFileNameOverride(); !path.empty() && size != 0) {
    const std::size_t n = path.size() < size ? path.size() : size - 1;
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
    if (n < path.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return size;
    }
    return static_cast<DWORD>(n);
  }
#endif
  return ::GetModuleFileNameA(reinterpret_cast<::HMODULE>(module), buffer, size);
}

}  // namespace plat

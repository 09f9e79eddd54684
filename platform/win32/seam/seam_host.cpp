// The test seam's dealings with the system: its record and call-count files,
// the pause file, and the program's own name. Test builds only.
#if defined(KELVAST_TEST_SEAM)

#include "win32/core/windows_api.h"

namespace plat::detail {
namespace {

// Writes all of `text` through `file`, which this call then closes.
void WriteAndClose(::HANDLE file, const std::string& text) {
  if (file == win::InvalidNativeHandle()) return;
  ::DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<::DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace

static_assert(sizeof(::CRITICAL_SECTION) <= 64);
SeamMutex::SeamMutex() { ::InitializeCriticalSection(reinterpret_cast<::CRITICAL_SECTION*>(section_)); }
SeamMutex::~SeamMutex() { ::DeleteCriticalSection(reinterpret_cast<::CRITICAL_SECTION*>(section_)); }
void SeamMutex::lock() { ::EnterCriticalSection(reinterpret_cast<::CRITICAL_SECTION*>(section_)); }
void SeamMutex::unlock() { ::LeaveCriticalSection(reinterpret_cast<::CRITICAL_SECTION*>(section_)); }

// FILE_APPEND_DATA alone: the system puts each write at the end of the file
// in one step, so that lines of several processes never mix.
void AppendToSeamFile(const std::string& path, const std::string& text) {
  WriteAndClose(::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                text);
}

void ReplaceSeamFile(const std::string& path, const std::string& text) {
  WriteAndClose(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
                text);
}

void PauseUntilGone(const std::string& file) {
  const ::HANDLE made = ::CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == win::InvalidNativeHandle()) return;
  ::CloseHandle(made);
  for (int i = 0; i < 12000 && ::GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) {
    ::Sleep(5);
  }
}

std::string ProgramBaseName() {
  char path[MAX_PATH + 1];
  const ::DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return {};
  const std::string full(path, n);
  const auto separator = full.find_last_of(kPathSeparators);
  return separator == std::string::npos ? full : full.substr(separator + 1);
}

}  // namespace plat::detail

#endif  // KELVAST_TEST_SEAM

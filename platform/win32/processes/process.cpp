// Processes, waiting, the document launch and requests to end the program:
// the system's own services.
#include <atomic>
#include <string>

#include "win32/core/windows_api.h"

namespace plat {
namespace {

// Whether the program holds requests to end it, and the first request noted:
// process-wide values kept here (win32/core/state.h says why).
std::atomic<bool> holding{false};
std::atomic<bool> held{false};

// A console's interrupt (Ctrl+C, Ctrl+Break) and its closing reach every
// process attached to the console, the one the program waits for included.
// While the program holds them, the first is kept and the program goes on
// until it asks for it; the system itself ends the program a few seconds
// after a console closes, the user logs off or the system shuts down.
::BOOL WINAPI HoldRequest(::DWORD /*event*/) {
  held = true;
  return TRUE;
}

}  // namespace

void win::GiveStarted(const ::PROCESS_INFORMATION& started, PROCESS_INFORMATION* processInformation) {
  processInformation->hProcess = new NativeObject(started.hProcess);
  processInformation->hThread = new NativeObject(started.hThread);
  processInformation->dwProcessId = started.dwProcessId;
  processInformation->dwThreadId = started.dwThreadId;
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPVOID processAttributes, LPVOID threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    STARTUPINFOA* /*startupInfo*/, PROCESS_INFORMATION* processInformation) {
  KELVAST_RECORD(std::string("CreateProcessA|") + (commandLine != nullptr       ? commandLine
                                                   : applicationName != nullptr ? applicationName
                                                                                : ""));
  if (detail::FaultArmed("CreateProcessA")) return FALSE;
  if (processInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The system's own record of the start: the caller's is the 32-bit one,
  // of which only the size is read.
  ::STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  ::PROCESS_INFORMATION started{};
  if (::CreateProcessA(applicationName, commandLine, static_cast<::LPSECURITY_ATTRIBUTES>(processAttributes),
                       static_cast<::LPSECURITY_ATTRIBUTES>(threadAttributes), inheritHandles, creationFlags,
                       environment, currentDirectory, &startup, &started) == 0) {
    return FALSE;
  }
  win::GiveStarted(started, processInformation);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  KELVAST_RECORD("WaitForSingleObject");
  if (detail::FaultArmed("WaitForSingleObject")) return WAIT_FAILED;
  const ::HANDLE native = win::Native(object);
  if (native == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return ::WaitForSingleObject(native, milliseconds);
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  const ::HANDLE native = win::Native(process);
  if (native == nullptr || exitCode == nullptr) {
    SetLastError(native == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ::DWORD code = 0;
  if (::GetExitCodeProcess(native, &code) == 0) return FALSE;
  *exitCode = code;
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  if (const auto hook = detail::SleepHook()) {
    hook(milliseconds);
    return;
  }
  ::Sleep(milliseconds);
}

void HoldTerminationRequests() {
  if (holding.exchange(true)) return;
  ::SetConsoleCtrlHandler(&HoldRequest, TRUE);
}

BOOL TerminationRequested() { return held ? TRUE : FALSE; }

// Ends the program as an interrupted console program ends.
void EndIfTerminationRequested() {
  if (!held) return;
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  KELVAST_RECORD(std::string("ShellExecuteExA|") + (info->lpFile != nullptr ? info->lpFile : ""));
  if (detail::FaultArmed("ShellExecuteExA")) return FALSE;
  // The system's own record: the caller's is the 32-bit one.
  ::SHELLEXECUTEINFOA native{};
  native.cbSize = sizeof native;
  native.fMask = info->fMask;
  native.hwnd = reinterpret_cast<::HWND>(info->hwnd);
  native.lpVerb = info->lpVerb;
  native.lpFile = info->lpFile;
  native.lpParameters = info->lpParameters;
  native.lpDirectory = info->lpDirectory;
  native.nShow = info->nShow;
  const BOOL ok = ::ShellExecuteExA(&native);
  info->hInstApp = reinterpret_cast<HINSTANCE>(native.hInstApp);
  info->hProcess = native.hProcess != nullptr ? new win::NativeObject(native.hProcess) : nullptr;
  return ok;
}

}  // namespace plat

// The command: the payload's template expanded with the work folder path, run
// as a program or, after a leading "#", handed to the shell as a document.
#include <cstring>

#include "payload/rules.h"
#include "state.h"

using namespace plat;

namespace kelvast::launcher {

void ExpandCommand() {
  // The formatter sees only "%s" (at most three) and "%%"; anything else, or a
  // result that does not fit the buffer, is a damaged payload.
  if (!payload::IsValidTemplate(state::command)) {
    throw CError(ERROR_FILE_CORRUPT);
  }
  char expanded[kCommandSize];
  const int written =
      wnsprintfA(expanded, sizeof expanded, state::command, state::workFolder, state::workFolder, state::workFolder);
  if (written < 0) {
    throw CError(ERROR_FILE_CORRUPT);
  }
  std::memcpy(state::command, expanded, sizeof expanded);
}

namespace {

// The started program's process and thread handles, closed on every way out
// of the wait.
class ProcessHandles {
 public:
  explicit ProcessHandles(const PROCESS_INFORMATION& process) : process_(process) {}
  ~ProcessHandles() {
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  ProcessHandles(const ProcessHandles&) = delete;
  ProcessHandles& operator=(const ProcessHandles&) = delete;

 private:
  PROCESS_INFORMATION process_;
};

void LaunchProgram() {
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  if (!CreateProcessA(nullptr, state::command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    throw CError(0);
  }
  const ProcessHandles handles(process);
  // The exit code is not read: whatever the command did, the run goes on alike.
  WaitForSingleObject(process.hProcess, INFINITE);
}

void LaunchDocument() {
  const HWND before = GetForegroundWindow();
  SHELLEXECUTEINFOA info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = 60;  // the 32-bit record
  info.fMask = SEE_MASK_FLAG_DDEWAIT;
  info.lpFile = state::command + 1;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) {
    return;  // the shell has told the user already
  }
  // The document's program comes to the front; wait until its window is gone.
  // The window is not the launcher's: a request to end the launcher stops the
  // waiting, and the caller ends the run.
  do {
    Sleep(100);
  } while (GetForegroundWindow() == before && !TerminationRequested());
  const HWND opened = GetForegroundWindow();
  while (IsWindow(opened) && !TerminationRequested()) {
    Sleep(1000);
  }
}

}  // namespace

void RunCommand() {
  if (state::command[0] == '#') {
    LaunchDocument();
  } else {
    LaunchProgram();
  }
}

}  // namespace kelvast::launcher

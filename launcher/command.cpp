// The command: the payload's template expanded with the work folder path, run
// as a program or, after a leading "#", handed to the shell as a document.
#include <cstring>

#include "payload/rules.h"
#include "state.h"

using namespace plat;

namespace kelvast::launcher {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Expands `length` characters of the template at `part` alone into `out`
// (kCommandSize bytes). Within a valid template such a part (ending at a
// blank or a quote) holds whole conversions only.
void ExpandPart(const char* part, std::size_t length, char* out) {
  char format[kCommandSize];
  std::memcpy(format, part, length);
  format[length] = '\0';
  if (wnsprintfA(out, static_cast<int>(kCommandSize), format, state::workFolder, state::workFolder, state::workFolder) <
      0) {
    throw CError(ERROR_FILE_CORRUPT);
  }
}

// Whether the template names its program in the work folder: "%s\name" at
// its start, or the same in quotes.
bool NamesProgramInWorkFolder(const char* templateText) {
  const char* start = templateText + (templateText[0] == '"' ? 1 : 0);
  return start[0] == '%' && start[1] == 's' && IsPathSeparator(start[2]);
}

// The next name the template's program part may stand for, after `previous`
// (null: the first): in quotes, all up to the closing quote; unquoted, up to
// the next blank, each further word taken in turn, as the program search
// takes an unquoted name. Notes the name and how much of the expanded command
// names the program; false when there is no further name (the last error
// then 2 where the name has a folder part).
bool NextProgramInWorkFolder(const char*& previous) {
  const char* templateText = state::commandTemplate;
  const bool quoted = templateText[0] == '"';
  const char* name = templateText + (quoted ? 4 : 3);
  const char* end = previous == nullptr ? name : previous;
  if (previous != nullptr) {
    if (quoted || *end == '\0') {
      return false;
    }
    while (IsBlank(*end)) {
      ++end;
    }
  }
  while (*end != '\0' && (quoted ? *end != '"' : !IsBlank(*end))) {
    ++end;
  }
  previous = end;
  const char* partEnd = quoted && *end == '"' ? end + 1 : end;
  ExpandPart(name, static_cast<std::size_t>(end - name), state::programName);
  if (std::strpbrk(state::programName, kPathSeparators) != nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // a name with a folder part: no file of the work folder
    return false;
  }
  char program[kCommandSize];
  ExpandPart(templateText, static_cast<std::size_t>(partEnd - templateText), program);
  state::programLength = std::strlen(program);
  return true;
}

}  // namespace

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
  // The template stays known where it names a file of the work folder.
  if (NamesProgramInWorkFolder(state::command)) {
    std::memcpy(state::commandTemplate, state::command, sizeof state::commandTemplate);
  } else {
    state::commandTemplate[0] = '\0';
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

DWORD LaunchProgram() {
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  // The command inherits the work folder's handle, so that the folder's lock
  // lives as long as the command does, even past the launcher's own end. A
  // file of the work folder is started through that handle: no file
  // elsewhere can take its place.
  if (state::workFolderHandle != nullptr &&
      !SetHandleInformation(state::workFolderHandle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    throw CError(0);
  }
  BOOL started = FALSE;
  if (state::commandTemplate[0] != '\0') {
    // A file of the work folder, the only place it is looked for.
    const char* tried = nullptr;
    SetLastError(ERROR_FILE_NOT_FOUND);
    while (!started && NextProgramInWorkFolder(tried)) {
      started = CreateProcessInFolder(state::workFolderHandle, state::programName, state::command,
                                      static_cast<DWORD>(state::programLength), &process);
      if (!started && GetLastError() != ERROR_FILE_NOT_FOUND) {
        break;
      }
    }
  } else {
    started = CreateProcessA(nullptr, state::command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  }
  if (!started) {
    throw CError(0);
  }
  const ProcessHandles handles(process);
  DWORD exitCode = 0;
  if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_FAILED ||
      !GetExitCodeProcess(process.hProcess, &exitCode)) {
    throw CError(0);  // the command's outcome cannot be told
  }
  return exitCode;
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

DWORD RunCommand() {
  if (state::command[0] == '#') {
    LaunchDocument();
    return 0;  // the document's program is not the launcher's to answer for
  }
  return LaunchProgram();
}

}  // namespace kelvast::launcher

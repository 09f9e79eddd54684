// The entry point of install: own folder, banner, engine refresh, then the
// installer engine started with the own folder as its argument.
#include <cstring>

#include "bootstrap/bootstrap.h"
#include "bootstrap_state.h"

using namespace plat;

namespace kelvast::bootstrap {

char OwnFolder[MAX_PATH] = "";
char TempFolder[MAX_PATH] = "";
HINSTANCE OwnInstance = nullptr;

namespace {

constexpr const char kDefaultTempFolder[] = "C:\\";
constexpr std::size_t kEngineCommandSize = 524;
constexpr std::size_t kMaxDirectory = 255;  // characters of the folder part
// install's exit code when it fails itself (its box has been shown); else it
// ends with the engine's.
constexpr int kFailed = 1;

// The desktop and every window on it are marked to be painted anew, and the
// desktop to erase its background, where the banner lies: invalidated alone,
// it keeps whatever was drawn on it. Each window is then painted by its own
// thread, the desktop by the program that owns it. install does not ask for
// the painting at once (RDW_UPDATENOW, RDW_ERASENOW): Wine then sends the
// erase to the desktop's program from this one, with a device context of this
// program, which it cannot pass to another; the erase is dropped, nothing
// paints the desktop, and the banner stays while the engine runs.
void RepaintScreen() { RedrawWindow(nullptr, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN); }

}  // namespace

namespace test_hooks {
void ResetState() {
  OwnFolder[0] = '\0';
  TempFolder[0] = '\0';
  OwnInstance = nullptr;
  detail::ForgetPendingCopy();
  SetEngineMaker(nullptr);
  ResetStaleAfter();
}
}  // namespace test_hooks

bool GetOwnFolder() {
  OwnFolder[0] = '\0';
  char path[MAX_PATH] = "";
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetModuleFileNameA(OwnInstance, path, sizeof path);
  // A path that did not fit comes back cut: its folder part may then name a
  // parent of the own folder, or no folder at all.
  if (length == 0 || length >= sizeof path || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    return false;
  }
  path[MAX_PATH - 1] = '\0';

  // Drive: the first two characters when the second is ":".
  std::size_t driveLength = (path[0] != '\0' && path[1] == ':') ? 2 : 0;
  // Folder: after the drive, up to and including the last separator.
  const char* rest = path + driveLength;
  std::size_t directoryLength = 0;
  for (std::size_t i = 0; rest[i] != '\0'; ++i) {
    if (plat::IsPathSeparator(rest[i])) {
      directoryLength = i + 1;
    }
  }
  // A folder part longer than a folder may be is not cut to fit, since the
  // cut would name another folder; without any folder part, the files beside
  // install would be looked for in whatever the current folder is.
  if (directoryLength > kMaxDirectory || driveLength + directoryLength == 0) {
    return false;
  }
  std::memcpy(OwnFolder, path, driveLength + directoryLength);
  OwnFolder[driveLength + directoryLength] = '\0';
  return true;
}

void GetTempFolder() {
  const char* value = crt::getenv("TEMP");
  const std::size_t length = value != nullptr ? std::strlen(value) : 0;
  const bool endsInSeparator = length > 0 && value[length - 1] == '\\';
  const std::size_t needed = length + (endsInSeparator ? 0 : 1);
  // Unset, empty, or too long for a folder path with its separator: the root.
  if (length == 0 || needed > MAX_PATH - 1) {
    detail::CopyString(TempFolder, sizeof TempFolder, kDefaultTempFolder);
    return;
  }
  std::memcpy(TempFolder, value, length);
  if (!endsInSeparator) {
    TempFolder[length] = '\\';
  }
  TempFolder[needed] = '\0';
}

void DeleteEngineCopy() {
  // Only the temporary file that this run expanded the engine into, and that
  // has not replaced the engine copy, is removed. The engine copy itself is
  // never deleted: a refresh that fails leaves it as it was. Any other file
  // stays, including one named Quorvant.exe in the temporary folder, which
  // install never writes.
  const char* pending = detail::PendingCopy();
  if (pending[0] != '\0') {
    DeleteFileA(pending);
    detail::ForgetPendingCopy();
  }
}

namespace {

// Everything of one run but its end; returns install's exit code.
int Run(HINSTANCE instance) {
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  OwnInstance = instance;
  GetTempFolder();
  if (!GetOwnFolder()) {
    // Without a folder that install can trust, nothing beside it can be
    // found, its message file included: the box has the built-in text, and
    // nothing is read, written or started.
    ShowInstallError("ReadErr", nullptr);
    return kFailed;
  }
  DrawStartBanner();

  if (!RefreshEngine()) {
    DeleteEngineCopy();
    RepaintScreen();
    return kFailed;
  }
  RepaintScreen();
  // A request to end install that came during the refresh starts nothing.
  if (TerminationRequested()) {
    return kFailed;
  }

  char command[kEngineCommandSize] = "";
  detail::CopyString(command, sizeof command, detail::kEngineName);
  std::size_t used = std::strlen(command);
  detail::CopyString(command + used, sizeof command - used, " ");
  used = std::strlen(command);
  detail::CopyString(command + used, sizeof command - used, OwnFolder);

  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program is named outright: the copy that the refresh keeps, not
  // whatever the search for the command line's first word would find first
  // (install's own folder, the current folder, the system folders). It
  // inherits what install inherited to pass on: the launcher's hold on the
  // work folder, which so lasts while the engine reads its files there, even
  // when the launcher and install are ended outright.
  char copyPath[MAX_PATH];
  EngineCopyPath(copyPath);
  if (!CreateProcessA(copyPath, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    ShowInstallError("RunErr", nullptr);
    DeleteEngineCopy();
    return kFailed;
  }
  // Requests to end install that come meanwhile are passed on to the engine,
  // and the wait goes on until the engine has ended.
  WaitForSingleObject(process.hProcess, INFINITE);
  // The engine's outcome is install's: whoever waits for install learns it.
  DWORD engineExit = 0;
  const bool known = GetExitCodeProcess(process.hProcess, &engineExit) != FALSE;
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (!known || engineExit > plat::LargestExitCode()) {
    return kFailed;  // an outcome that cannot be told is no success
  }
  return static_cast<int>(engineExit);
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*showCommand*/) {
  // A request to end install (an interrupt, a request to terminate, a
  // hang-up) must not end it while the engine it started still runs from the
  // folder that install's own caller removes once install has ended: the
  // request is held, passed on to the engine, and install ends by it only
  // after the engine has ended and install has cleaned up.
  HoldTerminationRequests();
  const int exitCode = Run(instance);
  EndIfTerminationRequested();
  return exitCode;
}

}  // namespace kelvast::bootstrap

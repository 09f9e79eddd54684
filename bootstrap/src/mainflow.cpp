// The entry point of install: own folder, banner, engine refresh, then the
// installer engine started with the own folder as its argument.
#include <cstring>

#include "bootstrap/bootstrap.h"
#include "bootstrap_state.h"

using namespace plat;

char OwnFolder[MAX_PATH] = "";
char TempFolder[MAX_PATH] = "";
HINSTANCE OwnInstance = nullptr;

namespace {

constexpr const char kEngineName[] = "Quorvant.exe";
constexpr const char kDefaultTempFolder[] = "C:\\";
constexpr std::size_t kEngineCommandSize = 524;
constexpr std::size_t kMaxDirectory = 255;  // characters of the folder part

void RepaintScreen() { RedrawWindow(nullptr, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN); }

}  // namespace

namespace bootstrap_testing {
void ResetState() {
  OwnFolder[0] = '\0';
  TempFolder[0] = '\0';
  OwnInstance = nullptr;
  bootstrap_detail::ForgetPendingCopy();
  SetEngineMaker(nullptr);
}
}  // namespace bootstrap_testing

void GetOwnFolder() {
  char path[MAX_PATH] = "";
  GetModuleFileNameA(OwnInstance, path, sizeof path);
  path[MAX_PATH - 1] = '\0';

  // Drive: the first two characters when the second is ":".
  std::size_t driveLength = (path[0] != '\0' && path[1] == ':') ? 2 : 0;
  // Folder: after the drive, up to and including the last separator.
  const char* rest = path + driveLength;
  std::size_t directoryLength = 0;
  for (std::size_t i = 0; rest[i] != '\0'; ++i) {
    if (rest[i] == '\\' || rest[i] == '/') {
      directoryLength = i + 1;
    }
  }
  if (directoryLength > kMaxDirectory) {
    directoryLength = kMaxDirectory;
  }
  std::memcpy(OwnFolder, path, driveLength + directoryLength);
  OwnFolder[driveLength + directoryLength] = '\0';
}

void GetTempFolder() {
  const char* value = crt::getenv("TEMP");
  const std::size_t length = value != nullptr ? std::strlen(value) : 0;
  const bool endsInSeparator = length > 0 && value[length - 1] == '\\';
  const std::size_t needed = length + (endsInSeparator ? 0 : 1);
  // Unset, empty, or too long for a folder path with its separator: the root.
  if (length == 0 || needed > MAX_PATH - 1) {
    bootstrap_detail::CopyString(TempFolder, sizeof TempFolder, kDefaultTempFolder);
    return;
  }
  std::memcpy(TempFolder, value, length);
  if (!endsInSeparator) {
    TempFolder[length] = '\\';
  }
  TempFolder[needed] = '\0';
}

void DeleteEngineCopy() {
  // Only a copy that this run began to write and did not finish stamping is
  // removed: left behind, it would be newer than the compressed engine file
  // and taken as up to date by every later run. Any other file stays,
  // including one of this name in the temporary folder, which install never
  // writes.
  const char* pending = bootstrap_detail::PendingCopy();
  if (pending[0] != '\0') {
    DeleteFileA(pending);
    bootstrap_detail::ForgetPendingCopy();
  }
}

int WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
            int /*showCommand*/) {
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  OwnInstance = instance;
  GetTempFolder();
  GetOwnFolder();
  DrawStartBanner();

  if (!RefreshEngine()) {
    DeleteEngineCopy();
    RepaintScreen();
    return 0;
  }
  RepaintScreen();

  char command[kEngineCommandSize] = "";
  bootstrap_detail::CopyString(command, sizeof command, kEngineName);
  std::size_t used = std::strlen(command);
  bootstrap_detail::CopyString(command + used, sizeof command - used, " ");
  used = std::strlen(command);
  bootstrap_detail::CopyString(command + used, sizeof command - used, OwnFolder);

  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    ShowInstallError("RunErr", nullptr);
    DeleteEngineCopy();
    return 0;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return 0;
}

/*
 * Defines the launcher's process-wide state and the accessors that expose it, and clears it all
 * for a new run. ResetLauncherState resets the payload reader, zeroes every buffer, releases both
 * folder handles and closes any progress window, leaving empty strings and null handles behind.
 */
#include "state.h"

#include <cstring>

namespace kelvast::launcher {

namespace state {
char command[kCommandSize];
char workFolder[kPathSize];
char commandTemplate[kCommandSize];
char programName[kCommandSize];
std::size_t programLength = 0;
plat::HANDLE workFolderHandle = nullptr;
plat::HANDLE baseFolderHandle = nullptr;
char workFolderName[kPathSize];
plat::HWND progressWindow = nullptr;
char messageText[kMessageSize];
}  // namespace state

namespace {
// Setting the handle to null after closing makes a repeated release do nothing instead of closing
// twice.
void CloseFolder(plat::HANDLE& handle) {
  if (handle != nullptr) {
    plat::CloseHandle(handle);
    handle = nullptr;
  }
}
}  // namespace

// The work folder's lock goes first, then the base.
void state::ReleaseWorkFolder() {
  CloseFolder(state::workFolderHandle);
  CloseFolder(state::baseFolderHandle);
}

char* CommandBuffer() { return state::command; }
const char* WorkFolderPath() { return state::workFolder; }
// Only the work folder handle counts: CreateWorkFolder opens the base handle first and can raise
// before any work folder is held.
bool OwnsWorkFolder() { return state::workFolderHandle != nullptr; }
plat::HWND ProgressWindow() { return state::progressWindow; }
const char* MessageText() { return state::messageText; }

void ResetLauncherState() {
  state::ResetPayloadReader();
  std::memset(state::command, 0, sizeof state::command);
  std::memset(state::workFolder, 0, sizeof state::workFolder);
  std::memset(state::commandTemplate, 0, sizeof state::commandTemplate);
  std::memset(state::programName, 0, sizeof state::programName);
  state::programLength = 0;
  std::memset(state::messageText, 0, sizeof state::messageText);
  // This closes the handles, releasing the lock, but removes nothing from the work folder.
  state::ReleaseWorkFolder();
  std::memset(state::workFolderName, 0, sizeof state::workFolderName);
  CloseProgressWindow();
}

}  // namespace kelvast::launcher

#include "state.h"

#include <cstring>

namespace kelvast::launcher {

namespace state {
char command[kCommandSize];
char workFolder[kPathSize];
bool ownsWorkFolder = false;
plat::HWND progressWindow = nullptr;
char messageText[kMessageSize];
}  // namespace state

char* CommandBuffer() { return state::command; }
const char* WorkFolderPath() { return state::workFolder; }
bool OwnsWorkFolder() { return state::ownsWorkFolder; }
plat::HWND ProgressWindow() { return state::progressWindow; }
const char* MessageText() { return state::messageText; }

void ResetLauncherState() {
  state::ResetPayloadReader();
  std::memset(state::command, 0, sizeof state::command);
  std::memset(state::workFolder, 0, sizeof state::workFolder);
  std::memset(state::messageText, 0, sizeof state::messageText);
  state::ownsWorkFolder = false;
  CloseProgressWindow();
}

}  // namespace kelvast::launcher

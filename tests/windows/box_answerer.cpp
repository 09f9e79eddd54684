// The system's message box is a dialog of class "#32770" whose text is the
// static control 0xFFFF; answering it is the OK button's command.
#include "box_answerer.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>

namespace windows_test {
namespace {

constexpr int kBoxTextControl = 0xFFFF;

// The visible dialogs of this process.
BOOL CALLBACK CollectDialog(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char className[16] = "";
  if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
      GetClassNameA(window, className, sizeof className) > 0 && std::strcmp(className, "#32770") == 0) {
    reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
  }
  return TRUE;
}

}  // namespace

BoxAnswerer::BoxAnswerer() : thread_([this] { Watch(); }) {}

BoxAnswerer::~BoxAnswerer() {
  stop_ = true;
  thread_.join();
}

std::vector<AnsweredBox> BoxAnswerer::Boxes() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

void BoxAnswerer::Watch() {
  while (!stop_) {
    std::vector<HWND> dialogs;
    EnumWindows(&CollectDialog, reinterpret_cast<LPARAM>(&dialogs));
    for (HWND dialog : dialogs) {
      char caption[256] = "";
      char text[1024] = "";
      GetWindowTextA(dialog, caption, sizeof caption);
      GetDlgItemTextA(dialog, kBoxTextControl, text, sizeof text);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        boxes_.push_back({caption, text});
      }
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
      // The same box is not counted twice while it closes (with no window
      // manager on the screen, Wine gives it two seconds to go).
      for (int wait = 0; wait < 1000 && IsWindow(dialog); ++wait) Sleep(10);
    }
    Sleep(20);
  }
}

}  // namespace windows_test

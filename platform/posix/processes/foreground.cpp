// The window in front and whether a window still exists, as the document
// launch asks them. The presentation tells both when it knows the screen's
// windows (x11/presenter.cpp). Otherwise the opener's process stands for
// the window that opens the document: it is in front from its launch until
// IsWindow has seen it end, and IsWindow is true for it while it runs;
// before and after that the desktop window is in front.
#include "posix/processes/processes.h"

namespace plat {

using process::Processes;

HWND GetForegroundWindow() {
  if (const auto hook = detail::ForegroundHook()) return hook();
  if (const auto shown = detail::CurrentPresenter().ForegroundWindow()) return *shown;
  auto& state = Processes();
  if (!state.openers.empty() && !state.openers.back()->gone) return &state.openers.back()->window;
  return &state.desktop;
}

BOOL IsWindow(HWND window) {
  if (const auto hook = detail::IsWindowHook()) return hook(window);
  if (window == nullptr) return FALSE;
  if (const auto exists = detail::CurrentPresenter().WindowExists(window)) {
    return *exists ? TRUE : FALSE;
  }
  auto& state = Processes();
  if (window == &state.desktop) return TRUE;
  for (auto& opener : state.openers) {
    if (window != &opener->window) continue;
    if (!opener->gone && opener->child->Ended(false)) opener->gone = true;
    return opener->gone ? FALSE : TRUE;
  }
  return detail::IsLiveDialogWindow(window) ? TRUE : FALSE;
}

}  // namespace plat

// Windows of the layer: dialogs made from templates and their controls
// (ui.cpp), the desktop and the document opener's window (process.cpp).
#pragma once

#include <string>
#include <vector>

#include "internal.h"

namespace plat {

struct WindowObject {
  enum class Kind { Desktop, Opener, Dialog, Control };
  explicit WindowObject(Kind k) : kind(k) {}

  Kind kind;
  std::string label;       // how events name it: template id or control id
  int id = 0;              // a control's identifier
  std::string className;   // a control's class
  WindowObject* parent = nullptr;
  std::vector<WindowObject*> children;
  DLGPROC procedure = nullptr;
  bool visible = false;
  bool clipOpen = false;   // animation control: a clip is loaded
  int position = 0;        // progress bar: 0 to 100
};

namespace detail {
// True while `window` is a dialog or a control that has not been destroyed.
// Never dereferences a pointer that is not a live window.
bool IsLiveDialogWindow(HWND window);
}  // namespace detail

}  // namespace plat

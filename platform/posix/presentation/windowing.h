// Windows of the layer: dialogs made from templates and their controls
// (ui.cpp), the desktop and the document opener's window (processes.h; an
// opener's window is made by the document launch, document_launch.cpp), and
// windows of other programs that the presentation names (x11/presenter.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/internal.h"

namespace plat {

struct WindowObject {
  enum class Kind { Desktop, Opener, Dialog, Control, Foreign };
  // The classes of control the layer draws and answers; every other class is
  // a plain control. Told once, when the dialog is made, from the class name
  // in any letter case, so that every service and presentation agrees.
  enum class ControlClass { Other, Animation, ProgressBar };
  explicit WindowObject(Kind k) : kind(k) {}

  Kind kind;
  std::string label;                                // how events name a dialog: its template's name or id
  int id = 0;                                       // a control's identifier
  ControlClass controlClass = ControlClass::Other;  // a control's class
  WindowObject* parent = nullptr;
  std::vector<WindowObject*> children;
  DLGPROC procedure = nullptr;
  bool visible = false;
  const DialogTemplate* layout = nullptr;  // a dialog's template
  const DialogControl* item = nullptr;     // a control's entry in it
  bool clipOpen = false;                   // animation control: a clip is loaded
  const Resource* clip = nullptr;          // ... from this resource (null: from a file)
  bool playing = false;                    // ... and plays
  int playFrom = 0, playTo = 0xFFFF, playRepeat = -1;
  int position = 0;           // progress bar: 0 to 100
  void* shown = nullptr;      // what the presentation keeps for a dialog
  std::uintptr_t native = 0;  // a foreign window: the presentation's id of it
};

namespace detail {
// True while `window` is a dialog or a control that has not been destroyed.
// Never dereferences a pointer that is not a live window.
bool IsLiveDialogWindow(HWND window);
}  // namespace detail

}  // namespace plat

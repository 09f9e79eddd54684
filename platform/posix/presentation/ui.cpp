// Message boxes, cursors, and modeless dialogs made from "DIALOG" resources,
// with the animation and progress bar controls. Windows are objects of the
// layer; the presentation (present.cpp) shows them, and each call is recorded.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/internal.h"
#include "posix/core/ascii.h"
#include "posix/core/state.h"
#include "posix/presentation/windowing.h"

namespace plat {

// A cursor handle points at one of these. The id is the number given to LoadCursorA, and
// CursorName and the presenter's CursorChanged read it back.
struct CursorObject {
  explicit CursorObject(WORD cursorId) : id(cursorId) {}
  WORD id;
};

// The process-wide record of windows and cursors. The keys of `windows` are the same raw pointers
// handed out as HWND, and the map owns the objects, so a handle is live exactly while its key is
// present. `cursors` keeps one object per id, and `current` is whatever SetCursor last set.
struct UiState {
  std::map<WindowObject*, std::unique_ptr<WindowObject>> windows;
  std::map<WORD, std::unique_ptr<CursorObject>> cursors;
  HCURSOR current = nullptr;
};

// One instance per process through ProcessWide; every function below reaches the state only
// through it.
UiState& Ui() { return detail::ProcessWide<UiState>(); }

namespace {

// Tested against a dialog template's style and each control entry's style to decide whether that
// window starts visible.
constexpr DWORD kVisibleStyle = 0x10000000;  // WS_VISIBLE

// Finds the handle as a map key instead of dereferencing it, so a stale or foreign pointer yields
// null. A null handle gives null without a lookup.
WindowObject* Live(HWND window) {
  if (window == nullptr) return nullptr;
  auto& windows = Ui().windows;
  const auto found = windows.find(window);
  return found == windows.end() ? nullptr : found->second.get();
}

// How events name a window: a dialog by its template, a control by its id.
[[maybe_unused]] std::string Label(const WindowObject* window) {
  return window->kind == WindowObject::Kind::Control ? std::to_string(window->id) : window->label;
}

// Like Live, but a handle that is not live also sets ERROR_INVALID_WINDOW_HANDLE, so every public
// call taking a window reports a dead handle the same way; on success the last error is left as it
// was.
WindowObject* LiveOrFail(HWND window) {
  WindowObject* live = Live(window);
  if (live == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return live;
}

// A null class name and any unknown name become Other, which SendMessageA answers with 0. The
// comparison ignores case, so "SYSANIMATE32" is an animation control.
WindowObject::ControlClass ClassOf(const char* className) {
  using ControlClass = WindowObject::ControlClass;
  if (className == nullptr) return ControlClass::Other;
  if (detail::SameIgnoringCase(className, "SysAnimate32")) return ControlClass::Animation;
  if (detail::SameIgnoringCase(className, "msctls_progress32")) return ControlClass::ProgressBar;
  return ControlClass::Other;
}

// An integer resource such as MAKEINTRESOURCE(101) is labelled "101"; a string name is used as it
// stands.
std::string ResourceLabel(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return std::to_string(reinterpret_cast<std::uintptr_t>(name));
  return name;
}

// How events name a cursor.
[[maybe_unused]] std::string CursorName(HCURSOR cursor) {
  // A null cursor is named "0", the two standard cursors by name, and any other by its number.
  if (cursor == nullptr) return "0";
  switch (cursor->id) {
    case IDC_WAIT_ID:
      return "IDC_WAIT";
    case IDC_ARROW_ID:
      return "IDC_ARROW";
    default:
      return std::to_string(cursor->id);
  }
}

// The three messages the controls answer are named; any other is shown in hexadecimal through
// detail::Hex.
[[maybe_unused]] std::string MessageName(UINT message) {
  switch (message) {
    case ACM_OPENA:
      return "ACM_OPENA";
    case ACM_PLAY:
      return "ACM_PLAY";
    case PBM_SETPOS:
      return "PBM_SETPOS";
    default:
      return detail::Hex(message);
  }
}

// Message parameters are 32 bits wide on the platform.
std::int32_t Signed32(std::uintptr_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// How events show a message's lParam: ACM_PLAY's two frame numbers in
// hexadecimal, every other as a signed number.
[[maybe_unused]] std::string LParamText(UINT message, LPARAM lParam) {
  if (message == ACM_PLAY) return detail::Hex(static_cast<std::uint32_t>(lParam));
  // Only the low 32 bits count, read as signed, so an lParam of 0xFFFFFFFF shows as "-1".
  return std::to_string(Signed32(static_cast<std::uintptr_t>(lParam)));
}

// Tears down a window and its whole subtree. The presenter hears of a dialog first, while the
// object is still intact, so it can clear what it shows for it.
void Destroy(WindowObject* window) {
  auto& ui = Ui();
  if (window->kind == WindowObject::Kind::Dialog) detail::CurrentPresenter().WindowDestroyed(window);
  // The children are moved out first, so that erasing entries from a parent's list never touches
  // the vector being iterated.
  const std::vector<WindowObject*> children = std::move(window->children);
  window->children.clear();
  for (WindowObject* child : children) {
    // With its parent link cut, the child skips the sibling erase below, because its parent's list
    // has already been taken.
    child->parent = nullptr;
    Destroy(child);
  }
  if (window->parent != nullptr) {
    auto& siblings = window->parent->children;
    std::erase(siblings, window);
  }
  // Erasing the entry frees the object through its owning unique_ptr; `window` must not be used
  // after this line.
  ui.windows.erase(window);
}

// ACM_OPENA first stops playback and drops the clip, so a failed open leaves the control stopped
// with nothing loaded.
LRESULT AnimationMessage(WindowObject* control, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == ACM_OPENA) {
    const auto name = reinterpret_cast<LPCSTR>(lParam);
    control->playing = false;
    control->clip = nullptr;
    if (lParam == 0) {  // closes the clip
      control->clipOpen = false;
      detail::CurrentPresenter().WindowChanged(control);
      return TRUE;
    }
    // The name is looked up as an "AVI" resource. A string that names no resource is then tried as
    // a file: the clip is open when the path exists, `clip` stays null, and the presenter is not
    // told.
    const Resource* clip = FindResourceEntry("AVI", name);
    if (clip == nullptr && !IS_INTRESOURCE(name)) {
      // A file name instead of a resource.
      control->clipOpen = detail::ToHostPath(name, detail::PathUse::Existing).has_value();
      return control->clipOpen ? TRUE : FALSE;
    }
    // An integer id that names no resource fails with ERROR_RESOURCE_NAME_NOT_FOUND. The presenter
    // is told whether the open succeeded or failed.
    control->clipOpen = clip != nullptr;
    control->clip = clip;
    if (!control->clipOpen) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    detail::CurrentPresenter().WindowChanged(control);
    return control->clipOpen ? TRUE : FALSE;
  }
  if (message == ACM_PLAY) {
    // Playing with no open clip returns FALSE and changes nothing.
    if (!control->clipOpen) return FALSE;
    // wParam: how often (-1: without end); lParam: first frame, last frame.
    control->playing = true;
    control->playRepeat = Signed32(wParam);
    // For example, an lParam of 0x000A0002 plays from frame 2 to frame 10; a wParam of -1 stays -1
    // through Signed32.
    control->playFrom = static_cast<int>(lParam & 0xFFFF);
    control->playTo = static_cast<int>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFF);
    detail::CurrentPresenter().WindowChanged(control);
    return TRUE;
  }
  // Any other message is answered with 0 and leaves the control as it was.
  return 0;
}

// Only PBM_SETPOS is handled. The position is clamped to 0..100, so 150 becomes 100 and a wParam
// of -5 becomes 0, and the stored position from before the call is returned. The presenter is told
// even when the value is unchanged, and the terminal presenter advances its spinner on each such
// call.
LRESULT ProgressMessage(WindowObject* control, UINT message, WPARAM wParam) {
  if (message != PBM_SETPOS) return 0;
  const int previous = control->position;
  std::int32_t position = Signed32(wParam);
  if (position < 0) position = 0;
  if (position > 100) position = 100;
  control->position = position;
  detail::CurrentPresenter().WindowChanged(control);
  return previous;
}

}  // namespace

bool detail::IsLiveDialogWindow(HWND window) { return Live(window) != nullptr; }

// An armed fault returns 0 before anything is recorded. A null caption becomes "Error" and null
// text becomes an empty string; `type` is passed on to the presenter unchanged.
int MessageBoxA(HWND /*owner*/, LPCSTR text, LPCSTR caption, UINT type) {
  if (detail::FaultArmed("MessageBoxA")) return 0;
  const std::string title = caption != nullptr ? caption : "Error";
  const std::string body = text != nullptr ? text : "";
  KELVAST_RECORD("MessageBoxA|" + title + "|" + body + "|" + std::to_string(type));
  return detail::CurrentPresenter().MessageBox(title, body, type);
}

// The module is ignored. Only integer ids are accepted; a string name or null fails with
// ERROR_RESOURCE_NAME_NOT_FOUND.
HCURSOR LoadCursorA(HINSTANCE /*module*/, LPCSTR name) {
  if (detail::FaultArmed("LoadCursorA")) return nullptr;
  if (name == nullptr || !IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  // operator[] makes an empty slot on first use, which the next line fills. Later loads of the
  // same id therefore return the same handle.
  auto& slot = Ui().cursors[id];
  if (!slot) slot = std::make_unique<CursorObject>(id);
  return slot.get();
}

// Returns the previously set cursor, which is null on the first call. The presenter is told only
// of a non-null cursor; setting null just clears `current`.
HCURSOR SetCursor(HCURSOR cursor) {
  KELVAST_RECORD("SetCursor|" + CursorName(cursor));
  const HCURSOR previous = Ui().current;
  Ui().current = cursor;
  if (cursor != nullptr) detail::CurrentPresenter().CursorChanged(cursor->id);
  return previous;
}

void InitCommonControls() { KELVAST_RECORD("InitCommonControls"); }

// The dialog is registered and still invisible while WM_INITDIALOG runs. The procedure can
// therefore find its controls and send them messages, but the terminal presenter ignores control
// changes under a dialog that is not visible.
HWND CreateDialogParamA(HINSTANCE /*module*/, LPCSTR templateName, HWND /*owner*/, DLGPROC procedure,
                        LPARAM initParam) {
  const std::string label = templateName != nullptr ? ResourceLabel(templateName) : "0";
  if (const auto fault = detail::CheckFault("CreateDialogParamA")) {
    KELVAST_RECORD("CreateDialogParamA|" + label + "|failed");
    SetLastError(fault->code);
    return nullptr;
  }
  // A resource with no data counts as not found, exactly like a missing one.
  const Resource* resource = templateName != nullptr ? FindResourceEntry("DIALOG", templateName) : nullptr;
  if (resource == nullptr || resource->data == nullptr) {
    KELVAST_RECORD("CreateDialogParamA|" + label + "|failed");
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto* layout = static_cast<const DialogTemplate*>(resource->data);
  auto& windows = Ui().windows;
  auto dialog = std::make_unique<WindowObject>(WindowObject::Kind::Dialog);
  WindowObject* window = dialog.get();
  window->label = label;
  window->procedure = procedure;
  window->layout = layout;
  windows.emplace(window, std::move(dialog));
  // A null control array gives a dialog with no controls, whatever controlCount says.
  for (WORD i = 0; i < layout->controlCount && layout->controls != nullptr; ++i) {
    const DialogControl& item = layout->controls[i];
    auto control = std::make_unique<WindowObject>(WindowObject::Kind::Control);
    control->id = item.id;
    control->controlClass = ClassOf(item.className);
    // The control keeps a pointer into the template's data, not a copy of it.
    control->item = &item;
    control->parent = window;
    control->visible = (item.style & kVisibleStyle) != 0;
    window->children.push_back(control.get());
    windows.emplace(control.get(), std::move(control));
  }
  KELVAST_RECORD("CreateDialogParamA|" + label);
  detail::CurrentPresenter().WindowCreated(window);
  if (procedure != nullptr) {
    // The first control's handle goes in as wParam, or 0 when there are no controls.
    const WPARAM focus = window->children.empty() ? 0 : reinterpret_cast<WPARAM>(window->children.front());
    procedure(window, WM_INITDIALOG, focus, initParam);
    // The procedure may have destroyed its own window.
    if (Live(window) == nullptr) return nullptr;
  }
  // Visibility comes from the template after the procedure has run, so it overrides any ShowWindow
  // call made during WM_INITDIALOG. A hidden dialog is not announced until ShowWindow.
  window->visible = (layout->style & kVisibleStyle) != 0;
  if (window->visible) detail::CurrentPresenter().WindowChanged(window);
  return window;
}

// Any command other than SW_HIDE shows the window. The return value is the old visibility, and the
// presenter is told even when nothing changes.
BOOL ShowWindow(HWND window, int showCommand) {
  WindowObject* live = LiveOrFail(window);
  if (live == nullptr) return FALSE;
  KELVAST_RECORD("ShowWindow|" + Label(live) + "|" + std::to_string(showCommand));
  const bool wasVisible = live->visible;
  live->visible = showCommand != SW_HIDE;
  detail::CurrentPresenter().WindowChanged(live);
  return wasVisible ? TRUE : FALSE;
}

// Only direct children are searched, and the first match wins when ids repeat. A control's handle
// finds nothing, because controls have no children.
HWND GetDlgItem(HWND dialog, int id) {
  WindowObject* live = LiveOrFail(dialog);
  if (live == nullptr) return nullptr;
  for (WindowObject* child : live->children) {
    if (child->id == id) return child;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

// The call is recorded before it is handled. A dialog passes the message to its own procedure,
// with itself as the handle, or answers 0 when it has none; a control is dispatched by the class
// fixed when it was made.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowObject* live = LiveOrFail(window);
  if (live == nullptr) return 0;
  KELVAST_RECORD("SendMessageA|" + Label(live) + "|" + MessageName(message) + "|" + std::to_string(Signed32(wParam)) +
                 "|" + LParamText(message, lParam));
  if (live->kind == WindowObject::Kind::Dialog) {
    return live->procedure != nullptr ? live->procedure(live, message, wParam, lParam) : 0;
  }
  switch (live->controlClass) {
    case WindowObject::ControlClass::Animation:
      return AnimationMessage(live, message, wParam, lParam);
    case WindowObject::ControlClass::ProgressBar:
      return ProgressMessage(live, message, wParam);
    default:
      return 0;
  }
}

BOOL UpdateWindow(HWND window) {
  WindowObject* live = LiveOrFail(window);
  if (live == nullptr) return FALSE;
  KELVAST_RECORD("UpdateWindow|" + Label(live));
  // Nothing changes here; the window is only announced to the presenter again.
  detail::CurrentPresenter().WindowChanged(live);
  return TRUE;
}

BOOL DestroyWindow(HWND window) {
  WindowObject* live = LiveOrFail(window);
  if (live == nullptr) return FALSE;
  KELVAST_RECORD("DestroyWindow|" + Label(live));
  // The whole subtree goes, so a second DestroyWindow on the same handle fails with
  // ERROR_INVALID_WINDOW_HANDLE.
  Destroy(live);
  return TRUE;
}

// The whole screen (no window) repaints what lies on it: whatever a screen
// device context painted there goes.
BOOL RedrawWindow(HWND window, const RECT* update, HRGN /*region*/, UINT flags) {
  KELVAST_RECORD("RedrawWindow|" + detail::Hex(flags));
  // Only the whole screen with RDW_INVALIDATE reaches the presenter; the terminal presenter then
  // forgets its rectangles. A window handle or other flags are only recorded, and the call always
  // returns TRUE.
  if (window == nullptr && (flags & RDW_INVALIDATE) != 0) {
    detail::CurrentPresenter().RepaintScreen(update);
  }
  return TRUE;
}

}  // namespace plat

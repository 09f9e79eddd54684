// Message boxes, cursors, dialogs from the program's resources and their
// controls, and screen drawing: the system's own services.
#include <string>

#include "win32/core/windows_api.h"

namespace plat {
namespace {

::HWND Native(HWND window) { return reinterpret_cast<::HWND>(window); }
// A cast only: the pointer value passes unchanged between the system's handle type and the
// layer's.
HWND Ours(::HWND window) { return reinterpret_cast<HWND>(window); }
::HDC Native(HDC dc) { return reinterpret_cast<::HDC>(dc); }

// The dialog procedure of the layer's callers, called from the system's: the
// two differ in their calling convention on 32-bit Windows. Until the
// dialog's WM_INITDIALOG hands it over, the caller's procedure sits in the
// creation record; from then on in the dialog's own slot (DWLP_USER).
struct DialogStart {
  // The caller's procedure, in the layer's calling convention, which the system cannot call
  // directly.
  DLGPROC procedure;
  // What the caller's procedure gets as lParam of WM_INITDIALOG, in place of the address of this
  // record.
  LPARAM initParam;
};

::INT_PTR CALLBACK DialogTrampoline(::HWND dialog, ::UINT message, ::WPARAM wParam, ::LPARAM lParam) {
  // The system hands CreateDialogParamA's last argument, the DialogStart address, over as
  // WM_INITDIALOG's lParam; this is the only message on which lParam is read as that record.
  if (message == WM_INITDIALOG) {
    const auto* start = reinterpret_cast<const DialogStart*>(lParam);
    ::SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<::LONG_PTR>(start->procedure));
    // Swapping in initParam gives the caller back the value it passed to CreateDialogParamA.
    return start->procedure(Ours(dialog), message, wParam, start->initParam);
  }
  // Messages that arrive before WM_INITDIALOG find the DWLP_USER slot still empty, and they are
  // answered FALSE without reaching the caller.
  const auto procedure = reinterpret_cast<DLGPROC>(::GetWindowLongPtrA(dialog, DWLP_USER));
  return procedure != nullptr ? procedure(Ours(dialog), message, wParam, lParam) : FALSE;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // The box is recorded before the fault check, so a faulted box still shows in the record as
  // "MessageBoxA|caption|text|type".
  KELVAST_RECORD(std::string("MessageBoxA|") + (caption != nullptr ? caption : "") + "|" +
                 (text != nullptr ? text : "") + "|" + std::to_string(type));
  if (detail::FaultArmed("MessageBoxA")) return 0;
  return ::MessageBoxA(Native(owner), text, caption, type);
}

HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name) {
  if (detail::FaultArmed("LoadCursorA")) return nullptr;
  return reinterpret_cast<HCURSOR>(::LoadCursorA(reinterpret_cast<::HINSTANCE>(module), name));
}

HCURSOR SetCursor(HCURSOR cursor) {
  return reinterpret_cast<HCURSOR>(::SetCursor(reinterpret_cast<::HCURSOR>(cursor)));
}

void InitCommonControls() {
  KELVAST_RECORD("InitCommonControls");
  ::InitCommonControls();
}

HWND CreateDialogParamA(HINSTANCE module, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam) {
  if (detail::FaultArmed("CreateDialogParamA")) return nullptr;
  // The record lives only in this stack frame; this works because the system sends WM_INITDIALOG
  // before CreateDialogParamA returns, and the trampoline copies the procedure out at that point.
  DialogStart start{procedure, initParam};
  // A null procedure installs no trampoline, so the dialog runs with no procedure at all.
  return Ours(::CreateDialogParamA(reinterpret_cast<::HINSTANCE>(module), templateName, Native(owner),
                                   procedure != nullptr ? &DialogTrampoline : nullptr,
                                   reinterpret_cast<::LPARAM>(&start)));
}

BOOL ShowWindow(HWND window, int showCommand) { return ::ShowWindow(Native(window), showCommand); }
HWND GetDlgItem(HWND dialog, int id) { return Ours(::GetDlgItem(Native(dialog), id)); }
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageA(Native(window), message, wParam, lParam);
}
BOOL UpdateWindow(HWND window) { return ::UpdateWindow(Native(window)); }
BOOL DestroyWindow(HWND window) { return ::DestroyWindow(Native(window)); }
BOOL IsWindow(HWND window) {
  // When a test hook is set it answers alone, and the system is not asked.
  if (const auto hook = detail::IsWindowHook()) return hook(window);
  return ::IsWindow(Native(window));
}
HWND GetForegroundWindow() {
  if (const auto hook = detail::ForegroundHook()) return hook();
  return Ours(::GetForegroundWindow());
}

BOOL RedrawWindow(HWND window, const RECT* update, HRGN region, UINT flags) {
  // Only the flags are recorded, in hex, so window, rectangle and region leave no trace in the
  // record.
  KELVAST_RECORD("RedrawWindow|" + detail::Hex(flags));
  // The caller's rectangle is passed on by reinterpreting the pointer, which relies on the two
  // layouts being the same size.
  static_assert(sizeof(RECT) == sizeof(::RECT));
  return ::RedrawWindow(Native(window), reinterpret_cast<const ::RECT*>(update), reinterpret_cast<::HRGN>(region),
                        flags);
}

// ---------------------------------------------------------------- screen drawing

HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void* initData) {
  // On a fault no device context exists, so callers that check for null draw nothing.
  if (detail::FaultArmed("CreateDCA")) return nullptr;
  return reinterpret_cast<HDC>(::CreateDCA(driver, device, output, static_cast<const ::DEVMODEA*>(initData)));
}

BOOL DeleteDC(HDC dc) { return ::DeleteDC(Native(dc)); }

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size) {
  static_assert(sizeof(SIZE) == sizeof(::SIZE));
  // The override applies only when there is somewhere to write it; with a null size the call still
  // goes to the system.
  if (const auto extent = detail::TextExtentOverride(); extent && size != nullptr) {
    *size = *extent;
    return TRUE;
  }
  return ::GetTextExtentPoint32A(Native(dc), text, length, reinterpret_cast<::SIZE*>(size));
}

int GetSystemMetrics(int index) {
  // The override replaces only the screen width and height; every other index, and both of these
  // when no override is set, still reach the system.
  if (const auto screen = detail::ScreenOverride()) {
    if (index == SM_CXSCREEN) return screen->cx;
    if (index == SM_CYSCREEN) return screen->cy;
  }
  return ::GetSystemMetrics(index);
}

HBRUSH CreateSolidBrush(COLORREF colour) { return reinterpret_cast<HBRUSH>(::CreateSolidBrush(colour)); }
HPEN CreatePen(int style, int width, COLORREF colour) {
  return reinterpret_cast<HPEN>(::CreatePen(style, width, colour));
}
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  return reinterpret_cast<HGDIOBJ>(::SelectObject(Native(dc), reinterpret_cast<::HGDIOBJ>(object)));
}
BOOL DeleteObject(HGDIOBJ object) { return ::DeleteObject(reinterpret_cast<::HGDIOBJ>(object)); }
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  return ::Rectangle(Native(dc), left, top, right, bottom);
}
int SetBkMode(HDC dc, int mode) { return ::SetBkMode(Native(dc), mode); }
COLORREF SetTextColor(HDC dc, COLORREF colour) { return ::SetTextColor(Native(dc), colour); }
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length) { return ::TextOutA(Native(dc), x, y, text, length); }

}  // namespace plat

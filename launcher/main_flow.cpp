// The launcher's main flow: progress window, payload, work folder, command,
// clean-up, and the one error box on failure.
#include "state.h"

using namespace plat;

namespace kelvast::launcher {

namespace {

void SetSystemCursor(LPCSTR cursor) { SetCursor(LoadCursorA(nullptr, cursor)); }

}  // namespace

INT_PTR ProgressDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

void OpenProgressWindow(HINSTANCE instance) {
  state::progressWindow = CreateDialogParamA(instance, MAKEINTRESOURCEA(kDialogId), nullptr,
                                             &ProgressDialogProc, 0);
  if (state::progressWindow == nullptr) {
    return;  // no failure: the launcher runs without a window
  }
  ShowWindow(state::progressWindow, SW_SHOWNORMAL);
  const HWND animation = GetDlgItem(state::progressWindow, kAnimateId);
  SendMessageA(animation, ACM_OPENA, 0, kClipId);
  SendMessageA(animation, ACM_PLAY, static_cast<WPARAM>(-1),
               static_cast<LPARAM>(static_cast<std::int32_t>(0xFFFF0000u)));
  UpdateWindow(state::progressWindow);
}

void SetProgress(unsigned percent) {
  if (state::progressWindow == nullptr) {
    return;  // no window: the message goes nowhere
  }
  SendMessageA(GetDlgItem(state::progressWindow, kProgressId), PBM_SETPOS, percent, 0);
}

void CloseProgressWindow() {
  if (state::progressWindow != nullptr) {
    DestroyWindow(state::progressWindow);
    state::progressWindow = nullptr;
  }
}

void RunLauncher(HINSTANCE instance) {
  OpenProgressWindow(instance);
  try {
    SetSystemCursor(IDC_WAIT);
    OpenPayload(instance);
    ReadPayloadHeader();
    CreateWorkFolder();
    ExtractFiles();
    FinishPayload();
    ClosePayload();
    ExpandCommand();
    SetSystemCursor(IDC_ARROW);
    CloseProgressWindow();
    RunCommand();
    SetSystemCursor(IDC_WAIT);
    RemoveWorkFolder(false);
  } catch (const CError& caught) {
    CError error(caught);  // the handler works on a copy
    SetSystemCursor(IDC_ARROW);
    error.Show();
    RemoveWorkFolder(true);
  } catch (...) {
    SetSystemCursor(IDC_ARROW);
    // No box may read as success: a failure that left no code is a general one.
    if (GetLastError() == ERROR_SUCCESS) {
      SetLastError(ERROR_INVALID_FUNCTION);
    }
    CError error(0);
    error.Show();
    RemoveWorkFolder(true);
  }
  SetSystemCursor(IDC_ARROW);
  CloseProgressWindow();
}

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  InitCommonControls();
  RunLauncher(instance);
  return 0;
}

}  // namespace kelvast::launcher

// The launcher's main flow: progress window, payload, work folder, command,
// clean-up, and the one error box on failure.
#include "state.h"

using namespace plat;

namespace kelvast::launcher {

namespace {

void SetSystemCursor(LPCSTR cursor) { SetCursor(LoadCursorA(nullptr, cursor)); }

// The exit status for a code that tells of a failure: the code itself where
// the status can carry it, else 1, so that no failure reads as success.
int FailureExitCode(DWORD code) { return code > 0 && code <= LargestExitCode() ? static_cast<int>(code) : 1; }

}  // namespace

INT_PTR ProgressDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

void OpenProgressWindow(HINSTANCE instance) {
  state::progressWindow = CreateDialogParamA(instance, MAKEINTRESOURCEA(kDialogId), nullptr, &ProgressDialogProc, 0);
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

void CheckTerminationRequest() {
  if (TerminationRequested()) {
    throw CTerminationRequest();
  }
}

int RunLauncher(HINSTANCE instance) {
  OpenProgressWindow(instance);
  int exitCode = 0;
  try {
    SetSystemCursor(IDC_WAIT);
    OpenPayload(instance);
    ReadPayloadHeader();
    CreateWorkFolder();
    ExtractFiles();
    FinishPayload();
    ClosePayload();
    ExpandCommand();
    CheckTerminationRequest();  // a request during extraction starts nothing
    SetSystemCursor(IDC_ARROW);
    CloseProgressWindow();
    const DWORD commandExit = RunCommand();
    CheckTerminationRequest();  // a request during the command: clean up and end
    SetSystemCursor(IDC_WAIT);
    RemoveWorkFolder(false);
    // A code the exit status cannot carry must not read as success.
    exitCode = commandExit == 0 ? 0 : FailureExitCode(commandExit);
  } catch (const CTerminationRequest&) {
    // No box: the user or the system asked the launcher to stop. What it made
    // goes; WinMain then ends the program by that request.
    SetSystemCursor(IDC_ARROW);
    RemoveWorkFolder(true);
    CloseProgressWindow();
  } catch (const CError& caught) {
    CError error(caught);  // the handler works on a copy
    SetSystemCursor(IDC_ARROW);
    error.Show();
    RemoveWorkFolder(true);
    exitCode = FailureExitCode(error.Code());
  } catch (...) {
    SetSystemCursor(IDC_ARROW);
    // No box may read as success: a failure that left no code is a general one.
    if (GetLastError() == ERROR_SUCCESS) {
      SetLastError(ERROR_INVALID_FUNCTION);
    }
    CError error(0);
    error.Show();
    RemoveWorkFolder(true);
    exitCode = FailureExitCode(error.Code());
  }
  SetSystemCursor(IDC_ARROW);
  CloseProgressWindow();
  return exitCode;
}

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // A request to end the launcher must not leave the payload behind: it is
  // held, the run stops where it looks for one, and the program ends by it
  // once the work folder is gone.
  HoldTerminationRequests();
  InitCommonControls();
  const int exitCode = RunLauncher(instance);
  EndIfTerminationRequested();
  return exitCode;
}

}  // namespace kelvast::launcher

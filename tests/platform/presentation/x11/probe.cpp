// A program for the X tests, built with the layer's test seam, the launcher's
// resources and the bootstrap's banner. The first argument chooses:
//   progress PERCENT [upper]  the launcher's progress window (dialog 102, clip
//                      104 playing, the bar at PERCENT); held, then destroyed.
//                      With "upper", dialog 102 is shown again as dialog 202
//                      whose controls' class names are written in capitals.
//   banner             the bootstrap's start banner; held; the whole screen
//                      repainted; held again
//   msgbox CAPTION TEXT  a message box with the error icon
// At each hold the probe creates X11_PROBE_HOLD-N (N counts from 1) and waits
// until the test removes it (at most a minute). With X11_PROBE_FILES=N the
// message box is shown while the probe may open at most N files beyond its
// standard three (what a test runner passes on is closed first).
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "launcher.h"
#include "platform/services.h"

using namespace plat;

namespace {

void Hold() {
  static int count = 0;
  const char* base = std::getenv("X11_PROBE_HOLD");
  if (base == nullptr) return;
  const std::filesystem::path file = std::string(base) + "-" + std::to_string(++count);
  std::ofstream(file).put('\n');
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::filesystem::exists(file) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

INT_PTR Procedure(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Dialog 102 again as dialog 202, with the controls' classes in capitals.
void RegisterUpperCaseClasses() {
  static DialogTemplate dialog =
      *static_cast<const DialogTemplate*>(FindResourceEntry("DIALOG", MAKEINTRESOURCEA(102))->data);
  static std::vector<DialogControl> controls(dialog.controls, dialog.controls + dialog.controlCount);
  static std::vector<std::string> names;
  names.reserve(controls.size());
  for (DialogControl& control : controls) {
    std::string name = control.className;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(name);
    control.className = names.back().c_str();
  }
  dialog.controls = controls.data();
  static const Resource entry[] = {{"DIALOG", 202, nullptr, &dialog, sizeof dialog}};
  RegisterResources(entry, 1);
}

int Progress(int percent, bool upper) {
  kelvast::launcher::RegisterLauncherResources();
  if (upper) RegisterUpperCaseClasses();
  InitCommonControls();
  HWND window = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(upper ? 202 : 102), nullptr, Procedure, 0);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  HWND clip = GetDlgItem(window, 1001);
  SendMessageA(clip, ACM_OPENA, 0, 104);
  SendMessageA(clip, ACM_PLAY, static_cast<WPARAM>(-1), static_cast<LPARAM>(static_cast<std::int32_t>(0xFFFF0000u)));
  UpdateWindow(window);
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  SendMessageA(GetDlgItem(window, 1002), PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  Hold();
  DestroyWindow(window);
  return 0;
}

int Banner() {
  kelvast::bootstrap::DrawStartBanner();
  Hold();
  RedrawWindow(nullptr, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
  Hold();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "progress" && (argc == 3 || argc == 4)) {
    return Progress(std::atoi(argv[2]), argc == 4 && std::string(argv[3]) == "upper");
  }
  if (what == "banner") return Banner();
  if (what == "msgbox" && argc == 4) {
    rlimit before{};
    if (::getrlimit(RLIMIT_NOFILE, &before) != 0) return 3;
    if (const char* files = std::getenv("X11_PROBE_FILES")) {
      if (::close_range(3, ~0U, 0) != 0) return 3;
      const rlimit limit{static_cast<rlim_t>(3 + std::atoi(files)), before.rlim_max};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    }
    const int answer = MessageBoxA(nullptr, argv[3], argv[2], MB_OK | MB_ICONERROR);
    if (::setrlimit(RLIMIT_NOFILE, &before) != 0) return 3;  // room again for the program's end
    return answer == IDOK ? 0 : 1;
  }
  return 2;
}

// A small program that the tests start.
//
// With SERVICES_PROBE_OUT set it writes what it was started with to that
// file, one "name=value" line each: exe (its own executable), cwd, arg (each
// argv entry in order, argv[0] included) and mark (SERVICES_PROBE_MARK, or
// "(unset)"). Then, when SERVICES_PROBE_WAIT_FOR names a file, it waits until
// that file exists (at most a minute), and it ends with SERVICES_PROBE_EXIT.
//
// Otherwise the first argument chooses something to show through the layer:
//   msgbox CAPTION TEXT   a message box whose text is TEXT followed by CR LF
//   banner TEXT           the text drawn on the screen
//   progress [ANIMATION PROGRESS]  a progress dialog moved to 50 and 100, then
//                         closed; its controls' classes are spelt as given
//                         (by default "SysAnimate32" and "msctls_progress32")
//   shell FILE            a document launch of FILE; ends with 0 when it failed
//   hold SIGNAL [ignored] holds requests to end it (after ignoring SIGNAL when
//                         asked), sends itself SIGNAL (INT, TERM or HUP), prints
//                         "requested=1" or "requested=0", then ends by the
//                         request if one is held, else with 0
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/services.h"

using namespace plat;

namespace {

int Record(const char* out, int argc, char** argv) {
  {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    std::error_code ignored;
    file << "exe=" << std::filesystem::read_symlink("/proc/self/exe", ignored).string() << "\n";
    file << "cwd=" << std::filesystem::current_path(ignored).string() << "\n";
    for (int i = 0; i < argc; ++i) file << "arg=" << argv[i] << "\n";
    const char* mark = std::getenv("SERVICES_PROBE_MARK");
    file << "mark=" << (mark != nullptr ? mark : "(unset)") << "\n";
  }
  if (const char* waitFor = std::getenv("SERVICES_PROBE_WAIT_FOR")) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(waitFor) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const char* code = std::getenv("SERVICES_PROBE_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}

INT_PTR ProgressProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

int Progress(const char* animationClass, const char* progressClass) {
  static const DialogControl controls[] = {
      {1001, animationClass, "Animate1", 0x50010003, 0, 0, 192, 28},
      {1002, progressClass, "Progress1", 0x50800001, 4, 36, 184, 16},
  };
  static const DialogTemplate dialog = {0x800008C0, 0, 0, 0, 192, 60, "", 8, "MS Sans Serif", controls, 2};
  static const char clip[] = "RIFF";
  static const Resource table[] = {
      {"DIALOG", 102, nullptr, &dialog, sizeof dialog},
      {"AVI", 104, nullptr, clip, sizeof clip},
  };
  RegisterResources(table, 2);
  HWND window = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(102), nullptr, ProgressProc, 0);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  HWND clipControl = GetDlgItem(window, 1001);
  SendMessageA(clipControl, ACM_OPENA, 0, 104);
  SendMessageA(clipControl, ACM_PLAY, static_cast<WPARAM>(-1), 0xFFFF0000);
  UpdateWindow(window);
  SendMessageA(GetDlgItem(window, 1002), PBM_SETPOS, 50, 0);
  SendMessageA(GetDlgItem(window, 1002), PBM_SETPOS, 100, 0);
  DestroyWindow(window);
  return 0;
}

int Banner(const char* text) {
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  TextOutA(dc, 0, 0, text, static_cast<int>(std::strlen(text)));
  DeleteDC(dc);
  return 0;
}

int Shell(const char* file) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = 60;
  info.fMask = SEE_MASK_FLAG_DDEWAIT;
  info.lpFile = file;
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExA(&info) ? 1 : 0;
}

int Hold(const std::string& name, bool ignored) {
  const int signal = name == "INT" ? SIGINT : name == "TERM" ? SIGTERM : name == "HUP" ? SIGHUP : 0;
  if (signal == 0) return 2;
  if (ignored) std::signal(signal, SIG_IGN);
  HoldTerminationRequests();
  std::raise(signal);
  std::printf("requested=%d\n", TerminationRequested() ? 1 : 0);
  std::fflush(stdout);
  EndIfTerminationRequested();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* out = std::getenv("SERVICES_PROBE_OUT")) return Record(out, argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "msgbox" && argc == 4) {
    const std::string text = std::string(argv[3]) + "\r\n";
    return MessageBoxA(nullptr, text.c_str(), argv[2], MB_OK | MB_ICONERROR) == IDOK ? 0 : 1;
  }
  if (mode == "banner" && argc == 3) return Banner(argv[2]);
  if (mode == "progress" && argc == 2) return Progress("SysAnimate32", "msctls_progress32");
  if (mode == "progress" && argc == 4) return Progress(argv[2], argv[3]);
  if (mode == "shell" && argc == 3) return Shell(argv[2]);
  if (mode == "hold" && (argc == 3 || argc == 4)) {
    return Hold(argv[2], argc == 4 && std::string(argv[3]) == "ignored");
  }
  return 2;
}

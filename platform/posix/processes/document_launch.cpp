// The document launch: ShellExecuteExA hands the file to xdg-open, and the
// opener's process stands for the window that opens it (foreground.cpp).
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "posix/processes/processes.h"

namespace plat {

namespace {

using namespace process;

constexpr std::size_t kShellExecuteInfoSize = 60;

std::optional<std::string> FindOpener() {
  for (const auto& folder : PathFolders()) {
    const std::string candidate = folder + "/xdg-open";
    if (IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The caption of the shell's box: the file's own name, without its folder.
std::string ShellCaption(const std::string& file) {
  const std::size_t start = file.find_last_of("\\/:");
  const std::string name = start == std::string::npos ? file : file.substr(start + 1);
  return name.empty() ? file : name;
}

// The shell tells the user itself when it cannot open a file, unless asked
// not to: one box, captioned with the file's name, with the system's text for
// the failure. The failure's code stays the last error.
void ShowShellFailure(const SHELLEXECUTEINFOA& info, const std::string& file) {
  const DWORD code = GetLastError();
  if ((info.fMask & SEE_MASK_FLAG_NO_UI) == 0) {
    char text[512] = "";
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr) == 0) {
      wnsprintfA(text, sizeof text, "Error %lu.\r\n", static_cast<unsigned long>(code));
    }
    const std::string caption = ShellCaption(file);
    MessageBoxA(info.hwnd, text, caption.empty() ? nullptr : caption.c_str(), MB_OK | MB_ICONERROR);
  }
  SetLastError(code);
}

BOOL OpenDocument(SHELLEXECUTEINFOA* info, const std::string& file) {
  if (detail::FaultArmed("ShellExecuteExA")) return FALSE;
  const auto host = detail::ToHostPath(file.c_str(), detail::PathUse::Existing);
  if (!host) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  const auto opener = FindOpener();
  if (!opener) {
    SetLastError(ERROR_NO_ASSOCIATION);
    return FALSE;
  }
  const auto folder = StartFolder(info->lpDirectory);
  if (!folder) return FALSE;
  auto child = Spawn(*opener, {"xdg-open", *host}, nullptr, *folder);
  if (!child) return FALSE;
  Processes().openers.push_back(std::make_unique<Opener>(child));
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(42));  // above 32
  if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) info->hProcess = new ProcessHandle(child);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
  ReapOrphans();
  if (info == nullptr || (info->cbSize != kShellExecuteInfoSize && info->cbSize != sizeof(SHELLEXECUTEINFOA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string file = info->lpFile != nullptr ? info->lpFile : "";
  KELVAST_RECORD("ShellExecuteExA|" + file);
  info->hProcess = nullptr;
  if (OpenDocument(info, file)) return TRUE;
  ShowShellFailure(*info, file);
  return FALSE;
}

}  // namespace plat

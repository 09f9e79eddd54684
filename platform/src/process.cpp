// Starting programs, waiting for them, sleeping, and the document launch with
// the foreground window as the launcher sees it.
//
// Programs are started with posix_spawn and never through a shell. How a
// command line names the program, where it is searched for and how the rest
// becomes its arguments: README.md, "Platform services on this machine" and
// "Arguments of started programs".
//
// The document launch hands the file to xdg-open. There is no window system
// to ask which window is in front, so the opener's process stands for the
// window that opens the document: it is in front from its launch until
// IsWindow has seen it end, and IsWindow is true for it while it runs.
// Otherwise the desktop window is in front.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "windowing.h"

extern char** environ;

namespace plat {

namespace {

constexpr DWORD kNoAssociation = 1155;  // ERROR_NO_ASSOCIATION
constexpr std::size_t kShellExecuteInfoSize = 60;

// A started process; reaped once its end has been seen.
struct Child {
  explicit Child(pid_t id) : pid(id) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // True once the process has ended; waits for it when `block` is set.
  bool Ended(bool block) {
    while (!ended) {
      int status = 0;
      const pid_t result = ::waitpid(pid, &status, block ? 0 : WNOHANG);
      if (result == pid) {
        ended = true;
      } else if (result == 0) {
        return false;
      } else if (errno != EINTR) {
        ended = true;  // no longer our child to wait for: somebody reaped it
      }
    }
    return true;
  }

  pid_t pid;
  bool ended = false;
  detail::PassedRequests passed;  // requests to end passed on while waiting
};

struct Opener {
  explicit Opener(std::shared_ptr<Child> process)
      : window(WindowObject::Kind::Opener), child(std::move(process)) {}
  WindowObject window;
  std::shared_ptr<Child> child;
  bool gone = false;  // IsWindow has seen the process end
};

struct ProcessState {
  std::vector<pid_t> orphans;  // ended handles of processes not yet reaped
  std::vector<std::unique_ptr<Opener>> openers;  // the last one is the current
  WindowObject desktop{WindowObject::Kind::Desktop};
};

ProcessState& Processes() {
  static ProcessState* state = new ProcessState;  // used to the very end
  return *state;
}

Child::~Child() {
  if (!Ended(false)) Processes().orphans.push_back(pid);
}

void ReapOrphans() {
  auto& orphans = Processes().orphans;
  std::erase_if(orphans, [](pid_t pid) {
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
  });
}

// A process handle or a thread handle; both end with the process.
struct Waitable : KernelObject {
  explicit Waitable(std::shared_ptr<Child> process) : child(std::move(process)) {}
  std::shared_ptr<Child> child;
};
struct ProcessHandle final : Waitable {
  using Waitable::Waitable;
};
struct ThreadHandle final : Waitable {
  using Waitable::Waitable;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits arguments as the platform's C runtime does: blanks separate outside
// quotes; 2n backslashes before a quote give n and the quote opens or closes;
// 2n+1 give n and a literal quote; "" inside quotes gives one quote.
std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    while (i < n) {
      const char c = text[i];
      if (IsBlank(c) && !quoted) break;
      if (c == '\\') {
        std::size_t count = 0;
        while (i < n && text[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && text[i] == '"') {
          argument.append(count / 2, '\\');
          if (count % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          argument += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      argument += c;
      ++i;
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

bool IsRegularFile(const std::string& host) {
  struct stat info {};
  return ::stat(host.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& host) {
  struct stat info {};
  return ::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool NamesFolder(std::string_view name) {
  return name.find_first_of("\\/") != std::string_view::npos ||
         (name.size() >= 2 && name[1] == ':');
}

bool HasExtension(std::string_view name) {
  const std::size_t start = name.find_last_of("\\/:");
  const std::size_t dot = name.find_last_of('.');
  return dot != std::string_view::npos && (start == std::string_view::npos || dot > start);
}

// The absolute host path of an existing file, so that it is still found
// after the child has changed its folder.
std::optional<std::string> ExistingProgram(const std::string& path) {
  const auto host = detail::ToHostPath(path.c_str(), detail::PathUse::Existing);
  if (!host || !IsRegularFile(*host)) return std::nullopt;
  std::error_code error;
  const auto absolute = std::filesystem::absolute(*host, error);
  return error ? *host : absolute.string();
}

std::string HostFolderOf(const std::string& hostFile) {
  const std::size_t slash = hostFile.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostFile.substr(0, slash);
}

std::vector<std::string> PathFolders() {
  std::vector<std::string> folders;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return folders;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) folders.emplace_back(folder);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

// The host path of the program that `name` stands for, searched as described
// at the top of this file.
std::optional<std::string> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::vector<std::string> names{name};
  if (!HasExtension(name)) names.push_back(name + ".exe");
  if (NamesFolder(name)) {
    for (const auto& candidate : names) {
      if (auto found = ExistingProgram(candidate)) return found;
    }
    return std::nullopt;
  }
  std::vector<std::string> folders;  // with their separator
  if (const std::string self = detail::ProgramHostPath(); !self.empty()) {
    folders.push_back(HostFolderOf(self) + "/");
  }
  folders.push_back("");  // the current folder
  folders.push_back("C:\\WINDOWS\\System32\\");
  folders.push_back("C:\\WINDOWS\\System\\");
  folders.push_back("C:\\WINDOWS\\");
  for (const auto& folder : PathFolders()) folders.push_back(folder + "/");
  std::vector<std::string> hostFolders;  // those that exist, in the same order
  for (const auto& folder : folders) {
    if (const auto host = detail::ToHostPath(folder.empty() ? "." : folder.c_str(), detail::PathUse::Existing);
        host && IsFolder(*host)) {
      hostFolders.push_back(*host + "/");
    }
  }
  for (const auto& folder : hostFolders) {
    for (const auto& candidate : names) {
      if (IsRegularFile(folder + candidate)) return ExistingProgram(folder + candidate);
    }
  }
  for (const auto& folder : hostFolders) {
    for (const auto& candidate : names) {
      if (auto found = ExistingProgram(folder + candidate)) return found;
    }
  }
  return std::nullopt;
}

struct Program {
  std::string host;                  // what is started
  std::vector<std::string> arguments;  // argv, the first being the name as written
};

// An argument in Windows form (a drive letter, or a backslash anywhere) that
// names an existing file or folder reaches the program as its host path, so
// that programs not built on this layer can use it; a relative one is taken
// from the folder the program starts in (`startFolder`, a Windows path; null:
// ours). Every other argument passes as written.
std::string HostFormArgument(const std::string& argument, LPCSTR startFolder) {
  const bool drive = argument.size() >= 2 && argument[1] == ':' &&
                     ((argument[0] >= 'A' && argument[0] <= 'Z') || (argument[0] >= 'a' && argument[0] <= 'z'));
  if (!drive && argument.find('\\') == std::string::npos) return argument;
  const bool relative = !drive && argument[0] != '\\' && argument[0] != '/';
  const std::string path =
      relative && startFolder != nullptr ? std::string(startFolder) + "\\" + argument : argument;
  const DWORD kept = GetLastError();  // a translation that fails leaves no trace
  const auto host = detail::ToHostPath(path.c_str(), detail::PathUse::Existing);
  SetLastError(kept);
  struct stat info {};
  if (!host || ::stat(host->c_str(), &info) != 0) return argument;
  return *host;
}

// Reads the program from the start of a command line.
std::optional<Program> ProgramFromCommandLine(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  line.remove_prefix(start);
  if (line.empty()) return std::nullopt;
  if (line.front() == '"') {
    const std::size_t close = line.find('"', 1);
    const std::string name(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
    auto host = FindProgram(name);
    if (!host) return std::nullopt;
    Program program{*host, {name}};
    if (close != std::string_view::npos) {
      for (auto& argument : SplitArguments(line.substr(close + 1))) {
        program.arguments.push_back(std::move(argument));
      }
    }
    return program;
  }
  // Unquoted: the first word, then the first two words, and so on.
  std::size_t end = 0;
  while (end < line.size()) {
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string name(line.substr(0, end));
    if (auto host = FindProgram(name)) {
      Program program{*host, {name}};
      for (auto& argument : SplitArguments(line.substr(end))) {
        program.arguments.push_back(std::move(argument));
      }
      return program;
    }
    while (end < line.size() && IsBlank(line[end])) ++end;
  }
  return std::nullopt;
}

DWORD SpawnError(int error) {
  switch (error) {
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return detail::ErrorFromErrno(error);
  }
}

// Starts `host` with `arguments`; the environment is the block given (NUL
// separated "NAME=value" strings ending in an empty one) or ours.
std::shared_ptr<Child> Spawn(const std::string& host, const std::vector<std::string>& arguments,
                             const char* environmentBlock, const std::string& folder) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environmentBlock != nullptr) {
    for (const char* entry = environmentBlock; *entry != '\0'; entry += std::strlen(entry) + 1) {
      envp.push_back(const_cast<char*>(entry));
    }
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int result = ::posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(),
                                   environmentBlock != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    SetLastError(SpawnError(result));
    return nullptr;
  }
  return std::make_shared<Child>(pid);
}

// The host folder for a current-folder argument; empty when none is given.
std::optional<std::string> StartFolder(LPCSTR folder) {
  if (folder == nullptr) return std::string();
  const auto host = detail::ToHostPath(folder, detail::PathUse::Existing);
  if (!host) return std::nullopt;
  if (!IsFolder(*host)) {
    SetLastError(ERROR_DIRECTORY);
    return std::nullopt;
  }
  return host;
}

std::optional<std::string> FindOpener() {
  for (const auto& folder : PathFolders()) {
    const std::string candidate = folder + "/xdg-open";
    if (IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPVOID /*processAttributes*/,
                    LPVOID /*threadAttributes*/, BOOL /*inheritHandles*/, DWORD /*creationFlags*/,
                    LPVOID environment, LPCSTR currentDirectory, STARTUPINFOA* /*startupInfo*/,
                    PROCESS_INFORMATION* processInformation) {
  ReapOrphans();
  const std::string line = commandLine != nullptr ? commandLine
                           : applicationName != nullptr ? applicationName
                                                        : "";
  detail::Record("CreateProcessA|" + line);
  if (const auto fault = detail::CheckFault("CreateProcessA")) {
    SetLastError(fault->code);
    return FALSE;
  }
  if (processInformation == nullptr || (applicationName == nullptr && commandLine == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<Program> program;
  if (applicationName != nullptr) {
    // Named outright: no search, and the command line is passed as it is.
    if (auto host = ExistingProgram(applicationName)) {
      program = Program{*host, SplitArguments(line)};
      if (program->arguments.empty()) program->arguments.emplace_back(applicationName);
    }
  } else {
    program = ProgramFromCommandLine(line);
  }
  if (!program) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  const auto folder = StartFolder(currentDirectory);
  if (!folder) return FALSE;
  // The first is the program's name as written.
  for (std::size_t i = 1; i < program->arguments.size(); ++i) {
    program->arguments[i] = HostFormArgument(program->arguments[i], currentDirectory);
  }
  auto child =
      Spawn(program->host, program->arguments, static_cast<const char*>(environment), *folder);
  if (!child) return FALSE;
  processInformation->hProcess = new ProcessHandle(child);
  processInformation->hThread = new ThreadHandle(child);
  processInformation->dwProcessId = static_cast<DWORD>(child->pid);
  processInformation->dwThreadId = static_cast<DWORD>(child->pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  detail::Record("WaitForSingleObject");
  if (const auto fault = detail::CheckFault("WaitForSingleObject")) {
    SetLastError(fault->code);
    return WAIT_FAILED;
  }
  auto* waitable = (object == nullptr || object == InvalidHandle())
                       ? nullptr
                       : dynamic_cast<Waitable*>(object);
  if (waitable == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  Child& child = *waitable->child;
  if (milliseconds == INFINITE) {
    if (!detail::HoldsTerminationRequests()) {
      child.Ended(true);
      return WAIT_OBJECT_0;
    }
    // Requests to end the program arrive meanwhile: pass them on and wait on.
    // The signals stay blocked between the look at the child and the sleep,
    // so none of them, nor the child's end, can slip in unnoticed.
    detail::BlockWaitSignals();
    for (;;) {
      if (!child.ended) detail::PassRequestsOn(child.pid, child.passed);
      if (child.Ended(false)) break;
      detail::SuspendUntilSignal();
    }
    detail::UnblockWaitSignals();
    return WAIT_OBJECT_0;
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long deadline =
      static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + milliseconds;
  for (;;) {
    if (!child.ended) detail::PassRequestsOn(child.pid, child.passed);
    if (child.Ended(false)) return WAIT_OBJECT_0;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left =
        deadline - (static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    if (left <= 0) return WAIT_TIMEOUT;
    const timespec pause{0, (left < 5 ? left : 5) * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

void Sleep(DWORD milliseconds) {
  if (const auto hook = detail::SleepHook()) {
    hook(milliseconds);
    return;
  }
  timespec pause{static_cast<time_t>(milliseconds / 1000),
                 static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

namespace {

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
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text,
                       nullptr) == 0) {
      wnsprintfA(text, sizeof text, "Error %lu.\r\n", static_cast<unsigned long>(code));
    }
    const std::string caption = ShellCaption(file);
    MessageBoxA(info.hwnd, text, caption.empty() ? nullptr : caption.c_str(),
                MB_OK | MB_ICONERROR);
  }
  SetLastError(code);
}

BOOL OpenDocument(SHELLEXECUTEINFOA* info, const std::string& file) {
  if (const auto fault = detail::CheckFault("ShellExecuteExA")) {
    SetLastError(fault->code);
    return FALSE;
  }
  const auto host = detail::ToHostPath(file.c_str(), detail::PathUse::Existing);
  if (!host) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  const auto opener = FindOpener();
  if (!opener) {
    SetLastError(kNoAssociation);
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
  if (info == nullptr ||
      (info->cbSize != kShellExecuteInfoSize && info->cbSize != sizeof(SHELLEXECUTEINFOA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string file = info->lpFile != nullptr ? info->lpFile : "";
  detail::Record("ShellExecuteExA|" + file);
  info->hProcess = nullptr;
  if (OpenDocument(info, file)) return TRUE;
  ShowShellFailure(*info, file);
  return FALSE;
}

HWND GetForegroundWindow() {
  if (const auto hook = detail::ForegroundHook()) return hook();
  auto& state = Processes();
  if (!state.openers.empty() && !state.openers.back()->gone) return &state.openers.back()->window;
  return &state.desktop;
}

BOOL IsWindow(HWND window) {
  if (const auto hook = detail::IsWindowHook()) return hook(window);
  if (window == nullptr) return FALSE;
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

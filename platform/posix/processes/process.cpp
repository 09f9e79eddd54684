// Starting programs (CreateProcessA), waiting for them, and sleeping.
// Programs are started with posix_spawn and never through a shell. Which
// program a command line starts is the program search (program_search.cpp);
// how the rest becomes its arguments, and which of them arrive as host
// paths, services.h says at CreateProcessA.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "posix/processes/processes.h"

extern char** environ;

namespace plat {
namespace process {

ProcessState& Processes() { return detail::ProcessWide<ProcessState>(); }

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

std::shared_ptr<Child> Spawn(const std::string& host, const std::vector<std::string>& arguments,
                             const char* environmentBlock, const std::string& folder, bool inheritHandles) {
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
  // The signals this program ignores only because the platform has no such
  // signals are the started program's own business again.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGXFSZ}) {
    if (detail::WriteSignalIgnoredHere(signal)) sigaddset(&defaults, signal);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  if (inheritHandles) {
    // A descriptor put in its own place stays open across the start.
    for (const int descriptor : detail::InheritableDescriptors()) {
      posix_spawn_file_actions_adddup2(&actions, descriptor, descriptor);
    }
  }
  pid_t pid = 0;
  const int result = ::posix_spawn(&pid, host.c_str(), &actions, &attributes, argv.data(),
                                   environmentBlock != nullptr ? envp.data() : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    detail::SetLastErrorFromErrno(result);
    return nullptr;
  }
  return std::make_shared<Child>(pid);
}

std::optional<std::string> StartFolder(LPCSTR folder) {
  if (folder == nullptr) return std::string();
  auto host = detail::ToHostPath(folder, detail::PathUse::Existing);
  if (!host) return std::nullopt;
  if (!IsFolder(*host)) {
    SetLastError(ERROR_DIRECTORY);
    return std::nullopt;
  }
  return host;
}

std::string HostFormArgument(const std::string& argument, LPCSTR startFolder) {
  const bool drive = argument.size() >= 2 && argument[1] == ':' &&
                     ((argument[0] >= 'A' && argument[0] <= 'Z') || (argument[0] >= 'a' && argument[0] <= 'z'));
  if (!drive && argument.find('\\') == std::string::npos) return argument;
  const bool relative = !drive && !IsPathSeparator(argument[0]);
  const std::string path = relative && startFolder != nullptr ? std::string(startFolder) + "\\" + argument : argument;
  const DWORD kept = GetLastError();  // a translation that fails leaves no trace
  const auto host = detail::ToHostPath(path.c_str(), detail::PathUse::Existing);
  SetLastError(kept);
  struct stat info {};
  if (!host || ::stat(host->c_str(), &info) != 0) return argument;
  return *host;
}

namespace {

// Tells the parent why the program could not be started, then ends the
// child. Only calls that are safe between fork and exec.
[[noreturn]] void ReportStartFailure(int pipe, int error) {
  while (::write(pipe, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

std::shared_ptr<Child> SpawnInFolder(int folder, const std::string& name, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    detail::SetLastErrorFromErrno(errno);
    return nullptr;
  }
  // The signals this program ignores only because the platform has no such
  // signals are the started program's own business again.
  const int writeSignals[] = {SIGPIPE, SIGXFSZ};
  bool toDefault[2] = {};
  for (std::size_t i = 0; i < 2; ++i) toDefault[i] = detail::WriteSignalIgnoredHere(writeSignals[i]);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    detail::SetLastErrorFromErrno(error);
    return nullptr;
  }
  if (pid == 0) {
    // The folder stays open in the program: the kernel reads a script
    // through it (as /dev/fd/N/name), and the folder's lock lives as long as
    // the program and whatever it starts in turn.
    for (std::size_t i = 0; i < 2; ++i) {
      if (toDefault[i]) ::signal(writeSignals[i], SIG_DFL);
    }
    if (::fcntl(folder, F_SETFD, 0) != 0) ReportStartFailure(report[1], errno);
    ::syscall(SYS_execveat, folder, name.c_str(), argv.data(), environ, AT_SYMLINK_NOFOLLOW);
    ReportStartFailure(report[1], errno);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  auto child = std::make_shared<Child>(pid);
  if (got > 0) {
    child->Ended(true);  // it never ran: reap it here
    detail::SetLastErrorFromErrno(error);
    return nullptr;
  }
  return child;
}

void GiveStarted(const std::shared_ptr<Child>& child, PROCESS_INFORMATION* processInformation) {
  processInformation->hProcess = new ProcessHandle(child);
  processInformation->hThread = new ThreadHandle(child);
  processInformation->dwProcessId = static_cast<DWORD>(child->pid);
  processInformation->dwThreadId = static_cast<DWORD>(child->pid);
  SetLastError(ERROR_SUCCESS);
}

}  // namespace process

using namespace process;

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPVOID /*processAttributes*/,
                    LPVOID /*threadAttributes*/, BOOL inheritHandles, DWORD /*creationFlags*/, LPVOID environment,
                    LPCSTR currentDirectory, STARTUPINFOA* /*startupInfo*/, PROCESS_INFORMATION* processInformation) {
  ReapOrphans();
  const std::string line = commandLine != nullptr ? commandLine : applicationName != nullptr ? applicationName : "";
  KELVAST_RECORD("CreateProcessA|" + line);
  if (detail::FaultArmed("CreateProcessA")) return FALSE;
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
      Spawn(program->host, program->arguments, static_cast<const char*>(environment), *folder, inheritHandles != FALSE);
  if (!child) return FALSE;
  GiveStarted(child, processInformation);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  KELVAST_RECORD("WaitForSingleObject");
  if (detail::FaultArmed("WaitForSingleObject")) return WAIT_FAILED;
  auto* waitable = (object == nullptr || object == InvalidHandle()) ? nullptr : dynamic_cast<Waitable*>(object);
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
  const long long deadline = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + milliseconds;
  for (;;) {
    if (!child.ended) detail::PassRequestsOn(child.pid, child.passed);
    if (child.Ended(false)) return WAIT_OBJECT_0;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = deadline - (static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    if (left <= 0) return WAIT_TIMEOUT;
    const timespec pause{0, (left < 5 ? left : 5) * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  auto* handle = (process == nullptr || process == InvalidHandle()) ? nullptr : dynamic_cast<ProcessHandle*>(process);
  if (handle == nullptr || exitCode == nullptr) {
    SetLastError(handle == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Child& child = *handle->child;
  if (!child.Ended(false)) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  if (!child.statusKnown) {
    SetLastError(ERROR_INVALID_HANDLE);  // reaped elsewhere: its status is lost
    return FALSE;
  }
  const int status = child.exitStatus;
  // An end by a signal reads as a shell reports it: 128 and the signal.
  *exitCode = WIFEXITED(status)     ? static_cast<DWORD>(WEXITSTATUS(status))
              : WIFSIGNALED(status) ? static_cast<DWORD>(128 + WTERMSIG(status))
                                    : 1;
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  if (const auto hook = detail::SleepHook()) {
    hook(milliseconds);
    return;
  }
  timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace plat

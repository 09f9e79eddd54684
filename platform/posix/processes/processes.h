// What the process services share: started processes and their handles,
// the command line's arguments, the program search, and starting a program.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/internal.h"
#include "posix/core/state.h"
#include "posix/presentation/windowing.h"

namespace plat::process {

// A started process; reaped once its end has been seen.
struct Child {
  explicit Child(pid_t id) : pid(id) {}
  ~Child();  // an unreaped process is left to ReapOrphans
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // True once the process has ended; waits for it when `block` is set.
  bool Ended(bool block) {
    while (!ended) {
      int status = 0;
      const pid_t result = ::waitpid(pid, &status, block ? 0 : WNOHANG);
      if (result == 0) return false;
      if (result == pid) {
        ended = true;
        exitStatus = status;
        statusKnown = true;
      } else if (errno != EINTR) {
        ended = true;  // no longer our child to wait for: somebody reaped it
      }
    }
    return true;
  }

  pid_t pid;
  bool ended = false;
  bool statusKnown = false;  // its end was seen here, with its status
  int exitStatus = 0;
  detail::PassedRequests passed;  // requests to end passed on while waiting
};

struct Opener {
  explicit Opener(std::shared_ptr<Child> process) : window(WindowObject::Kind::Opener), child(std::move(process)) {}
  WindowObject window;
  std::shared_ptr<Child> child;
  bool gone = false;  // IsWindow has seen the process end
};

struct ProcessState {
  std::vector<pid_t> orphans;                    // ended handles of processes not yet reaped
  std::vector<std::unique_ptr<Opener>> openers;  // the last one is the current
  WindowObject desktop{WindowObject::Kind::Desktop};
};

// Reaps the processes whose handles went before their end was seen.
void ReapOrphans();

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
// Hands a started process to the caller, as CreateProcessA does: a process
// handle and a thread handle, both ending with it, and its number as both ids.
void GiveStarted(const std::shared_ptr<Child>& child, PROCESS_INFORMATION* processInformation);

bool IsBlank(char c);
// Splits arguments as the platform's C runtime does: blanks separate outside
// quotes; 2n backslashes before a quote give n and the quote opens or closes;
// 2n+1 give n and a literal quote; "" inside quotes gives one quote.
std::vector<std::string> SplitArguments(std::string_view text);

bool IsRegularFile(const std::string& host);
bool IsFolder(const std::string& host);
// The absolute host path of an existing file, so that it is still found
// after the child has changed its folder.
std::optional<std::string> ExistingProgram(const std::string& path);
// The folders of PATH, in order.
std::vector<std::string> PathFolders();

struct Program {
  std::string host;                    // what is started
  std::vector<std::string> arguments;  // argv, the first being the name as written
};

// Reads the program from the start of a command line and splits the rest
// into its arguments; nothing when no such program is found.
std::optional<Program> ProgramFromCommandLine(std::string_view line);

// Starts `host` with `arguments` in the host folder `folder` (empty: ours);
// the environment is the block given (NUL separated "NAME=value" strings
// ending in an empty one) or ours. With `inheritHandles` the program gets the
// descriptors of the inheritable handles. Null with the last error set on
// failure.
std::shared_ptr<Child> Spawn(const std::string& host, const std::vector<std::string>& arguments,
                             const char* environmentBlock, const std::string& folder, bool inheritHandles = false);
// Starts the entry `name` of the open folder `folder` through that descriptor,
// never following a link at the name, with `arguments` as its argv, our
// environment and our current folder. The descriptor stays open in the
// program, and with it any lock it holds. Null with the last error set.
std::shared_ptr<Child> SpawnInFolder(int folder, const std::string& name, const std::vector<std::string>& arguments);
// An argument in Windows form (a drive letter, or a backslash anywhere) that
// names an existing file or folder reaches the program as its host path, so
// that programs not built on this layer can use it; a relative one is taken
// from the folder the program starts in (`startFolder`, a Windows path; null:
// ours). Every other argument passes as written.
std::string HostFormArgument(const std::string& argument, LPCSTR startFolder);
// The host folder for a current-folder argument; empty when none is given.
std::optional<std::string> StartFolder(LPCSTR folder);

}  // namespace plat::process

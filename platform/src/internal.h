// Shared pieces of the layer's implementation. Not for the system's code.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"

namespace plat::detail {

// ---------------------------------------------------------------- test seam
// The seam is compiled in only where KELVAST_TEST_SEAM is defined: the layer
// built for the tests and for the test builds of the programs. The layer the
// shipped programs link has none: no fault is ever armed, nothing is recorded,
// no environment variable of the seam is read, and the machine's own values
// hold (a 1024x768 screen, 8 pixels a character, the real program, real waits).
struct FaultHit {
  DWORD code = 0;         // set as last error when shortCount < 0
  long shortCount = -1;   // >= 0: transfer only this many bytes
};
// A number in an event: "0x" and upper-case hexadecimal digits.
std::string Hex(std::uint32_t value);
// The screen the layer reports when no test sets one.
constexpr SIZE kDefaultScreen{1024, 768};

#if defined(KELVAST_TEST_SEAM)
// Counts one call of `service`; tells whether a fault is armed for this call.
std::optional<FaultHit> CheckFault(const char* service);
// Appends one event (fields joined by "|") to the record.
void Record(const std::string& event);
// Reads KELVAST_FAULTS, KELVAST_RECORD, KELVAST_SCREEN, KELVAST_TEXT_EXTENT once.
void LoadSeamFromEnvironment();
// What the seam holds for the other parts of the layer.
std::string ModuleFileNameOverride();      // empty: report the real program
SIZE ScreenSize();                         // KELVAST_SCREEN or SetScreen; kDefaultScreen
std::optional<SIZE> TextExtentOverride();  // KELVAST_TEXT_EXTENT or SetTextExtent
std::function<HWND()> ForegroundHook();    // empty function: the layer's own model
std::function<BOOL(HWND)> IsWindowHook();
std::function<void(DWORD)> SleepHook();    // empty function: really sleep
#else
constexpr std::optional<FaultHit> CheckFault(const char*) { return std::nullopt; }
inline void Record(const std::string&) {}
inline void LoadSeamFromEnvironment() {}
inline std::string ModuleFileNameOverride() { return {}; }
constexpr SIZE ScreenSize() { return kDefaultScreen; }
constexpr std::optional<SIZE> TextExtentOverride() { return std::nullopt; }
inline std::function<HWND()> ForegroundHook() { return {}; }
inline std::function<BOOL(HWND)> IsWindowHook() { return {}; }
inline std::function<void(DWORD)> SleepHook() { return {}; }
#endif

// A search of every entry of the open folder `dir` (which it takes over and
// closes), in FindFirstFileA's order, of names and entry types only (as
// FindFirstFileInFolder gives them): the first entry goes to `first`,
// FindNextFileA yields the others, FindClose ends it. INVALID_HANDLE_VALUE
// with the last error 2 when there is none.
HANDLE NewFolderSearch(DIR* dir, WIN32_FIND_DATAA* first);

// ---------------------------------------------------------------- errors
DWORD ErrorFromErrno(int error);
void SetLastErrorFromErrno(int error);

// ---------------------------------------------------------------- paths
enum class PathUse {
  Existing,  // the file or folder must exist (letter case matched loosely)
  Create,    // the last component may be new; an existing name that differs
             // only in case is reused; the folder part must exist
};
// Translates a Windows path ("C:\x", "x\y", "/abs") to a host path. On failure
// sets the last error (3 for another drive or a missing folder part, 2 for a
// missing last component with PathUse::Existing, 206 for too long) and returns
// nothing.
std::optional<std::string> ToHostPath(LPCSTR path, PathUse use);
// The host folder that stands for drive C:, created private when first needed.
// It follows KELVAST_ROOT as it is at each call (tests change it per test).
std::string DriveRoot();
// The entry of the open folder `folder` (`device` and `inode` its identity)
// that stands for `name`: `name` itself when it exists, else the first in byte
// order of those equal to it ignoring letter case; nothing when there is none.
// Same rules and name index as ToHostPath: in an indexed folder, a name that
// no entry matches costs no lookup in the folder at all.
std::optional<std::string> FindNameIgnoringCase(int folder, std::uint64_t device, std::uint64_t inode,
                                                const std::string& name);

// ---------------------------------------------------------------- the program
// The running program's module (the one RunWinMain made, or one made on first
// use when the program did not start through RunWinMain).
HMODULE CurrentModule();
// The host path of the running program's executable: the test override of
// GetModuleFileNameA translated when one is set, else the real executable.
std::string ProgramHostPath();

// ---------------------------------------------------------------- termination requests
// Whether the program holds requests to end it (HoldTerminationRequests).
bool HoldsTerminationRequests();
// The requests to terminate and to hang up already passed on to one process.
struct PassedRequests {
  int terms = 0;
  int hangups = 0;
};
// Passes the held SIGTERM and SIGHUP requests that `pid` has not had yet on to
// it; does nothing when the program does not hold requests.
void PassRequestsOn(long pid, PassedRequests& passed);
// A wait for a child's end: block the requests and SIGCHLD, then, in a loop,
// look at the child and sleep until one of them arrives; unblock at the end.
void BlockWaitSignals();
void SuspendUntilSignal();
void UnblockWaitSignals();

// ---------------------------------------------------------------- presentation
// What the user sees, on this machine in the terminal; later graphical.
class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual int MessageBox(const std::string& caption, const std::string& text, UINT type) = 0;
  virtual void ProgressOpen() = 0;
  virtual void ProgressSet(int percent) = 0;
  virtual void ProgressClose() = 0;
  virtual void Banner(const std::string& text) = 0;
};
Presenter& CurrentPresenter();

// Files the layer creates may be started as programs.
constexpr unsigned kCreateMode = 0766;
// The read-only attribute: a file with no write permission bit at all is
// read-only for every user of the layer, the superuser included, whom the
// host's permission checks would let through. Opening it for writing,
// truncating, deleting or replacing it fails with access denied (5).
bool IsReadOnlyMode(unsigned mode);
// True (last error 5) when the entry `host` itself, not what a link at that
// name leads to, is a read-only file; false when it is writable, a folder, a
// link or missing.
bool RefuseReadOnlyEntry(const std::string& host);
// Opens the host file `host` close-on-exec, refusing a folder as the platform
// does (access denied), and an existing read-only file when `flags` ask for
// writing. O_TRUNC empties the file only once it is known to be writable.
// `created` (when given) tells whether this call made the file. The
// descriptor, or -1 with the last error set.
int OpenHostFile(const std::string& host, int flags, bool* created = nullptr);

// A C runtime stream over the open descriptor `fd` in `hostMode`; on
// failure the descriptor is closed and the last error set. An unbuffered
// stream passes each write straight to the descriptor: for callers that write
// large blocks only.
enum class Buffering { Buffered, Unbuffered };
crt::FILE* StreamFromDescriptor(int fd, const char* hostMode, Buffering buffering = Buffering::Buffered);

}  // namespace plat::detail

namespace plat {
// Every HANDLE points to one of these; each kind (open file, folder search,
// process, thread) derives from it in its own source file.
struct KernelObject {
  virtual ~KernelObject() = default;
  // Releases what the object holds; false (with the last error set) on failure.
  virtual bool Close() { return true; }
};

// A kernel object that owns one host descriptor (an open file, a folder),
// closed by CloseHandle or, failing that, when the object goes.
struct DescriptorObject : KernelObject {
  explicit DescriptorObject(int descriptor) : fd(descriptor) {}
  ~DescriptorObject() override;
  bool Close() override;
  int fd;
};
}  // namespace plat

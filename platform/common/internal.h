// Shared pieces of the layer's implementation. Not for the system's code.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"

struct stat;

namespace plat::detail {

// A process-wide value of type T: made on first use and never destroyed, so
// that whatever runs to the very end of the process may still use it; one of
// each type. Each implementation's core/state.h lists its values.
template <class T>
T& ProcessWide() {
  static T* const value = new T;
  return *value;
}

// A pen and a brush as the screen drawing hands them over.
struct ScreenPen {
  bool none = false;  // PS_NULL: no outline
  int width = 1;
  COLORREF colour = 0;
};
struct ScreenBrush {
  COLORREF colour = 0xFFFFFF;
};

// ---------------------------------------------------------------- test seam
// The seam is compiled in only where KELVAST_TEST_SEAM is defined: the layer
// built for the tests and for the test builds of the programs. The layer the
// shipped programs link has none: no fault is ever armed, nothing is recorded,
// no environment variable of the seam is read, and the machine's own values
// hold (the presentation's screen and font, the real program, real waits).
struct FaultHit {
  DWORD code = 0;        // set as last error when shortCount < 0
  long shortCount = -1;  // >= 0: transfer only this many bytes
};
// A number in an event: "0x" and upper-case hexadecimal digits.
std::string Hex(std::uint32_t value);
// The screen the layer reports when no test sets one.
constexpr SIZE kDefaultScreen{1024, 768};

// The services that a test can make fail (platform/testing.h), by the names
// the tests use. A service becomes one by its name here and a CheckFault call.
inline constexpr const char* kFaultPoints[] = {
    "CloseHandle",
    "CreateDCA",
    "CreateDialogParamA",
    "CreateDirectoryA",
    "CreateFileA",
    "CreateProcessA",
    "CreateUniqueFolderInFolder",
    "DeleteFileA",
    "DeleteFileInFolder",
    "FindClose",
    "FindFirstFileA",
    "FindFirstFileInFolder",
    "FindNextFileA",
    "FindResourceEntry",
    "FlushFileBuffers",
    "FormatMessageA",
    "GetFileAttributesA",
    "GetFileTime",
    "GetFileAttributesInFolder",
    "GetFolderHandleAccess",
    "GetModuleFileNameA",
    "GetPrivateProfileStringA",
    "GetTempFileNameA",
    "GetTempPathA",
    "GetWindowsDirectoryA",
    "IsFolderPathPrivate",
    "IsPrivateFolder",
    "LoadCursorA",
    "LocalAlloc",
    "MessageBoxA",
    "MoveFileExA",
    "OpenFolderHandle",
    "OpenFolderInFolder",
    "RemoveDirectoryA",
    "RemoveFolderInFolder",
    "SetFileTime",
    "ShellExecuteExA",
    "WaitForSingleObject",
    "_lclose",
    "_lcreat",
    "_llseek",
    "_lopen",
    "_lread",
    "_lwrite",
    "fclose",
    "fopen",
    "fopenat",
    "fread",
    "fseek",
    "ftell",
    "fwrite",
    "getenv",
};
inline constexpr std::size_t kFaultPointCount = sizeof kFaultPoints / sizeof kFaultPoints[0];

// One of the fault points. Written as a string literal where a service checks
// for its fault, it is looked up while compiling: a name not in the list does
// not compile.
class FaultPoint {
 public:
  consteval FaultPoint(const char* name) : index_(IndexOf(name)) {}  // NOLINT: implicit by design
  // The fault point of that name at run time; none for a name not in the list.
  static std::optional<FaultPoint> Named(const std::string& name) {
    for (std::size_t i = 0; i < kFaultPointCount; ++i) {
      if (name == kFaultPoints[i]) return FaultPoint(i);
    }
    return std::nullopt;
  }
  std::size_t index() const { return index_; }
  const char* name() const { return kFaultPoints[index_]; }

 private:
  explicit constexpr FaultPoint(std::size_t index) : index_(index) {}
  static consteval std::size_t IndexOf(const char* name) {
    for (std::size_t i = 0; i < kFaultPointCount; ++i) {
      const char* known = kFaultPoints[i];
      std::size_t k = 0;
      while (known[k] != '\0' && known[k] == name[k]) ++k;
      if (known[k] == '\0' && name[k] == '\0') return i;
    }
    NotAFaultPoint();  // reached while compiling: a compile error names it
    return 0;
  }
  // Never defined: only named by a FaultPoint that is not in kFaultPoints.
  static void NotAFaultPoint();
  std::size_t index_;
};

#if defined(KELVAST_TEST_SEAM)
// The lock of the seam's state, which threads of a test may share: one thread
// may take it again while it holds it. The Windows builds use the compiler's
// win32 thread model, which has no standard mutexes; a critical section of
// the system serves there (win32/seam/seam_host.cpp).
#if defined(_WIN32)
class SeamMutex {
 public:
  SeamMutex();
  ~SeamMutex();
  SeamMutex(const SeamMutex&) = delete;
  SeamMutex& operator=(const SeamMutex&) = delete;
  void lock();
  void unlock();

 private:
  alignas(16) unsigned char section_[64];
};
#else
using SeamMutex = std::recursive_mutex;
#endif
// Counts one call of the service; tells whether a fault is armed for this call.
std::optional<FaultHit> CheckFault(FaultPoint point);
// Appends one event (fields joined by "|") to the record.
void Record(const std::string& event);
// Reads KELVAST_FAULTS, KELVAST_RECORD, KELVAST_SCREEN, KELVAST_TEXT_EXTENT,
// KELVAST_X11_LIBRARY once.
void LoadSeamFromEnvironment();
// What the seam holds for the other parts of the layer.
std::string ModuleFileNameOverride();      // empty: report the real program
std::optional<SIZE> ScreenOverride();      // KELVAST_SCREEN or SetScreen
std::string X11LibraryOverride();          // KELVAST_X11_LIBRARY; empty: the usual name
std::optional<SIZE> TextExtentOverride();  // KELVAST_TEXT_EXTENT or SetTextExtent
std::function<HWND()> ForegroundHook();    // empty function: the layer's own model
std::function<BOOL(HWND)> IsWindowHook();
std::function<void(DWORD)> SleepHook();             // empty function: really sleep
std::optional<std::size_t> SearchWindowOverride();  // SetSearchWindow
// The seam's few dealings with the host (seam_host.cpp of each layer):
// appends `text` to `path` in one write that lines of other processes never
// split; writes `path` anew with `text`; creates `file` and waits until it is
// gone (at most a minute); the base name of the running program's file.
void AppendToSeamFile(const std::string& path, const std::string& text);
void ReplaceSeamFile(const std::string& path, const std::string& text);
void PauseUntilGone(const std::string& file);
std::string ProgramBaseName();
#else
constexpr std::optional<FaultHit> CheckFault(FaultPoint) { return std::nullopt; }
inline void Record(const std::string&) {}
inline void LoadSeamFromEnvironment() {}
inline std::string ModuleFileNameOverride() { return {}; }
constexpr std::optional<SIZE> ScreenOverride() { return std::nullopt; }
inline std::string X11LibraryOverride() { return {}; }
constexpr std::optional<SIZE> TextExtentOverride() { return std::nullopt; }
inline std::function<HWND()> ForegroundHook() { return {}; }
inline std::function<BOOL(HWND)> IsWindowHook() { return {}; }
inline std::function<void(DWORD)> SleepHook() { return {}; }
constexpr std::optional<std::size_t> SearchWindowOverride() { return std::nullopt; }
#endif
// The start of most services: counts one call of the service, as CheckFault
// does, and tells whether the call is to fail, with the fault's code set as
// the last error. Never true in the shipped programs.
inline bool FaultArmed(FaultPoint point) {
  const auto fault = CheckFault(point);
  if (fault) SetLastError(fault->code);
  return fault.has_value();
}
// The start of a service that moves bytes: counts one call of the service,
// as CheckFault does. Empty when the call is to fail (the fault's code set as
// the last error); otherwise the most bytes it may move: the seam's short
// count, or no limit.
inline std::optional<std::size_t> TransferLimit(FaultPoint point) {
  const auto fault = CheckFault(point);
  if (!fault) return SIZE_MAX;
  if (fault->shortCount < 0) {
    SetLastError(fault->code);
    return std::nullopt;
  }
  return static_cast<std::size_t>(fault->shortCount);
}
// Records one event, in test builds only: elsewhere the event is not even put
// together, so the shipped programs spend nothing on what nobody reads.
#if defined(KELVAST_TEST_SEAM)
#define KELVAST_RECORD(event) ::plat::detail::Record(event)
#else
#define KELVAST_RECORD(event) static_cast<void>(0)
#endif
// The event of a step that may fail: `event`, with "|failed|<last error>"
// added when it did.
inline std::string OutcomeEvent(std::string event, BOOL ok) {
  if (!ok) event += "|failed|" + std::to_string(GetLastError());
  return event;
}
// Records "<service>|<path>" with the step's outcome (in test builds only)
// and gives back `ok`, so that a service can return through it.
inline BOOL RecordOutcome([[maybe_unused]] const char* service, [[maybe_unused]] const char* path, BOOL ok) {
  KELVAST_RECORD(OutcomeEvent(std::string(service) + "|" + (path != nullptr ? path : ""), ok));
  return ok;
}
inline BOOL RecordOutcome(const char* service, const std::string& path, BOOL ok) {
  return RecordOutcome(service, path.c_str(), ok);
}

// A search of every entry of the open folder `dir` (which it takes over and
// closes), in FindFirstFileA's order, of names and entry types only (as
// FindFirstFileInFolder gives them): the first entry goes to `first`,
// FindNextFileA yields the others, FindClose ends it. INVALID_HANDLE_VALUE
// with the last error 2 when there is none.
HANDLE NewFolderSearch(DIR* dir, WIN32_FIND_DATAA* first);

// ---------------------------------------------------------------- errors
// The step a host call took: a few host errors mean something of their own
// in some steps; elsewhere each has its one system code.
enum class HostStep {
  Any,
  Seek,          // EINVAL: a position before the start (131)
  Lock,          // EWOULDBLOCK: another holds the lock (32)
  OpenFolder,    // ENOTDIR: the entry is no folder (267)
  MakeEntry,     // EEXIST: the name is taken (183, not 80)
  ListFolder,    // ENOENT, ENOTDIR: the folder is not there (3)
  RemoveFolder,  // EEXIST: the folder is not empty (145); ENOTDIR: no folder (267)
  Rename,        // EEXIST 183; EXDEV 17; a folder in the way (EISDIR, ENOTDIR, ENOTEMPTY) 5
};
// The system code for the host error `error` of the step `step`.
DWORD ErrorFromErrno(int error, HostStep step = HostStep::Any);
void SetLastErrorFromErrno(int error, HostStep step = HostStep::Any);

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
// The host path of the existing entry `path` with its own status in `info`
// (a link's, not its target's); nothing, with the last error set, when there
// is none or it cannot be looked at.
std::optional<std::string> LookAtEntry(LPCSTR path, struct stat& info);
// The host folder that stands for drive C:, created private when first needed.
// It follows KELVAST_ROOT as it is at each call (tests change it per test).
// Empty, with the last error 5, when others could change it: the root or its
// Windows folder is not the user's or gives the group or others write
// permission, or a folder above it is open to others (IsFolderPathPrivate).
std::string DriveRoot();
// Whether the folder for drive C: is there already (DriveRoot makes it).
bool DriveIsMade();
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
// A descriptor that becomes readable once a request is held, and stays so; a
// wait that a request must end polls it. -1 while the program holds no
// requests (or the pipe could not be made).
int TerminationRequestPipe();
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

// ---------------------------------------------------------------- write signals
// A write to a pipe that nobody reads (SIGPIPE) and a write past the file-size
// limit (SIGXFSZ) are failed writes on the platform, with an error code
// (109, 223), never the program's end. RunWinMain ignores both signals for
// the program; a program that it starts gets back the action it had.
void IgnoreWriteSignals();
// Whether IgnoreWriteSignals set `signal` to be ignored (the program did not
// ignore it already): a started program gets its default action back.
bool WriteSignalIgnoredHere(int signal);

// ---------------------------------------------------------------- presentation
// What the user sees. One presentation is chosen when the layer first needs
// one (present.cpp): the X server's screen (x11/presenter.cpp), the terminal, or none
// (the test builds' record of events is then all there is). The services keep
// the objects and their meaning; the presentation only shows them.
class Presenter {
 public:
  virtual ~Presenter() = default;
  // A modal box; returns once the user has answered it, with IDOK.
  virtual int MessageBox(const std::string& caption, const std::string& text, UINT type);
  // Dialogs made from templates and their controls. `WindowChanged` follows
  // ShowWindow and UpdateWindow on a dialog, and every message that changes a
  // control (a clip opened or played, a bar moved). What the presentation
  // draws for a dialog it keeps behind `shown` of the dialog's object.
  virtual void WindowCreated(WindowObject* /*dialog*/) {}
  virtual void WindowChanged(WindowObject* /*window*/) {}
  virtual void WindowDestroyed(WindowObject* /*dialog*/) {}
  virtual void CursorChanged(WORD /*id*/) {}
  // The screen that a screen device context draws on, in screen pixels.
  // Nothing: the layer's own values (kDefaultScreen, 8 x 16 a character).
  virtual std::optional<SIZE> ScreenSize() { return std::nullopt; }
  virtual std::optional<SIZE> TextExtent(const std::string& /*text*/) { return std::nullopt; }
  // Rectangle: the outline runs through the pixels left..right-1 and
  // top..bottom-1, a pen of width w centred on it; the inside is filled.
  virtual void DrawRectangle(const RECT& /*outline*/, const ScreenPen& /*pen*/, const ScreenBrush& /*brush*/) {}
  // Text with its top-left corner at (x, y); opaque: on `background`.
  virtual void DrawText(int /*x*/, int /*y*/, const std::string& /*text*/, COLORREF /*colour*/, bool /*opaque*/,
                        COLORREF /*background*/) {}
  // Everything painted on the screen within `area` (null: all of it) goes;
  // the windows there paint themselves again.
  virtual void RepaintScreen(const RECT* /*area*/) {}
  // Windows of other programs: nothing when the presentation knows none.
  virtual std::optional<HWND> ForegroundWindow() { return std::nullopt; }
  virtual std::optional<bool> WindowExists(HWND /*window*/) { return std::nullopt; }
};
// The X server's presentation, or null when no server answers (or the X
// library cannot be loaded).
Presenter* OpenX11Presenter();

// Files the layer creates may be started as programs.
constexpr unsigned kCreateMode = 0766;
// The read-only attribute: a file with no write permission bit at all is
// read-only for every user of the layer, the superuser included, whom the
// host's permission checks would let through. Opening it for writing,
// truncating, deleting or replacing it fails with access denied (5).
bool IsReadOnlyMode(unsigned mode);
// The attributes of an entry seen through lstat (`info`): a symbolic link is a
// reparse point, and a folder when it leads to one (asked only when
// `followLinks`); neither a file nor a folder (a pipe, a socket, a device, or
// a link followed to one) is a device; read-only by IsReadOnlyMode. `path` is
// relative to the folder `at` (or AT_FDCWD).
DWORD EntryAttributes(int at, const char* path, const struct ::stat& info, bool followLinks);
// True (last error 5) when the entry `host` itself, not what a link at that
// name leads to, is a read-only file; false when it is writable, a folder, a
// link or missing.
bool RefuseReadOnlyEntry(const std::string& host);
// Opens the host file `host` close-on-exec, refusing a folder as the platform
// does (access denied), and so anything else that is not a regular file (a
// pipe, a socket, a device), without waiting for a pipe's other end, and an
// existing read-only file when `flags` ask for writing. O_TRUNC empties the file only once it is known to be writable.
// `created` (when given) tells whether this call made the file. The
// descriptor, or -1 with the last error set.
int OpenHostFile(const std::string& host, int flags, bool* created = nullptr);
// What the layer makes is a normal file or folder on the platform: its owner
// may read and write it (and search a folder), whatever the creation mask
// takes away. A mask of 222 would otherwise leave every new file read-only
// and every new folder closed to its own maker, which no call asked for.
// Gives back to the entry just made, open as `fd`, what the mask took from
// its owner; 0, or -1 with errno set.
int GiveOwnerBack(int fd, bool folder);
// mkdir of a folder that GiveOwnerBack has made whole; 0, or -1 with errno set.
// 0 too when the folder was gone or replaced right after its making: the
// caller's own open of the name finds that out.
int MakeFolderAt(int at, const char* name);

// Whether no one but the user and the superuser can change what leads to the
// folder open at `fd` (any kind of descriptor, O_PATH too): it and every
// folder above it up to the root belong to the user or the superuser, and none
// lets anyone else add, rename or remove entries (write permission for the
// group or others), unless it is sticky. False with the last error 5 when one
// does not, or with the code of a look that failed.
bool IsFolderPathPrivate(int fd);

// A C runtime stream that owns the open descriptor `fd` and passes each
// transfer straight to it, with no buffer: for callers that move large blocks
// only.
crt::FILE* UnbufferedStream(int fd);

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

namespace detail {
// Closes and deletes `object`, the kind of handle that the service `point`
// closes (null for a handle of another kind): the handle is gone afterwards
// whatever happens, as on the platform. CloseHandle and FindClose.
BOOL CloseObject(FaultPoint point, KernelObject* object);
// The descriptors of the handles made inheritable (SetHandleInformation), in
// the order they were made so; a descriptor leaves the list when it is closed.
const std::vector<int>& InheritableDescriptors();
}  // namespace detail
}  // namespace plat

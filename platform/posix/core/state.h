// Every process-wide value of the POSIX layer, in one place.
//
// The rule: each value is made on first use, by ProcessWide
// (common/internal.h), and never destroyed, so that whatever runs to the very
// end of the process (atexit handlers, destructors of static objects, the X
// connection thread, which is never joined) may still use it. Each value has a
// type of its own, which makes it one of a kind, and one accessor here, whose
// comment says who uses it and what guards it. A value whose type belongs to
// its concern is defined beside that type, in the file the comment names; the
// others are defined here.
//
// Kept out of this section, each for a reason:
// - what the handler of requests to end the program writes (the first request,
//   the counts of SIGTERM and SIGHUP, the request pipe; processes/termination.cpp),
//   and the mark the fork handler sets in the child (NameIndexes::forked_,
//   paths/paths.cpp): a handler may touch nothing that is made on first use, so
//   these are plain values of static storage, there from the start, each used
//   by its one file alone;
// - the last error (core/errors.cpp): one per thread, not per process;
// - the X function table `xlib` (presentation/x11/xlib.h): filled once by
//   LoadX11 before the connection thread starts, and kept beside the X headers,
//   which only the X presentation includes;
// - the invalid handle's object (common/handles.cpp): a constant, of which only
//   the address is used;
// - the test seam's state (common/seam.cpp, test builds only): common to both
//   implementations, and under the same rule.
#pragma once

#include <signal.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/internal.h"

namespace plat {

struct UiState;
struct GdiState;

namespace process {
struct ProcessState;
}  // namespace process

namespace detail {
class NameIndexes;
class X11Connection;
}  // namespace detail

// ------------------------------------------------------------ core
namespace detail {

// The descriptors of the handles made inheritable (SetHandleInformation),
// which a program started with inherited handles gets. The program's own
// thread alone.
struct InheritableState {
  std::vector<int> descriptors;
};
inline std::vector<int>& InheritableList() { return ProcessWide<InheritableState>().descriptors; }

}  // namespace detail

// ------------------------------------------------------------ paths
namespace detail {

// The index of names in the folders looked up by letter case (paths/paths.cpp);
// guarded by its own lock.
NameIndexes& Indexes();

// The drive C: root last made sure of (DriveRoot), and whether it is the
// user's alone; guarded by `lock`.
struct DriveRootState {
  std::mutex lock;
  std::string prepared;       // the last root whose WINDOWS folder was made sure of
  bool privateDrive = false;  // and whether it is the user's alone
};
inline DriveRootState& DriveRootChecked() { return ProcessWide<DriveRootState>(); }

}  // namespace detail

// ------------------------------------------------------------ folders
namespace detail {

// Serialises reading the file creation mask, which can only be read by being
// set (folders/folder_handles.cpp).
struct CreationMaskState {
  std::mutex lock;
};
inline std::mutex& CreationMaskLock() { return ProcessWide<CreationMaskState>().lock; }

// Where GetTempFileNameA starts its search for a free number: somewhere
// different in every process and call, so that programs running side by
// side seldom meet on a number. Atomic: any thread.
struct TempNumberState {
  std::atomic<unsigned> next{0};
  TempNumberState();  // seeded from the process id and the time (folders/folders.cpp)
};
inline std::atomic<unsigned>& NextTempNumber() { return ProcessWide<TempNumberState>().next; }

}  // namespace detail

// ------------------------------------------------------------ processes
namespace process {

// The processes of this program: handles of ended processes not yet reaped,
// the document openers, the desktop window (processes/process.cpp). The
// program's own thread alone.
ProcessState& Processes();

}  // namespace process

namespace detail {

// The running program's resources (RegisterResources, FindResourceEntry in
// processes/program.cpp); guarded by `lock`.
struct ResourceState {
  std::mutex lock;
  std::vector<const Resource*> resources;
};
inline ResourceState& Resources() { return ProcessWide<ResourceState>(); }

// What the requests to end the program keep beside the handler's own values
// (processes/termination.cpp). The program's own thread alone.
struct TerminationState {
  bool holding = false;            // HoldTerminationRequests has run
  sigset_t maskBeforeWait{};       // the signal mask a wait for a child restores
  sigset_t writeSignalsIgnored{};  // SIGPIPE and SIGXFSZ, as far as this layer ignores them
  bool writeSignalsSetUp = false;  // IgnoreWriteSignals has run
};
inline TerminationState& Termination() { return ProcessWide<TerminationState>(); }

}  // namespace detail

// The running program's module: its command line (processes/program.cpp).
// The program's own thread alone.
ModuleObject& Module();

// ------------------------------------------------------------ presentation

// The windows and cursors made by the window services
// (presentation/ui.cpp). The program's own thread alone; the X connection
// thread reads a window only while its caller waits for it.
UiState& Ui();

// The brushes, pens and device contexts made by the drawing services
// (presentation/gdi.cpp). The program's own thread alone.
GdiState& Gdi();

namespace detail {

// The presentation, chosen on first use by KELVAST_PRESENTATION and DISPLAY
// (presentation/present.cpp); the program's own thread chooses it.
Presenter& CurrentPresenter();

// The X connection whose display serves, for the library's handler of a
// lost connection, which is told only the display. Written by the connection
// thread before the display serves and read on that thread alone.
struct X11ConnectionState {
  X11Connection* serving = nullptr;
};
inline X11Connection*& ServingX11Connection() { return ProcessWide<X11ConnectionState>().serving; }

}  // namespace detail

}  // namespace plat

// Requests to end the program, held for the programs that ask for it.
//
// On this machine a request to end the program is a signal: SIGINT (an
// interrupt from the terminal), SIGTERM (a request to terminate) or SIGHUP (the
// terminal went away). A program that calls HoldTerminationRequests no longer
// ends at once: the handler only notes the signal, the program cleans up
// where it chooses to look, and EndIfTerminationRequested then ends it by the
// first signal it noted, with the default action, so that its parent sees the
// death by that signal. Signals ignored when the program started stay ignored.
//
// While such a program waits for a process it started (WaitForSingleObject),
// every SIGTERM and SIGHUP it holds is passed on to that process once. SIGINT
// is not: an interrupt from the terminal reaches the whole process group.
//
// Two signals have no counterpart on the platform at all: SIGPIPE (a write to
// a pipe that nobody reads) and SIGXFSZ (a write past the file-size limit).
// Every program on this layer ignores them, so that such a write is only a
// write that fails, with its error, and the program reports it and cleans up
// as after any other failed write.
//
// A wait of the layer that must give way to a request (a message box on the
// screen) watches the request pipe: the first request noted makes it readable
// for good.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "common/internal.h"
#include "posix/core/state.h"

namespace plat {
namespace {

constexpr int kRequests[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler writes: values of static storage, there from the start,
// since a handler may touch nothing made on first use (core/state.h). The rest
// of the requests' state is detail::Termination().
volatile sig_atomic_t pendingSignal = 0;  // the first request noted; 0: none
volatile sig_atomic_t termsNoted = 0;
volatile sig_atomic_t hangupsNoted = 0;
int requestPipe[2] = {-1, -1};  // one byte once the first request is noted; never read

extern "C" void NoteRequest(int signal) {
  // Runs with every other signal blocked (sa_mask), so nothing here races.
  if (pendingSignal == 0) {
    pendingSignal = signal;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(requestPipe[1], &byte, 1);
  }
  if (signal == SIGTERM) termsNoted = termsNoted + 1;
  if (signal == SIGHUP) hangupsNoted = hangupsNoted + 1;
}

// Only wakes a wait that sleeps in sigsuspend.
extern "C" void NoteChildEnd(int) {}

sigset_t WaitSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int request : kRequests) sigaddset(&set, request);
  sigaddset(&set, SIGCHLD);
  return set;
}

}  // namespace

void HoldTerminationRequests() {
  bool& holding = detail::Termination().holding;
  if (holding) return;
  // Without the pipe a request is still noted; a wait that watches for it then
  // ends only by itself (a box only once answered).
  if (::pipe2(requestPipe, O_CLOEXEC | O_NONBLOCK) != 0) requestPipe[0] = requestPipe[1] = -1;
  struct sigaction note {};
  note.sa_handler = &NoteRequest;
  sigfillset(&note.sa_mask);
  note.sa_flags = SA_RESTART;
  for (int request : kRequests) {
    struct sigaction previous {};
    if (::sigaction(request, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(request, &note, nullptr);
  }
  struct sigaction child {};
  child.sa_handler = &NoteChildEnd;
  sigemptyset(&child.sa_mask);
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &child, nullptr);
  holding = true;
}

BOOL TerminationRequested() { return pendingSignal != 0 ? TRUE : FALSE; }

void EndIfTerminationRequested() {
  const int signal = pendingSignal;
  if (signal == 0) return;
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), signal);
  ::_exit(128 + signal);  // not reached: the default action ends the process
}

namespace detail {

bool HoldsTerminationRequests() { return Termination().holding; }

int TerminationRequestPipe() { return requestPipe[0]; }

void PassRequestsOn(long pid, PassedRequests& passed) {
  if (!Termination().holding || pid <= 0) return;
  const int terms = termsNoted;
  const int hangups = hangupsNoted;
  if (terms != passed.terms) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    passed.terms = terms;
  }
  if (hangups != passed.hangups) {
    ::kill(static_cast<pid_t>(pid), SIGHUP);
    passed.hangups = hangups;
  }
}

void BlockWaitSignals() {
  const sigset_t set = WaitSignals();
  ::sigprocmask(SIG_BLOCK, &set, &Termination().maskBeforeWait);
}

void SuspendUntilSignal() { ::sigsuspend(&Termination().maskBeforeWait); }

void UnblockWaitSignals() { ::sigprocmask(SIG_SETMASK, &Termination().maskBeforeWait, nullptr); }

namespace {
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};
}  // namespace

void IgnoreWriteSignals() {
  TerminationState& state = Termination();
  if (state.writeSignalsSetUp) return;
  sigemptyset(&state.writeSignalsIgnored);
  for (int signal : kWriteSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(signal, &ignore, nullptr) == 0) sigaddset(&state.writeSignalsIgnored, signal);
  }
  state.writeSignalsSetUp = true;
}

bool WriteSignalIgnoredHere(int signal) {
  const TerminationState& state = Termination();
  return state.writeSignalsSetUp && sigismember(&state.writeSignalsIgnored, signal) == 1;
}

}  // namespace detail
}  // namespace plat

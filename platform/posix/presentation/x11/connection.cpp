// The connection thread: see connection.h.
#include "posix/presentation/x11/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "common/internal.h"
#include "posix/core/state.h"
#include "posix/presentation/x11/xlib.h"

namespace plat::detail {

namespace {

// A server that does not answer within this time is given up (a stopped
// server still accepts connections).
constexpr long long kConnectMicroseconds = 5000000;

}  // namespace

long long NowMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

X11Connection::~X11Connection() {
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

Link X11Connection::Connect() {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return Link::Failed;
  // The thread takes no signals: they reach the program's own thread, whose
  // waits for a child (sigsuspend) must see them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const bool started = ::pthread_create(&thread, nullptr, &ThreadMain, this) == 0;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) return Link::Failed;
  const long long deadline = NowMicroseconds() + kConnectMicroseconds;
  Link link = Link::Connecting;
  for (;;) {
    ::pthread_mutex_lock(&mutex_);
    const long long left = deadline - NowMicroseconds();
    if (link_ == Link::Connecting && (left <= 0 || TerminationRequested())) link_ = Link::Abandoned;
    link = link_;
    ::pthread_mutex_unlock(&mutex_);
    if (link != Link::Connecting) break;
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {TerminationRequestPipe(), POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>((left + 999) / 1000));
  }
  if (link == Link::Failed) {
    ::pthread_join(thread, nullptr);
  } else {
    ::pthread_detach(thread);
  }
  return link;
}

void X11Connection::HandOver(void (*run)(void*), void* argument) {
  ::pthread_mutex_lock(&mutex_);
  while (jobArgument_ != nullptr && !lost_) ::pthread_cond_wait(&cond_, &mutex_);
  if (!lost_) {
    job_ = run;
    jobArgument_ = argument;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    while (jobArgument_ == argument && !lost_) ::pthread_cond_wait(&cond_, &mutex_);
  }
  ::pthread_mutex_unlock(&mutex_);
}

void X11Connection::Wait(bool (*done)(void*), void* argument) {
  ::pthread_mutex_lock(&mutex_);
  while (!done(argument) && !lost_) ::pthread_cond_wait(&cond_, &mutex_);
  ::pthread_mutex_unlock(&mutex_);
}

void X11Connection::Tell(void (*change)(void*), void* argument) {
  ::pthread_mutex_lock(&mutex_);
  change(argument);
  ::pthread_cond_broadcast(&cond_);
  ::pthread_mutex_unlock(&mutex_);
}

void* X11Connection::ThreadMain(void* self) {
  auto* connection = static_cast<X11Connection*>(self);
  if (connection->Open()) connection->Serve();
  return nullptr;
}

bool X11Connection::Open() {
  Display* display = xlib.XOpenDisplay(nullptr);
  XFontStruct* font = display != nullptr ? xlib.XLoadQueryFont(display, "fixed") : nullptr;
  if (display != nullptr && font == nullptr) {
    xlib.XCloseDisplay(display);
    display = nullptr;
  }
  if (display != nullptr) {
    display_ = display;
    user_.Opened(display, font);
    ServingX11Connection() = this;
    previousErrorHandler_ = xlib.XSetErrorHandler(&IgnoreError);
    previousConnectionHandler_ = xlib.XSetIOErrorHandler(&ConnectionLost);
  }
  ::pthread_mutex_lock(&mutex_);
  const bool abandoned = link_ == Link::Abandoned;
  if (!abandoned) {
    link_ = display != nullptr ? Link::Serving : Link::Failed;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);  // Serve drains it
  }
  ::pthread_mutex_unlock(&mutex_);
  if (!abandoned) return display != nullptr;
  // Too late: the program shows on the terminal and no longer knows this one.
  if (display != nullptr) {
    xlib.XSetErrorHandler(previousErrorHandler_);
    xlib.XSetIOErrorHandler(previousConnectionHandler_);
    ServingX11Connection() = nullptr;
    xlib.XCloseDisplay(display);
  }
  delete &user_;  // and with it this connection
  return false;
}

void X11Connection::Serve() {
  for (;;) {
    ::pthread_mutex_lock(&mutex_);
    void (*run)(void*) = job_;
    void* argument = jobArgument_;
    ::pthread_mutex_unlock(&mutex_);
    if (argument != nullptr) {
      run(argument);
      ::pthread_mutex_lock(&mutex_);
      jobArgument_ = nullptr;
      ::pthread_cond_broadcast(&cond_);
      ::pthread_mutex_unlock(&mutex_);
    }
    const long long wait = user_.Animate();
    while (xlib.XPending(display_) > 0) {
      XEvent event;
      xlib.XNextEvent(display_, &event);
      user_.Handle(event);
    }
    xlib.XFlush(display_);
    // Once a request to end the program is held, its pipe stays readable:
    // the user answers what waits, and the pipe is no longer watched.
    const bool requested = TerminationRequested() != FALSE;
    if (requested) user_.TerminationHeld();
    pollfd fds[3] = {{ConnectionNumber(display_), POLLIN, 0},
                     {wake_[0], POLLIN, 0},
                     {requested ? -1 : TerminationRequestPipe(), POLLIN, 0}};
    ::pthread_mutex_lock(&mutex_);
    const bool pending = jobArgument_ != nullptr;
    ::pthread_mutex_unlock(&mutex_);
    if (pending) continue;
    ::poll(fds, 3, wait < 0 ? -1 : static_cast<int>((wait + 999) / 1000));
    char drain[64];
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
  }
}

int X11Connection::IgnoreError(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

// The server is gone: nothing is shown any more, and nobody waits for it.
// Xlib ends the program when this returns, so the thread stops here.
int X11Connection::ConnectionLost(Display* /*display*/) {
  X11Connection* serving = ServingX11Connection();
  ::pthread_mutex_lock(&serving->mutex_);
  serving->lost_ = true;
  ::pthread_cond_broadcast(&serving->cond_);
  ::pthread_mutex_unlock(&serving->mutex_);
  for (;;) ::pause();
}

}  // namespace plat::detail

// The connection to the X server and the one thread that calls Xlib.
//
// The connection thread opens the display and its core font "fixed", and from
// then on it is the only thread that calls Xlib: the presenter hands it its
// work (Run) and waits until it is done. Between jobs the thread serves the
// server's events and lets the presenter move its animations on, so that
// windows stay painted and clips move although the program runs no message
// loop. A server that has not answered within five seconds (a stopped one
// still accepts the connection) is given up, and so is one still connecting
// when a request to end the program is held: the terminal shows instead. The
// thread takes no signals.
#pragma once

#include <X11/Xlib.h>
#include <pthread.h>

#include <type_traits>

namespace plat::detail {

// The monotonic clock, in microseconds.
long long NowMicroseconds();

// How far the connection has come.
enum class Link {
  Connecting,  // the thread opens the display
  Serving,     // it is open and the thread serves it
  Failed,      // no display, or not the font: the thread has ended
  Abandoned,   // the program stopped waiting; the thread cleans up if it ever returns
};

// What the connection thread serves: the presentation on the display. Every
// call comes on the connection thread.
class ConnectionUser {
 public:
  ConnectionUser() = default;
  ConnectionUser(const ConnectionUser&) = delete;
  ConnectionUser& operator=(const ConnectionUser&) = delete;
  // Deleted by the connection thread once Connect has abandoned it.
  virtual ~ConnectionUser() = default;
  // The display and its font are open; called once, before Connect returns
  // Serving, so that the user may prepare what it draws with.
  virtual void Opened(Display* display, XFontStruct* font) = 0;
  // Moves what plays on to where it is due; the time until the next change is
  // due, in microseconds (-1: nothing plays).
  virtual long long Animate() = 0;
  // One event of the server.
  virtual void Handle(XEvent& event) = 0;
  // A request to end the program is held: whatever waits for the user is
  // answered, as the user would. Called on every round while it is held.
  virtual void TerminationHeld() = 0;
};

class X11Connection {
 public:
  explicit X11Connection(ConnectionUser& user) : user_(user) {}
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;
  ~X11Connection();

  // Starts the connection thread, which opens the display, and waits for it
  // at most five seconds, or until a request to end the program is held.
  // Serving: the connection serves the user. Failed: the thread has ended and
  // the caller deletes the user. Abandoned: the thread, still connecting, owns
  // the user now and deletes it when the display's opening returns.
  Link Connect();

  // Runs `job` on the connection thread and returns when it is done; does
  // nothing once the server is gone.
  template <class F>
  void Run(F&& job) {
    using Job = std::remove_reference_t<F>;
    HandOver([](void* f) { (*static_cast<Job*>(f))(); }, &job);
  }

  // Waits until `done()` holds, read under the connection's lock, or the
  // server is gone. Not on the connection thread.
  template <class F>
  void WaitUntil(F&& done) {
    using Done = std::remove_reference_t<F>;
    Wait([](void* f) { return static_cast<bool>((*static_cast<Done*>(f))()); }, &done);
  }

  // Runs `change` under the connection's lock and wakes every WaitUntil.
  template <class F>
  void Announce(F&& change) {
    using Change = std::remove_reference_t<F>;
    Tell([](void* f) { (*static_cast<Change*>(f))(); }, &change);
  }

 private:
  void HandOver(void (*run)(void*), void* argument);
  void Wait(bool (*done)(void*), void* argument);
  void Tell(void (*change)(void*), void* argument);

  static void* ThreadMain(void* self);
  // Opens the display and its font and lets the user prepare; tells Connect
  // how it went. True: the display serves. After a failure nothing is left
  // open and the library's error handlers are its own.
  bool Open();
  void Serve();
  static int IgnoreError(Display*, XErrorEvent*);
  static int ConnectionLost(Display*);

  ConnectionUser& user_;
  // Set by the connection thread before it tells Connect the display serves.
  Display* display_ = nullptr;

  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond_ = PTHREAD_COND_INITIALIZER;
  void (*job_)(void*) = nullptr;
  void* jobArgument_ = nullptr;
  bool lost_ = false;
  Link link_ = Link::Connecting;
  // Wakes the other side: Connect once the thread has opened the display (or
  // failed to), then the thread's poll when a job is waiting.
  int wake_[2] = {-1, -1};
  XErrorHandler previousErrorHandler_ = nullptr;
  XIOErrorHandler previousConnectionHandler_ = nullptr;
};

}  // namespace plat::detail

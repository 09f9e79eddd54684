// A stand-in for the X library, loaded by a program under test in its place
// (KELVAST_X11_LIBRARY). Every function is the real library's (it is linked
// against it), but the few below pass through here, so that the test can see
// how the program used the library:
//   - with X11_STAND_IN_NO_FONT set, no font can be loaded;
//   - calls of the library from any thread other than the one that opened the
//     first display are counted;
//   - displays opened and not closed, and error handlers installed and not
//     put back, are counted.
// At the program's end the counts go to the file X11_STAND_IN_REPORT, one
// line: "open=N handlers=N foreign=N".
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* Real(const char* name) {
  static void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  return library != nullptr ? ::dlsym(library, name) : nullptr;
}

// The real library's function of that name, of the type of ours.
template <class F>
F* RealFunction(F* /*ours*/, const char* name) {
  void* found = Real(name);
  F* function = nullptr;
  static_assert(sizeof function == sizeof found);
  std::memcpy(&function, &found, sizeof found);
  return function;
}

std::atomic<int> openDisplays{0};
std::atomic<int> foreignCalls{0};
std::atomic<bool> owned{false};
pthread_t owner;

// The library's own handlers, as it answered the first change; whether ours differ now.
XErrorHandler firstErrorHandler = nullptr;
XIOErrorHandler firstConnectionHandler = nullptr;
bool errorHandlerChanged = false;
bool connectionHandlerChanged = false;

// Counts a call made on any thread but the one that opened the display.
void NoteCallerThread() {
  if (owned.load() && ::pthread_equal(owner, ::pthread_self()) == 0) ++foreignCalls;
}

__attribute__((destructor)) void Report() {
  const char* path = std::getenv("X11_STAND_IN_REPORT");
  if (path == nullptr) return;
  if (FILE* file = std::fopen(path, "w")) {
    std::fprintf(file, "open=%d handlers=%d foreign=%d\n", openDisplays.load(),
                 (errorHandlerChanged ? 1 : 0) + (connectionHandlerChanged ? 1 : 0), foreignCalls.load());
    std::fclose(file);
  }
}

}  // namespace

// NOLINTBEGIN(readability-identifier-naming): the library's own names
extern "C" Display* XOpenDisplay(const char* name) {
  NoteCallerThread();
  Display* display = RealFunction(&XOpenDisplay, "XOpenDisplay")(name);
  if (display == nullptr) return nullptr;
  if (!owned.load()) {
    owner = ::pthread_self();
    owned.store(true);
  }
  ++openDisplays;
  return display;
}

extern "C" int XCloseDisplay(Display* display) {
  NoteCallerThread();
  --openDisplays;
  return RealFunction(&XCloseDisplay, "XCloseDisplay")(display);
}

extern "C" XFontStruct* XLoadQueryFont(Display* display, const char* name) {
  NoteCallerThread();
  if (std::getenv("X11_STAND_IN_NO_FONT") != nullptr) return nullptr;
  return RealFunction(&XLoadQueryFont, "XLoadQueryFont")(display, name);
}

extern "C" int XTextWidth(XFontStruct* font, const char* text, int count) {
  NoteCallerThread();
  return RealFunction(&XTextWidth, "XTextWidth")(font, text, count);
}

extern "C" int XSync(Display* display, Bool discard) {
  NoteCallerThread();
  return RealFunction(&XSync, "XSync")(display, discard);
}

extern "C" int XPending(Display* display) {
  NoteCallerThread();
  return RealFunction(&XPending, "XPending")(display);
}

extern "C" XErrorHandler XSetErrorHandler(XErrorHandler handler) {
  NoteCallerThread();
  const XErrorHandler previous = RealFunction(&XSetErrorHandler, "XSetErrorHandler")(handler);
  if (firstErrorHandler == nullptr) firstErrorHandler = previous;
  errorHandlerChanged = handler != nullptr && handler != firstErrorHandler;
  return previous;
}

extern "C" XIOErrorHandler XSetIOErrorHandler(XIOErrorHandler handler) {
  NoteCallerThread();
  const XIOErrorHandler previous = RealFunction(&XSetIOErrorHandler, "XSetIOErrorHandler")(handler);
  if (firstConnectionHandler == nullptr) firstConnectionHandler = previous;
  connectionHandlerChanged = handler != nullptr && handler != firstConnectionHandler;
  return previous;
}
// NOLINTEND(readability-identifier-naming)

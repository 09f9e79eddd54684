// A stand-in document viewer for the X tests, started as xdg-open: it opens a
// window, makes it the active window of the screen (Xvfb has no window
// manager, so it sets the root window's _NET_ACTIVE_WINDOW itself), keeps it
// for a second and closes it. VIEWER_LOG gets "opened MS" and "closed MS",
// steady-clock milliseconds, once the server has seen each step.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

void Log(const char* what) {
  const char* log = std::getenv("VIEWER_LOG");
  if (log == nullptr) return;
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  std::ofstream(log, std::ios::app) << what << " " << now.count() << "\n";
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const Window root = DefaultRootWindow(display);
  const Window window = XCreateSimpleWindow(display, root, 10, 10, 200, 100, 0, 0, 0xFFFFFF);
  XStoreName(display, window, "viewer");
  XMapRaised(display, window);
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(display, root, active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&window), 1);
  XSync(display, False);
  Log("opened");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  XDestroyWindow(display, window);
  XSync(display, False);
  Log("closed");
  XCloseDisplay(display);
  return 0;
}

// A private X server for a test: Xvfb on a display number it picks itself
// (-displayfd), of a given screen size and a white root window, with the test's own connection to read
// pixels back, find windows and send keys. Ended when the object goes.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A window straight below the root, as the server has it now.
struct TopWindow {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false;
  bool overrideRedirect = false;
  std::string name;
};

class XvfbServer {
 public:
  XvfbServer(int width, int height) { Start(width, height); }
  ~XvfbServer() {
    if (display_ != nullptr) XCloseDisplay(display_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // False, with the reason in error(), when no server could be started.
  bool ok() const { return display_ != nullptr; }
  const std::string& error() const { return error_; }
  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }
  Display* display() const { return display_; }

  // The colour of one screen pixel as 0xRRGGBB.
  std::uint32_t Pixel(int x, int y) const {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFFFFFFFF;
    const std::uint32_t rgb = Rgb(image, XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return rgb;
  }

  // A rectangle of the screen, row by row, each pixel 0xRRGGBB.
  std::vector<std::uint32_t> Pixels(int x, int y, int width, int height) const {
    std::vector<std::uint32_t> out;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        out.push_back(Rgb(image, XGetPixel(image, column, row)));
      }
    }
    XDestroyImage(image);
    return out;
  }

  std::vector<TopWindow> TopWindows() const {
    std::vector<TopWindow> found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XSync(display_, False);
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
      return found;
    }
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, children[i], &attributes) == 0) continue;
      TopWindow window;
      window.id = children[i];
      window.x = attributes.x;
      window.y = attributes.y;
      window.width = attributes.width;
      window.height = attributes.height;
      window.mapped = attributes.map_state == IsViewable;
      window.overrideRedirect = attributes.override_redirect != 0;
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
        window.name = name;
        XFree(name);
      }
      found.push_back(window);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The mapped windows below the root that `match` accepts.
  std::vector<TopWindow> Mapped(const std::function<bool(const TopWindow&)>& match) const {
    std::vector<TopWindow> found;
    for (const TopWindow& window : TopWindows()) {
      if (window.mapped && match(window)) found.push_back(window);
    }
    return found;
  }

  // Polls (every 20 ms, at most `seconds`) until `done` holds; whether it did.
  static bool WaitFor(const std::function<bool()>& done, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // A key press of `keysym` sent to `window`, as the server would deliver it.
  void SendKey(Window window, KeySym keysym) const {
    XEvent event{};
    event.xkey.type = KeyPress;
    event.xkey.display = display_;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display_);
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display_, keysym);
    XSendEvent(display_, window, True, KeyPressMask, &event);
    XSync(display_, False);
  }

 private:
  static std::uint32_t Rgb(const XImage* image, unsigned long pixel) {
    const auto channel = [pixel](unsigned long mask) -> std::uint32_t {
      if (mask == 0) return 0;
      int shift = 0;
      while (((mask >> shift) & 1) == 0) ++shift;
      const unsigned long value = (pixel & mask) >> shift;
      const unsigned long top = mask >> shift;
      return static_cast<std::uint32_t>(value * 255 / top);
    };
    return channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
  }

  void Start(int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) {
      error_ = "no pipe";
      return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string displayFd = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", displayFd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", "-wr", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      error_ = "cannot fork";
      return;
    }
    // The server writes its display number once it is ready.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    while (::poll(&wait, 1, 15000) > 0) {
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
      error_ = "Xvfb did not start (is the xvfb package installed?)";
      return;
    }
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) {
      error_ = "cannot connect to Xvfb on " + name_;
      return;
    }
    // A window may go between listing it and asking for its attributes or
    // name: such a query fails (and is skipped) instead of ending the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }

  pid_t pid_ = -1;
  std::string name_;
  std::string error_;
  Display* display_ = nullptr;
};

}  // namespace testsupport

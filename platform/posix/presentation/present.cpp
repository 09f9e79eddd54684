// The choice of the presentation, and the terminal's.
//
// KELVAST_PRESENTATION chooses: "x11" the X server's screen (the terminal's
// when no server answers), "terminal", or "none" (nothing is shown; a message
// box is answered at once with OK). Unset, the shipped layer shows on the X
// server that DISPLAY names when it answers, else on the terminal; the test
// builds show on the terminal, so that a test run never waits for somebody
// at a display.
//
// On the terminal (standard error) a message box is one line "caption: text"
// and is answered with OK once written. While standard error takes nothing
// (a pipe nobody reads, a terminal held), a request to end the program
// answers it all the same: what is left of the line is given up, and so is
// every later line that cannot be written at once. A dialog with a progress bar or a playing
// clip is one line with a bar, the percentage and a small looping animation,
// drawn only when standard error is a terminal and cleared when the dialog is
// hidden or goes. Text drawn on the screen is a line of its own, in the text
// colour on the colour of the rectangle drawn under it, on a terminal.
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/internal.h"
#include "posix/core/state.h"
#include "posix/presentation/windowing.h"

namespace plat::detail {

int Presenter::MessageBox(const std::string&, const std::string&, UINT) { return IDOK; }

namespace {

constexpr int kBarWidth = 30;
constexpr char kSpinner[] = {'|', '/', '-', '\\'};
constexpr char kClearLine[] = "\r\033[2K";

// Standard error; a line that cannot be written is lost, as on a terminal.
// Pieces of at most PIPE_BUF bytes, each once standard error takes more: a
// pipe that has room for a piece takes it without waiting.
void WriteAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // The request pipe stays readable once a request is held.
    pollfd fds[2] = {{STDERR_FILENO, POLLOUT, 0}, {TerminationRequestPipe(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[0].revents == 0) return;  // a request came while standard error took nothing
    const std::size_t piece = std::min<std::size_t>(text.size() - done, PIPE_BUF);
    const ssize_t written = ::write(STDERR_FILENO, text.data() + done, piece);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

bool OnTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string WithoutTrailingLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The terminal's nearest colour: one bit per channel at half strength or
// more, bright when a channel is fully on.
int AnsiColour(COLORREF colour, bool& bright) {
  const unsigned red = colour & 0xFF;
  const unsigned green = (colour >> 8) & 0xFF;
  const unsigned blue = (colour >> 16) & 0xFF;
  bright = red > 0xC0 || green > 0xC0 || blue > 0xC0;
  return (red >= 0x80 ? 1 : 0) | (green >= 0x80 ? 2 : 0) | (blue >= 0x80 ? 4 : 0);
}

class TerminalPresenter final : public Presenter {
 public:
  int MessageBox(const std::string& caption, const std::string& text, UINT /*type*/) override {
    OwnLine(caption + ": " + WithoutTrailingLineEnds(text) + "\n");
    return IDOK;
  }

  void WindowChanged(WindowObject* window) override {
    if (window->kind == WindowObject::Kind::Dialog) {
      if (!window->visible && shown_ == window) Close();
      return;
    }
    WindowObject* dialog = window->parent;
    if (dialog == nullptr || !dialog->visible) return;
    const bool bar = window->controlClass == WindowObject::ControlClass::ProgressBar;
    if (!bar && !window->playing) return;
    if (shown_ != dialog) {
      if (shown_ != nullptr) Close();
      shown_ = dialog;
      percent_ = 0;
      frame_ = 0;
      Draw();
    }
    if (bar) {
      percent_ = window->position;
      ++frame_;
      Draw();
    }
  }

  void WindowDestroyed(WindowObject* dialog) override {
    if (shown_ == dialog) Close();
  }

  void DrawRectangle(const RECT& outline, const ScreenPen&, const ScreenBrush& brush) override {
    painted_.push_back({outline, brush.colour});
  }

  void DrawText(int x, int y, const std::string& text, COLORREF colour, bool opaque, COLORREF background) override {
    if (!OnTerminal()) {
      OwnLine(text + "\n");
      return;
    }
    bool hasBackground = opaque;
    for (const auto& area : painted_) {  // the last one drawn is on top
      const RECT& r = area.outline;
      if (!opaque && x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        background = area.colour;
        hasBackground = true;
      }
    }
    bool bright = false;
    std::string style = "\033[";
    const int foreground = AnsiColour(colour, bright);
    if (bright) style += "1;";
    style += std::to_string(30 + foreground);
    if (hasBackground) {
      style += ';';
      style += std::to_string(40 + AnsiColour(background, bright));
    }
    OwnLine(style + "m" + text + "\033[0m\n");
  }

  void RepaintScreen(const RECT*) override { painted_.clear(); }

 private:
  struct Painted {
    RECT outline;
    COLORREF colour;
  };

  void Close() {
    shown_ = nullptr;
    if (drawn_) WriteAll(kClearLine);
    drawn_ = false;
  }

  // Writes a line of its own; a progress line on screen is put back below it.
  void OwnLine(const std::string& line) {
    if (drawn_) WriteAll(kClearLine);
    WriteAll(line);
    if (drawn_) Draw();
  }

  void Draw() {
    if (shown_ == nullptr || !OnTerminal()) return;
    const int filled = percent_ * kBarWidth / 100;
    std::string line = kClearLine;
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    line += "] ";
    const std::string number = std::to_string(percent_);
    line.append(3 - number.size(), ' ');
    line += number;
    line += "% ";
    line += kSpinner[frame_ % sizeof kSpinner];
    WriteAll(line);
    drawn_ = true;
  }

  WindowObject* shown_ = nullptr;  // the dialog whose progress line is up
  bool drawn_ = false;
  int percent_ = 0;
  unsigned frame_ = 0;
  std::vector<Painted> painted_;  // rectangles on the screen since the last repaint
};

Presenter* Choose() {
  const char* choice = std::getenv("KELVAST_PRESENTATION");
  if (choice != nullptr && std::strcmp(choice, "none") == 0) return new Presenter;
  bool x11 = choice != nullptr && std::strcmp(choice, "x11") == 0;
#if !defined(KELVAST_TEST_SEAM)
  if (choice == nullptr || *choice == '\0') x11 = true;
#endif
  if (x11) {
    if (Presenter* presenter = OpenX11Presenter()) return presenter;
  }
  return new TerminalPresenter;
}

}  // namespace

namespace {
struct ChosenPresenter {
  Presenter* presenter = Choose();
};
}  // namespace

Presenter& CurrentPresenter() { return *ProcessWide<ChosenPresenter>().presenter; }

}  // namespace plat::detail

// What the user sees on this machine: the terminal's standard error.
//
// A message box is one line "caption: text" and is answered at once with OK.
// The progress window is one line with a bar, the percentage and a small
// looping animation, drawn only when standard error is a terminal and cleared
// when the window goes. The start banner is its text on a line of its own,
// yellow on dark blue on a terminal.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal.h"

namespace plat::detail {

namespace {

constexpr int kBarWidth = 30;
constexpr char kSpinner[] = {'|', '/', '-', '\\'};
constexpr char kClearLine[] = "\r\033[2K";

void WriteAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool OnTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string WithoutTrailingLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class TerminalPresenter final : public Presenter {
 public:
  int MessageBox(const std::string& caption, const std::string& text, UINT /*type*/) override {
    OwnLine(caption + ": " + WithoutTrailingLineEnds(text) + "\n");
    return IDOK;
  }

  void ProgressOpen() override {
    open_ = true;
    percent_ = 0;
    frame_ = 0;
    Draw();
  }

  void ProgressSet(int percent) override {
    if (!open_) return;
    percent_ = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    ++frame_;
    Draw();
  }

  void ProgressClose() override {
    if (!open_) return;
    open_ = false;
    if (drawn_) WriteAll(kClearLine);
    drawn_ = false;
  }

  void Banner(const std::string& text) override {
    if (OnTerminal()) {
      OwnLine("\033[1;33;44m" + text + "\033[0m\n");
    } else {
      OwnLine(text + "\n");
    }
  }

 private:
  // Writes a line of its own; a progress line on screen is put back below it.
  void OwnLine(const std::string& line) {
    if (drawn_) WriteAll(kClearLine);
    WriteAll(line);
    if (drawn_) Draw();
  }

  void Draw() {
    if (!open_ || !OnTerminal()) return;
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

  bool open_ = false;
  bool drawn_ = false;
  int percent_ = 0;
  unsigned frame_ = 0;
};

}  // namespace

Presenter& CurrentPresenter() {
  static TerminalPresenter* presenter = new TerminalPresenter;  // used to the very end
  return *presenter;
}

}  // namespace plat::detail

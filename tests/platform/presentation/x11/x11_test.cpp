// The presentation on an X server: the progress window, its clip and bar, the
// error box over it, the banner on the screen and its removal, the document
// launch's wait for the viewer's window, requests to end the program while a
// box is open or the display connects, the library used from one thread and
// left as found after a failure, and the terminal where no X is to be had.
// Every test runs its own Xvfb and reads the screen back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>

#include "platform/testing.h"
#include "process_helpers.h"
#include "xvfb.h"

namespace kelvast::launcher::resources {
extern const unsigned char kClip[];
extern const std::size_t kClipSize;
}  // namespace kelvast::launcher::resources

namespace x11_test {
namespace {

using namespace testsupport;
using testsupport::TopWindow;
using testsupport::XvfbServer;

constexpr std::uint32_t kFace = 0xD4D0C8;     // the dialogs' background
constexpr std::uint32_t kBarFill = 0x000080;  // the bar's fill
constexpr std::uint32_t kWhite = 0xFFFFFF;    // the test server's root window

// A program running in the background with its own environment; its
// standard error goes to a file when it has ended.
class Started {
 public:
  Started(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& set,
          fs::path errFile)
      : program_(argv, RunOptions{{}, set, {}}), errFile_(std::move(errFile)) {}
  // The exit code; -1 when it did not end normally.
  int Wait() { return Finish().exitCode; }
  RunResult Finish() {
    RunResult r = program_.Finish();
    WriteFile(errFile_, r.err);
    return r;
  }
  bool Running() { return program_.Running(); }
  void SendSignal(int signal) { program_.SendSignal(signal); }
  // Whether it ends within `seconds`; one that does not is killed.
  bool EndsWithin(double seconds) {
    if (XvfbServer::WaitFor([&] { return !Running(); }, seconds)) return true;
    program_.SendSignal(SIGKILL);
    return false;
  }

 private:
  testsupport::RunningProgram program_;
  fs::path errFile_;
};

long long SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Dialog units to pixels for the font "fixed" (6 x 13), rounded.
int UnitsX(int units) { return (units * 6 + 2) / 4; }
int UnitsY(int units) { return (units * 13 + 4) / 8; }
constexpr int kFrame = 3;

class X11Test : public ::testing::Test {
 protected:
  TempFolder dir_{"kelvast-x11"};

  // A server of that size, or a skipped test when none can start.
  std::unique_ptr<XvfbServer> Server(int width, int height) {
    auto server = std::make_unique<XvfbServer>(width, height);
    if (!server->ok()) return nullptr;
    XFontStruct* font = XLoadQueryFont(server->display(), "fixed");
    EXPECT_NE(font, nullptr);
    if (font != nullptr) {
      // The expectations below are worked out for this font.
      EXPECT_EQ(font->max_bounds.width, 6);
      EXPECT_EQ(font->ascent + font->descent, 13);
      XFreeFont(server->display(), font);
    }
    return server;
  }

  std::vector<std::pair<std::string, std::string>> Environment(const XvfbServer& server) {
    fs::create_directories(dir_ / "root");
    fs::create_directories(dir_ / "tmp");
    return {{"DISPLAY", server.name()},
            {"KELVAST_PRESENTATION", "x11"},
            {"X11_PROBE_HOLD", (dir_ / "hold").string()},
            {"KELVAST_ROOT", (dir_ / "root").string()},
            {"TMP", (dir_ / "tmp").string()},
            {"TEMP", (dir_ / "tmp").string()},
            {"KELVAST_RECORD", (dir_ / "record.txt").string()}};
  }

  // A launcher file whose payload is readme.txt and whose command opens it
  // as a document; empty when it could not be made (the failure is reported).
  fs::path DocumentLauncher() { return Launcher("#%s\\readme.txt"); }

  // The same with another command.
  // (`unchecked`: a command that starts no file of the payload).
  fs::path Launcher(const std::string& command, bool unchecked = false) {
    WriteFile(dir_ / "readme.txt", "Read me.\r\n");
    const fs::path launcher = dir_ / "setup.exe";
    std::vector<std::string> argv = {
        KELVAST_PACK_PATH, "create", "--force",  "--stub",          KELVAST_STUB_PATH,
        "--command",       command,  "--output", launcher.string(), (dir_ / "readme.txt").string()};
    if (unchecked) argv.insert(argv.begin() + 3, "--no-check-command");
    const RunResult made = RunProgram(argv);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return made.exitCode == 0 ? launcher : fs::path();
  }

  fs::path Hold(int n) const { return dir_.path() / ("hold-" + std::to_string(n)); }
  bool WaitForHold(int n) {
    return XvfbServer::WaitFor([&] { return fs::exists(Hold(n)); });
  }

  // The progress window: the one mapped override-redirect window of its size.
  static std::vector<TopWindow> ProgressWindows(const XvfbServer& server) {
    return server.Mapped([](const TopWindow& w) {
      return w.overrideRedirect && w.width == UnitsX(192) + 2 * kFrame && w.height == UnitsY(60) + 2 * kFrame;
    });
  }
};

// `var` names the variable made.
#define START_SERVER(var, w, h)                                     \
  auto var = Server(w, h); /* NOLINT(bugprone-macro-parentheses) */ \
  if (!(var)) GTEST_SKIP() << "no X server could be started: " << XvfbServer((w), (h)).error()

// ---------------------------------------------------------------- progress window

TEST_F(X11Test, ProgressWindowIsCentredAndSizedFromTheFontOnScreensOfTwoSizes) {
  for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1024, 768}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    START_SERVER(server, width, height);
    Started probe({X11_PROBE, "progress", "0"}, Environment(*server), dir_ / "err.txt");
    ASSERT_TRUE(WaitForHold(1));
    const auto windows = ProgressWindows(*server);
    ASSERT_EQ(windows.size(), 1u);
    const int w = 288 + 6;  // 192 x 60 units of 6 x 13 pixels, and the frame
    const int h = 98 + 6;
    EXPECT_EQ(windows[0].x, (width - w) / 2);
    EXPECT_EQ(windows[0].y, (height - h) / 2);
    EXPECT_EQ(windows[0].name, "");  // no title bar: not a managed window
    // The raised frame, then the dialog's face.
    EXPECT_EQ(server->Pixel(windows[0].x + w - 1, windows[0].y + h - 1), 0x404040u);
    EXPECT_EQ(server->Pixel(windows[0].x + 1, windows[0].y + 1), kWhite);
    EXPECT_EQ(server->Pixel(windows[0].x + 3, windows[0].y + h - 4), kFace);
    fs::remove(Hold(1));
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_TRUE(ProgressWindows(*server).empty());
  }
}

TEST_F(X11Test, BarIsFilledFromTheLeftToItsPosition) {
  START_SERVER(server, 640, 480);
  struct Case {
    int percent;
    bool upper;  // the controls' class names in capitals
  };
  for (const auto [percent, upper] : {Case{0, false}, Case{50, false}, Case{100, false}, Case{50, true}}) {
    SCOPED_TRACE(std::to_string(percent) + (upper ? " upper" : ""));
    std::vector<std::string> argv = {X11_PROBE, "progress", std::to_string(percent)};
    if (upper) argv.emplace_back("upper");
    Started probe(argv, Environment(*server), dir_ / "err.txt");
    ASSERT_TRUE(WaitForHold(1));
    const auto windows = ProgressWindows(*server);
    ASSERT_EQ(windows.size(), 1u);
    // Control 1002 at (4, 36), 184 x 16 units; a border, a gap, then the fill.
    const int left = windows[0].x + kFrame + UnitsX(4) + 2;
    const int inner = UnitsX(184) - 4;
    const int middle = windows[0].y + kFrame + UnitsY(36) + UnitsY(16) / 2;
    const int filled = inner * percent / 100;
    const auto row = server->Pixels(left, middle, inner, 1);
    ASSERT_EQ(row.size(), static_cast<std::size_t>(inner));
    for (int x = 0; x < inner; ++x) {
      ASSERT_EQ(row[static_cast<std::size_t>(x)], x < filled ? kBarFill : kFace) << "column " << x;
    }
    EXPECT_EQ(server->Pixel(left - 2, middle), 0x808080u);  // the border
    fs::remove(Hold(1));
    EXPECT_EQ(probe.Wait(), 0);
  }
}

// The clip's frames as the test decodes them itself: 0xRRGGBB, top row first,
// the colour of the first frame's top-left pixel shown as the dialog's face.
std::vector<std::vector<std::uint32_t>> ExpectedFrames(int& width, int& height) {
  const unsigned char* data = kelvast::launcher::resources::kClip;
  const std::size_t size = kelvast::launcher::resources::kClipSize;
  const auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 | data[at + 3] << 24);
  };
  const auto find = [&](const char* tag, std::size_t from) {
    for (std::size_t at = from; at + 4 <= size; ++at) {
      if (std::memcmp(data + at, tag, 4) == 0) return at;
    }
    return size;
  };
  const std::size_t strf = find("strf", 0);
  EXPECT_LT(strf, size);
  const std::size_t header = strf + 8;
  width = static_cast<int>(le32(header + 4));
  height = static_cast<int>(le32(header + 8));
  std::uint32_t palette[16];
  for (int i = 0; i < 16; ++i) {
    const std::size_t entry = header + 40 + 4 * static_cast<std::size_t>(i);
    palette[i] = static_cast<std::uint32_t>(data[entry + 2] << 16 | data[entry + 1] << 8 | data[entry]);
  }
  std::vector<int> indices(static_cast<std::size_t>(width * height), 0);
  std::vector<std::vector<std::uint32_t>> frames;
  int key = -1;
  const std::size_t index = find("idx1", 0);  // the frames lie before it
  for (std::size_t at = find("00dc", find("movi", 0)); at < index; at = find("00dc", at + 8)) {
    const std::size_t end = at + 8 + le32(at + 4);
    int x = 0;
    int y = height - 1;
    for (std::size_t p = at + 8; p + 1 < end;) {
      const int count = data[p];
      const int value = data[p + 1];
      p += 2;
      if (count > 0) {
        for (int i = 0; i < count; ++i, ++x)
          indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = value;
      } else if (value == 0) {
        x = 0;
        --y;
      } else if (value == 1) {
        break;
      } else if (value == 2) {
        x += data[p];
        y -= data[p + 1];
        p += 2;
      } else {
        ADD_FAILURE() << "the clip holds absolute runs; this decoder has none";
        return {};
      }
    }
    if (key < 0) key = indices[0];
    std::vector<std::uint32_t> rgb;
    for (int index : indices) rgb.push_back(index == key ? kFace : palette[index]);
    frames.push_back(rgb);
  }
  return frames;
}

TEST_F(X11Test, ClipPlaysItsDecodedFramesOneAfterAnother) {
  int clipWidth = 0;
  int clipHeight = 0;
  const auto frames = ExpectedFrames(clipWidth, clipHeight);
  ASSERT_EQ(frames.size(), 17u);
  START_SERVER(server, 640, 480);
  Started probe({X11_PROBE, "progress", "0"}, Environment(*server), dir_ / "err.txt");
  ASSERT_TRUE(WaitForHold(1));
  const auto windows = ProgressWindows(*server);
  ASSERT_EQ(windows.size(), 1u);
  // Centred in control 1001 (0, 0, 192 x 28 units).
  const int left = windows[0].x + kFrame + (UnitsX(192) - clipWidth) / 2;
  const int top = windows[0].y + kFrame + (UnitsY(28) - clipHeight) / 2;
  std::set<std::size_t> seen;
  std::size_t matched = 0;
  XvfbServer::WaitFor(
      [&] {
        const auto shown = server->Pixels(left, top, clipWidth, clipHeight);
        for (std::size_t i = 0; i < frames.size(); ++i) {
          if (shown == frames[i]) {
            seen.insert(i);
            ++matched;
          }
        }
        return seen.size() >= 5;
      },
      10);
  EXPECT_GE(seen.size(), 5u) << "frames seen: " << seen.size() << ", pictures matched: " << matched;
  // The pixels around the clip are the control's background.
  EXPECT_EQ(server->Pixel(left - 1, top), kFace);
  fs::remove(Hold(1));
  EXPECT_EQ(probe.Wait(), 0);
}

TEST_F(X11Test, ErrorBoxOverTheOpenProgressWindowWhoseClipMovesOn) {
  START_SERVER(server, 800, 600);
  // The stub without a payload fails while its progress window is open.
  Started stub({KELVAST_STUB_PATH}, Environment(*server), dir_ / "err.txt");
  std::vector<TopWindow> boxes;
  ASSERT_TRUE(XvfbServer::WaitFor([&] {
    boxes = server->Mapped([](const TopWindow& w) { return w.name == "Kelvast"; });
    return !boxes.empty();
  }));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(boxes[0].overrideRedirect);
  // Centred, with the error icon: a red disc with a white cross. The box is
  // painted once the server has told the stub it is mapped.
  EXPECT_EQ(boxes[0].x, (800 - boxes[0].width) / 2);
  EXPECT_TRUE(XvfbServer::WaitFor([&] { return server->Pixel(boxes[0].x + 12 + 16, boxes[0].y + 12 + 16) == kWhite; }))
      << "the box is not painted";
  EXPECT_EQ(server->Pixel(boxes[0].x + 12 + 16, boxes[0].y + 12 + 4), 0xCC0000u);

  const auto windows = ProgressWindows(*server);
  ASSERT_EQ(windows.size(), 1u);
  // Both are centred: the user moves the box aside to see the window.
  XMoveWindow(server->display(), boxes[0].id, 0, 0);
  XSync(server->display(), False);
  const int left = windows[0].x + kFrame + (UnitsX(192) - 260) / 2;
  const int top = windows[0].y + kFrame + (UnitsY(28) - 40) / 2;
  const auto first = server->Pixels(left, top, 260, 40);
  EXPECT_TRUE(XvfbServer::WaitFor([&] { return server->Pixels(left, top, 260, 40) != first; }))
      << "the clip stands still while the box is up";
  EXPECT_TRUE(stub.Running());

  server->SendKey(boxes[0].id, XK_Return);
  EXPECT_NE(stub.Wait(), 0);  // its box's failure reaches the caller
  EXPECT_TRUE(server->Mapped([](const TopWindow&) { return true; }).empty());
  const auto events = plat::testing::ReadRecordFile((dir_ / "record.txt").string());
  std::size_t box = events.size();
  std::size_t destroyed = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].rfind("MessageBoxA|Kelvast|", 0) == 0) box = i;
    if (events[i] == "DestroyWindow|102") destroyed = i;
  }
  EXPECT_LT(box, destroyed);  // the window went after the box
  EXPECT_LT(destroyed, events.size());
  EXPECT_EQ(ReadFile(dir_ / "err.txt"), "");  // nothing on the terminal
}

// ---------------------------------------------------------------- message boxes

TEST_F(X11Test, MessageBoxAnswersToEveryWayOfClosingIt) {
  START_SERVER(server, 640, 480);
  struct Case {
    const char* name;
    KeySym key;  // 0: the window is closed instead
  };
  const Case cases[] = {{"Return", XK_Return}, {"Escape", XK_Escape}, {"Space", XK_space}, {"Close", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "A long text that wraps: " + std::string(120, 'w') + " and more words";
    Started probe({X11_PROBE, "msgbox", "Caption", text}, Environment(*server), dir_ / "err.txt");
    std::vector<TopWindow> boxes;
    ASSERT_TRUE(XvfbServer::WaitFor([&] {
      boxes = server->Mapped([](const TopWindow& w) { return w.name == "Caption"; });
      return !boxes.empty();
    }));
    // Wrapped at 360 pixels: the box is narrower than the text in one line.
    EXPECT_LE(boxes[0].width, 12 + 32 + 12 + 360 + 12);
    EXPECT_GT(boxes[0].height, 3 * 13);
    EXPECT_TRUE(probe.Running());
    if (c.key != 0) {
      server->SendKey(boxes[0].id, c.key);
    } else {
      Display* d = server->display();
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = boxes[0].id;
      event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
      XSendEvent(d, boxes[0].id, False, NoEventMask, &event);
      XSync(d, False);
    }
    EXPECT_EQ(probe.Wait(), 0);  // IDOK
    EXPECT_TRUE(server->Mapped([](const TopWindow& w) { return w.name == "Caption"; }).empty());
  }
}

// ---------------------------------------------------------------- the banner

TEST_F(X11Test, BannerIsPaintedOnTheScreenAndGoesWithTheRepaint) {
  START_SERVER(server, 640, 480);
  Started probe({X11_PROBE, "banner"}, Environment(*server), dir_ / "err.txt");
  ASSERT_TRUE(WaitForHold(1));
  // "Copying files to harddisk": 25 characters of 6 x 13 pixels, measured
  // with the server's font; the screen's real size.
  const int cx = 150;
  const int cy = 13;
  const int left = (640 - (cx + 4)) / 2;
  const int top = (480 - (cy + 4)) / 2;
  const int right = left + cx + 10;
  const int bottom = top + cy + 10;
  const auto events = plat::testing::ReadRecordFile((dir_ / "record.txt").string());
  EXPECT_NE(std::find(events.begin(), events.end(), "GetTextExtentPoint32A|Copying files to harddisk|150|13"),
            events.end());
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "Rectangle|" + std::to_string(left) + "|" + std::to_string(top) + "|" + std::to_string(right) +
                          "|" + std::to_string(bottom)),
            events.end());
  // The pen of 3 is centred on the outline, which runs through left..right-1.
  struct Spot {
    int x, y;
    std::uint32_t colour;
  };
  const Spot spots[] = {
      {left - 1, top - 1, 0x000000},     {left + 1, top + 1, 0x000000},     {right, bottom, 0x000000},
      {right - 2, bottom - 2, 0x000000}, {left - 2, top, kWhite},           {right + 1, bottom, kWhite},
      {left + 2, top + 2, 0x000080},     {right - 3, bottom - 3, 0x000080},
  };
  for (const Spot& s : spots) {
    EXPECT_EQ(server->Pixel(s.x, s.y), s.colour) << s.x << "," << s.y;
  }
  // The text, yellow straight on the fill (transparent background).
  const auto text = server->Pixels(left + 5, top + 5, cx, cy);
  std::size_t yellow = 0;
  for (std::uint32_t pixel : text) {
    if (pixel == 0xFFFF00) ++yellow;
    ASSERT_TRUE(pixel == 0xFFFF00 || pixel == 0x000080) << std::hex << pixel;
  }
  EXPECT_GT(yellow, 100u);

  fs::remove(Hold(1));
  ASSERT_TRUE(WaitForHold(2));
  for (const Spot& s : spots) {
    EXPECT_EQ(server->Pixel(s.x, s.y), kWhite) << s.x << "," << s.y;
  }
  EXPECT_TRUE(server->Mapped([](const TopWindow&) { return true; }).empty());
  fs::remove(Hold(2));
  EXPECT_EQ(probe.Wait(), 0);
}

// ---------------------------------------------------------------- document launch

TEST_F(X11Test, DocumentLaunchWaitsUntilTheViewersWindowHasGone) {
  START_SERVER(server, 640, 480);
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(X11_VIEWER, bin / "xdg-open");
  const fs::path launcher = DocumentLauncher();
  ASSERT_FALSE(launcher.empty());
  auto environment = Environment(*server);
  const char* path = std::getenv("PATH");
  environment.emplace_back("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  environment.emplace_back("VIEWER_LOG", (dir_ / "viewer.log").string());
  Started run({launcher.string()}, environment, dir_ / "err.txt");
  EXPECT_EQ(run.Wait(), 0);
  const long long ended = SteadyMilliseconds();

  std::istringstream log(ReadFile(dir_ / "viewer.log"));
  std::string what;
  long long opened = 0;
  long long closed = 0;
  log >> what >> opened;
  EXPECT_EQ(what, "opened");
  log >> what >> closed;
  ASSERT_EQ(what, "closed");
  // The launcher ended after the viewer's window had gone, about a second
  // later at most (it looks once a second), not before.
  EXPECT_GE(ended, closed);
  EXPECT_LT(ended - closed, 3000);
  EXPECT_GE(closed - opened, 1000);
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / "Kelvast.tmp"));
}

// ---------------------------------------------------------------- no X

TEST_F(X11Test, WithoutAServerOrTheLibraryTheTerminalShows) {
  START_SERVER(server, 640, 480);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> change;
    const char* shown;  // on standard error
  };
  const Case cases[] = {
      {"DeadServer", {{"DISPLAY", ":" + std::to_string(900 + ::getpid() % 90)}}, "Kelvast: The file is corrupt.\n"},
      {"NoLibrary", {{"KELVAST_X11_LIBRARY", "libkelvast-missing-x11.so.6"}}, "Kelvast: The file is corrupt.\n"},
      {"TerminalChosen", {{"KELVAST_PRESENTATION", "terminal"}}, "Kelvast: The file is corrupt.\n"},
      {"NothingChosen", {{"KELVAST_PRESENTATION", "none"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto environment = Environment(*server);
    environment.insert(environment.end(), c.change.begin(), c.change.end());
    Started probe({X11_PROBE, "msgbox", "Kelvast", "The file is corrupt."}, environment, dir_ / "err.txt");
    EXPECT_EQ(probe.Wait(), 0);  // answered with OK at once
    EXPECT_EQ(ReadFile(dir_ / "err.txt"), c.shown);
    EXPECT_TRUE(server->Mapped([](const TopWindow&) { return true; }).empty());
  }
}

// A display that takes connections and never answers, as a stopped server
// does: a socket listening on the loopback's TCP port 6000 + N, or in the
// abstract namespace where ":N" is looked for first (no file anywhere).
class SilentDisplay {
 public:
  explicit SilentDisplay(bool tcp) {
    for (int number = 300 + static_cast<int>(::getpid() % 400); number < 1000 && listener_ < 0; ++number) {
      const int fd = ::socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      bool bound = false;
      if (tcp) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      } else {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);  // after the leading NUL
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0;
      }
      if (bound && ::listen(fd, 4) == 0) {
        listener_ = fd;
        name_ = (tcp ? "127.0.0.1:" : ":") + std::to_string(number);
      } else {
        ::close(fd);
      }
    }
  }
  ~SilentDisplay() {
    for (int fd : {accepted_, listener_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;

  bool ok() const { return listener_ >= 0; }
  const std::string& name() const { return name_; }  // for DISPLAY
  // Whether a client connected within ten seconds; it is kept, unanswered.
  bool Accept() {
    pollfd wait{listener_, POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1) return false;
    accepted_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted_ >= 0;
  }

 private:
  int listener_ = -1;
  int accepted_ = -1;
  std::string name_;
};

TEST_F(X11Test, ADisplayThatNeverAnswersIsGivenUpForTheTerminal) {
  START_SERVER(server, 640, 480);  // for the environment only
  for (const bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "abstract");
    SilentDisplay silent(tcp);
    ASSERT_TRUE(silent.ok());
    auto environment = Environment(*server);
    environment.emplace_back("DISPLAY", silent.name());
    Started probe({X11_PROBE, "msgbox", "Kelvast", "The file is corrupt."}, environment, dir_ / "err.txt");
    ASSERT_TRUE(silent.Accept());
    ASSERT_TRUE(probe.EndsWithin(60));
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_EQ(ReadFile(dir_ / "err.txt"), "Kelvast: The file is corrupt.\n");
  }
}

// A request to end the launcher while it still connects: it gives the
// display up, and the run ends by the request.
TEST_F(X11Test, ARequestWhileConnectingEndsTheRun) {
  START_SERVER(server, 640, 480);
  SilentDisplay silent(false);
  ASSERT_TRUE(silent.ok());
  auto environment = Environment(*server);
  environment.emplace_back("DISPLAY", silent.name());
  Started stub({KELVAST_STUB_PATH}, environment, dir_ / "err.txt");
  ASSERT_TRUE(silent.Accept());
  stub.SendSignal(SIGTERM);
  ASSERT_TRUE(stub.EndsWithin(60));
  EXPECT_EQ(stub.Finish().signal, SIGTERM);
  EXPECT_TRUE(ListFolder(dir_ / "tmp").empty());
}

// A launcher whose command cannot be started shows its box while the work
// folder is there. A request to end it answers the box as the user would:
// the folder goes and the launcher ends by the request.
TEST_F(X11Test, ARequestToEndAnswersTheOpenBoxAndTheRunEndsByIt) {
  START_SERVER(server, 640, 480);
  const fs::path launcher = Launcher("%s\\missing.exe", true);
  ASSERT_FALSE(launcher.empty());
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    Started run({launcher.string()}, Environment(*server), dir_ / "err.txt");
    std::vector<TopWindow> boxes;
    ASSERT_TRUE(XvfbServer::WaitFor([&] {
      boxes = server->Mapped([](const TopWindow& w) { return w.name == "Kelvast"; });
      return !boxes.empty();
    }));
    EXPECT_TRUE(fs::is_directory(dir_ / "tmp" / "Kelvast.tmp"));
    run.SendSignal(signal);
    ASSERT_TRUE(run.EndsWithin(30)) << "the box waits for its answer";
    const RunResult r = run.Finish();
    EXPECT_EQ(r.signal, signal) << r.exitCode;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ListFolder(dir_ / "tmp").empty());
    EXPECT_TRUE(server->Mapped([](const TopWindow&) { return true; }).empty());
  }
}

// On the terminal a box is a line on standard error, answered once written.
// While standard error takes nothing (a full pipe that nobody reads), a
// request to end the launcher answers its box all the same: the folder goes
// and the launcher ends by the request.
TEST_F(X11Test, OnTheTerminalARequestAnswersABoxThatCannotBeWritten) {
  const fs::path launcher = Launcher("%s\\missing.exe", true);
  ASSERT_FALSE(launcher.empty());
  fs::create_directories(dir_ / "root");
  fs::create_directories(dir_ / "tmp");
  const fs::path fifo = dir_ / "stderr";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    // Held open here for reading, and full: whole pages, then single bytes.
    const int pipe = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    const std::string page(4096, 'x');
    while (::write(pipe, page.data(), page.size()) > 0) {
    }
    while (::write(pipe, "x", 1) > 0) {
    }
    fs::remove(dir_ / "record.txt");
    testsupport::RunOptions options;
    options.set = {{"KELVAST_PRESENTATION", "terminal"},
                   {"KELVAST_ROOT", (dir_ / "root").string()},
                   {"TMP", (dir_ / "tmp").string()},
                   {"KELVAST_RECORD", (dir_ / "record.txt").string()}};
    testsupport::RunningProgram run({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", launcher.string(), fifo.string()},
                                    options);
    const auto boxShown = [&] {
      for (const std::string& event : plat::testing::ReadRecordFile((dir_ / "record.txt").string())) {
        if (event.rfind("MessageBoxA|Kelvast|", 0) == 0) return true;
      }
      return false;
    };
    ASSERT_TRUE(XvfbServer::WaitFor(boxShown));
    EXPECT_TRUE(fs::is_directory(dir_ / "tmp" / "Kelvast.tmp"));
    run.SendSignal(signal);
    const bool ended = XvfbServer::WaitFor([&] { return !run.Running(); }, 30);
    ::close(pipe);  // lets a launcher that still writes go on
    ASSERT_TRUE(ended) << "the box waits until its line is written";
    EXPECT_EQ(run.Finish().signal, signal);
    EXPECT_TRUE(ListFolder(dir_ / "tmp").empty());
  }
}

// ---------------------------------------------------------------- the library's use
// The probe loads the stand-in library (stand_in.cpp), which reports what the
// program left open and how often it called the library from a thread other
// than the one that opened the display.

TEST_F(X11Test, WhereTheFontOrThePipesFailNothingIsLeftOpenAndTheTerminalShows) {
  START_SERVER(server, 640, 480);
  struct Case {
    const char* name;
    std::pair<std::string, std::string> change;
  };
  const Case cases[] = {
      {"NoFont", {"X11_STAND_IN_NO_FONT", "1"}},
      // Room for the library's files one at a time, not for a pipe's two ends.
      {"NoPipe", {"X11_PROBE_FILES", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sanitizers' runtime needs a pipe of its own to check a call.
    if (KELVAST_SANITIZED && c.change.first == "X11_PROBE_FILES") continue;
    auto environment = Environment(*server);
    std::erase_if(environment, [](const auto& variable) { return variable.first == "KELVAST_RECORD"; });
    environment.emplace_back("KELVAST_X11_LIBRARY", X11_STAND_IN);
    environment.emplace_back("X11_STAND_IN_REPORT", (dir_ / "report.txt").string());
    environment.push_back(c.change);
    Started probe({X11_PROBE, "msgbox", "Kelvast", "The file is corrupt."}, environment, dir_ / "err.txt");
    ASSERT_TRUE(probe.EndsWithin(60)) << "the probe waits for ever";
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_EQ(ReadFile(dir_ / "err.txt"), "Kelvast: The file is corrupt.\n");
    EXPECT_EQ(ReadFile(dir_ / "report.txt"), "open=0 handlers=0 foreign=0\n");
    EXPECT_TRUE(server->Mapped([](const TopWindow&) { return true; }).empty());
    fs::remove(dir_ / "report.txt");
  }
}

// The banner measures its text, and the box is painted and answered: every
// call of the library comes from the one thread that opened the display.
TEST_F(X11Test, OnlyTheConnectionThreadCallsTheLibrary) {
  START_SERVER(server, 640, 480);
  auto environment = Environment(*server);
  environment.emplace_back("KELVAST_X11_LIBRARY", X11_STAND_IN);
  environment.emplace_back("X11_STAND_IN_REPORT", (dir_ / "report.txt").string());
  Started banner({X11_PROBE, "banner"}, environment, dir_ / "err.txt");
  ASSERT_TRUE(WaitForHold(1));
  fs::remove(Hold(1));
  ASSERT_TRUE(WaitForHold(2));
  fs::remove(Hold(2));
  EXPECT_EQ(banner.Wait(), 0);
  const auto events = plat::testing::ReadRecordFile((dir_ / "record.txt").string());
  EXPECT_NE(std::find(events.begin(), events.end(), "GetTextExtentPoint32A|Copying files to harddisk|150|13"),
            events.end());
  // The display and the handlers stay to the program's end.
  EXPECT_EQ(ReadFile(dir_ / "report.txt"), "open=1 handlers=2 foreign=0\n");

  Started box({X11_PROBE, "msgbox", "Caption", "Text"}, environment, dir_ / "err.txt");
  std::vector<TopWindow> boxes;
  ASSERT_TRUE(XvfbServer::WaitFor([&] {
    boxes = server->Mapped([](const TopWindow& w) { return w.name == "Caption"; });
    return !boxes.empty();
  }));
  server->SendKey(boxes[0].id, XK_Return);
  EXPECT_EQ(box.Wait(), 0);
  EXPECT_EQ(ReadFile(dir_ / "report.txt"), "open=1 handlers=2 foreign=0\n");
}

TEST_F(X11Test, FailedDocumentLaunchShowsTheShellsBoxOnTheScreen) {
  START_SERVER(server, 640, 480);
  const fs::path bin = dir_ / "bin";  // no opener in it
  fs::create_directories(bin);
  const fs::path launcher = DocumentLauncher();
  ASSERT_FALSE(launcher.empty());
  auto environment = Environment(*server);
  environment.emplace_back("PATH", bin.string());
  Started run({launcher.string()}, environment, dir_ / "err.txt");
  std::vector<TopWindow> boxes;
  ASSERT_TRUE(XvfbServer::WaitFor([&] {
    boxes = server->Mapped([](const TopWindow& w) { return w.name == "readme.txt"; });
    return !boxes.empty();
  }));
  EXPECT_TRUE(ProgressWindows(*server).empty());  // gone before the command runs
  server->SendKey(boxes[0].id, XK_space);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / "Kelvast.tmp"));
  EXPECT_EQ(ReadFile(dir_ / "err.txt"), "");
}

TEST_F(X11Test, ShippedStubShowsOnTheDisplayThatAnswersAndElseOnTheTerminal) {
  START_SERVER(server, 640, 480);
  auto environment = Environment(*server);
  environment.emplace_back("KELVAST_PRESENTATION", "");  // the layer's own choice
  {
    Started stub({SHIPPED_STUB_PATH}, environment, dir_ / "err.txt");
    std::vector<TopWindow> boxes;
    ASSERT_TRUE(XvfbServer::WaitFor([&] {
      boxes = server->Mapped([](const TopWindow& w) { return w.name == "Kelvast"; });
      return !boxes.empty();
    }));
    server->SendKey(boxes[0].id, XK_Escape);
    EXPECT_NE(stub.Wait(), 0);  // its box's failure reaches the caller
    EXPECT_EQ(ReadFile(dir_ / "err.txt"), "");
  }
  environment.emplace_back("DISPLAY", ":" + std::to_string(900 + ::getpid() % 90));
  Started stub({SHIPPED_STUB_PATH}, environment, dir_ / "err.txt");
  EXPECT_NE(stub.Wait(), 0);  // its box's failure reaches the caller
  EXPECT_EQ(ReadFile(dir_ / "err.txt").rfind("Kelvast: ", 0), 0u) << ReadFile(dir_ / "err.txt");
}

// ---------------------------------------------------------------- the stub's libraries

// Every launcher file carries the stub: with all it shows, it stays within
// 124 KiB (stripped, built for size, as every build type makes it). It was
// 112 KiB until the checks of the way to the work folder, the reclaiming of
// killed runs' folders, the start through the folder's handle and the answer
// of an open box to a request to end came in.
TEST(X11Stub, ShippedStubFitsItsBudget) {
  if (STUB_SIZE_BUDGET == 0) GTEST_SKIP() << "a sanitizer build makes no stub for size";
  EXPECT_LE(fs::file_size(SHIPPED_STUB_PATH), static_cast<std::uintmax_t>(STUB_SIZE_BUDGET));
}

// Where no display is named, the stub shows on the terminal without loading
// the X library at all (the dynamic loader reports every library it loads).
TEST(X11Stub, WithoutADisplayTheShippedStubLoadsNoXLibrary) {
  for (const char* display : {"unset", ""}) {
    testsupport::RunOptions options;
    options.set = {{"LD_DEBUG", "files"}};
    if (std::string(display) == "unset") {
      options.unset = {"DISPLAY"};
    } else {
      options.set.emplace_back("DISPLAY", display);
    }
    options.unset.emplace_back("KELVAST_PRESENTATION");
    const RunResult r = RunProgram({SHIPPED_STUB_PATH}, options);
    EXPECT_NE(r.exitCode, 0) << r.err;                                                  // its box's failure
    EXPECT_NE(r.err.find("Kelvast: "), std::string::npos) << display << ": " << r.err;  // its box, on the terminal
    EXPECT_NE(r.err.find("libz.so"), std::string::npos) << display << ": the loader said nothing";
    EXPECT_EQ(r.err.find("libX11"), std::string::npos) << display << ": " << r.err;
  }
}

TEST(X11Stub, ShippedStubNeedsNoXLibrary) {
  const RunResult r = RunProgram({"readelf", "-d", SHIPPED_STUB_PATH});
  if (r.exitCode == 127) GTEST_SKIP() << "readelf is not installed";
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> needed;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const auto open = line.find("(NEEDED)");
    if (open == std::string::npos) continue;
    const auto from = line.find('[');
    needed.push_back(line.substr(from + 1, line.find(']') - from - 1));
  }
  EXPECT_FALSE(needed.empty());
  // The sanitizer builds add their run-time libraries.
  const std::set<std::string> allowed = {"libc.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libm.so.6",
                                         "libz.so.1", "libasan.so.8",   "libubsan.so.1"};
  for (const std::string& library : needed) EXPECT_EQ(allowed.count(library), 1u) << library;
}

}  // namespace
}  // namespace x11_test

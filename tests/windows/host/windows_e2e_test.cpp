// The Windows programs of a Windows build, end to end under Wine: launcher
// files made as a user makes them, by the host build's kelvast-pack with the
// target of that build's kind, KELVAST_WINDOWS_TARGET (windows64 unless set:
// the Windows stub of that kind that the host build stages), run through
// scripts/wine-run on a private Xvfb, the screen read back and
// the boxes found by their caption and answered with Return, as a user would.
//
// Runs in the Wine prefix of scripts/windows-tests (WINEPREFIX), with the
// Windows build's programs in KELVAST_WINDOWS_BIN. Every test works in a
// folder of its own on the prefix's drive C:, which holds the launcher's
// temporary folder (the host's /tmp lets everyone change its entries, and
// the launcher refuses such a base). The prefix passes the host's WINETMP
// and WINETEMP to the Windows programs as their TMP and TEMP.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run_program.h"
#include "temp_folder.h"
#include "xvfb.h"

namespace windows_test {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::RunningProgram;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TopWindow;
using testsupport::WriteFile;
using testsupport::XvfbServer;
using Clock = std::chrono::steady_clock;

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The lines "key=value" of a record file of the recording engine, in order.
std::vector<std::pair<std::string, std::string>> ReadRecord(const fs::path& path) {
  std::vector<std::pair<std::string, std::string>> lines;
  if (!fs::exists(path)) return lines;
  const std::string text = ReadFile(path);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) lines.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    at = end + 1;
  }
  return lines;
}

// Every value of `key` in a record, in order.
std::vector<std::string> Values(const std::vector<std::pair<std::string, std::string>>& record,
                                const std::string& key) {
  std::vector<std::string> values;
  for (const auto& [name, value] : record) {
    if (name == key) values.push_back(value);
  }
  return values;
}

class WindowsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = Environment("WINEPREFIX");
    bin_ = Environment("KELVAST_WINDOWS_BIN");
    target_ = Environment("KELVAST_WINDOWS_TARGET");
    if (target_.empty()) target_ = "windows64";
    ASSERT_FALSE(prefix_.empty()) << "run through scripts/windows-tests, which makes the Wine prefix";
    ASSERT_TRUE(fs::is_regular_file(bin_ / "install.exe")) << "no Windows build in KELVAST_WINDOWS_BIN: " << bin_;
    if (!server_.ok()) GTEST_SKIP() << server_.error();
    std::random_device random;
    const std::string name = "kelvast-e2e-" + std::to_string(random() % 1000000000);
    folder_ = prefix_ / "drive_c" / name;
    windowsFolder_ = "C:\\" + name;
    ASSERT_TRUE(fs::create_directory(folder_));
    fs::create_directory(Tmp());
    fs::remove(EngineCopy());
  }

  void TearDown() override {
    // Whatever a failed test left running in the prefix ends with its server,
    // before the X server goes.
    if (!prefix_.empty()) KillPrefix();
    if (!folder_.empty()) testsupport::RemoveTree(folder_);
    if (!prefix_.empty()) fs::remove(EngineCopy());
  }

  fs::path Tmp() const { return folder_ / "tmp"; }
  fs::path EngineCopy() const { return prefix_ / "drive_c" / "windows" / "Quorvant.exe"; }
  // The Windows path of `name` in the test's folder.
  std::string Windows(const std::string& name) const { return windowsFolder_ + "\\" + name; }

  // The sample payload in payload/: its data files and message file, the
  // bootstrap, and `engine` compressed as INSTALL.EX2.
  std::vector<std::string> SamplePayload(const fs::path& engine) {
    const fs::path payload = folder_ / "payload";
    fs::create_directories(payload);
    for (const char* name : {"INSTALL.001", "INSTALL.IDX", "INSTALL.IPJ", "INSTALL.MSG"}) {
      fs::copy_file(fs::path(SAMPLES_DIR) / name, payload / name, fs::copy_options::overwrite_existing);
    }
    fs::copy_file(bin_ / "install.exe", payload / "INSTALL.EXE", fs::copy_options::overwrite_existing);
    const RunResult compressed =
        RunProgram({KELVAST_PACK_PATH, "compress", engine.string(), (payload / "INSTALL.EX2").string()});
    EXPECT_EQ(compressed.exitCode, 0) << compressed.err;
    std::vector<std::string> files;
    for (const char* name :
         {"INSTALL.001", "INSTALL.EX2", "INSTALL.EXE", "INSTALL.IDX", "INSTALL.IPJ", "INSTALL.MSG"}) {
      files.push_back((payload / name).string());
    }
    return files;
  }

  // A Windows launcher file of the build's kind in the test's folder, packed
  // as a user packs one: the tool takes the stub for the target itself.
  fs::path Pack(const std::string& name, const std::string& command, const std::vector<std::string>& files) {
    fs::path output = folder_ / name;
    std::vector<std::string> argv = {KELVAST_PACK_PATH, "create",   "--target",      target_,  "--command",
                                     command,           "--output", output.string(), "--force"};
    argv.insert(argv.end(), files.begin(), files.end());
    const RunResult packed = RunProgram(argv);
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    return output;
  }

  // Starts a launcher file under Wine on the test's screen, with the test's
  // temporary folder as TMP and TEMP and `set` added to its environment.
  // With `desktop`, it runs on a Windows desktop of its own that fills the
  // screen (Wine's virtual desktop), which paints its background as the
  // desktop of Windows does; by default Wine's desktop is the X server's
  // root window, which nothing paints again once drawn on.
  std::unique_ptr<RunningProgram> Start(const fs::path& launcher,
                                        std::vector<std::pair<std::string, std::string>> set = {},
                                        bool desktop = false) {
    RunOptions options;
    options.cwd = folder_;
    options.set = {{"DISPLAY", server_.name()}, {"WINETMP", Windows("tmp")}, {"WINETEMP", Windows("tmp")}};
    options.set.insert(options.set.end(), set.begin(), set.end());
    std::vector<std::string> argv = {WINE_RUN, launcher.string()};
    if (desktop) {
      argv = {WINE_RUN, "explorer",
              "/desktop=kelvast-e2e," + std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight),
              Windows(launcher.filename().string())};
    }
    return std::make_unique<RunningProgram>(argv, options);
  }

  // The program's end, at most `seconds` away. One that does not end (a box
  // nobody answers, a wait that never ends) fails the test with the captions
  // on the screen, and the prefix's server ends it.
  RunResult Await(RunningProgram& program, double seconds = 120) {
    if (!XvfbServer::WaitFor([&] { return !program.Running(); }, seconds)) {
      std::string captions;
      for (const TopWindow& w : server_.Mapped([](const TopWindow& w) { return !w.name.empty(); })) {
        captions += " \"" + w.name + "\"";
      }
      ADD_FAILURE() << "still running after " << seconds << " s; windows on the screen:" << captions;
      KillPrefix();
    }
    return program.Finish();
  }

  void KillPrefix() const {
    RunOptions options;
    options.set = {{"WINEPREFIX", prefix_.string()}};
    RunProgram({WINESERVER, "-k"}, options);
    RunProgram({WINESERVER, "-w"}, options);
  }

  // The mapped windows of this caption.
  std::vector<TopWindow> Captioned(const std::string& caption) const {
    return server_.Mapped([&](const TopWindow& w) { return w.name == caption; });
  }

  // The progress window: the one large window without a caption (Wine's own
  // helper windows are 1 x 1 pixels).
  std::vector<TopWindow> ProgressWindows() const {
    return server_.Mapped([](const TopWindow& w) { return w.name.empty() && w.width >= 200 && w.height >= 50; });
  }

  // The count of pixels of `rgb` in a rectangle of the screen.
  long CountPixels(int x, int y, int width, int height, std::uint32_t rgb) const {
    const std::vector<std::uint32_t> pixels = server_.Pixels(x, y, width, height);
    return static_cast<long>(std::count(pixels.begin(), pixels.end(), rgb));
  }

  // What is left in the temporary folder (the work folders).
  std::vector<std::string> LeftInTmp() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(Tmp())) left.push_back(entry.path().filename().string());
    return left;
  }

  XvfbServer server_{kScreenWidth, kScreenHeight};
  fs::path prefix_;
  fs::path bin_;
  std::string target_;  // kelvast-pack's target for the build's stub
  fs::path folder_;
  std::string windowsFolder_;
};

// ---------------------------------------------------------------- the sample payload

// The first run expands the engine into the Windows folder with the stamp of
// INSTALL.EX2 and starts it with the work folder; the folder goes. A copy at
// least as new as INSTALL.EX2 is left alone by the next run: the launcher
// writes INSTALL.EX2 anew on every run, so the test makes the copy newer
// than any extraction of the second run first.
TEST_F(WindowsEndToEnd, SamplePayloadRefreshesTheEngineCopyAndRemovesTheWorkFolder) {
  const fs::path launcher = Pack("setup.exe", "%s\\install.exe", SamplePayload(bin_ / "kelvast_e2e_engine.exe"));
  const fs::path record = folder_ / "first.txt";
  RunResult run = Await(*Start(launcher, {{"KELVAST_E2E_RECORD", Windows("first.txt")}}));
  EXPECT_EQ(run.exitCode, 0) << run.err;

  auto lines = ReadRecord(record);
  ASSERT_EQ(Values(lines, "started").size(), 1U) << ReadFile(record);
  EXPECT_EQ(Values(lines, "started")[0], "Quorvant.exe " + Windows("tmp") + "\\Kelvast.tmp\\");
  EXPECT_EQ(Values(lines, "program")[0], "C:\\windows\\Quorvant.exe");
  const std::string stamp = Values(lines, "source_stamp")[0];
  EXPECT_NE(stamp, "none");
  EXPECT_EQ(Values(lines, "program_stamp")[0], stamp) << "the copy does not carry INSTALL.EX2's DOS stamp";
  EXPECT_EQ(ReadFile(EngineCopy()), ReadFile(bin_ / "kelvast_e2e_engine.exe"));
  EXPECT_TRUE(LeftInTmp().empty()) << LeftInTmp()[0];

  // The second run, with a copy newer than what it extracts.
  const auto later = fs::last_write_time(EngineCopy()) + std::chrono::hours(1);
  fs::last_write_time(EngineCopy(), later);
  struct stat before {};
  ASSERT_EQ(::stat(EngineCopy().c_str(), &before), 0);
  run = Await(*Start(launcher, {{"KELVAST_E2E_RECORD", Windows("second.txt")}}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  lines = ReadRecord(folder_ / "second.txt");
  EXPECT_EQ(Values(lines, "started").size(), 1U) << "the engine did not run again";
  struct stat after {};
  ASSERT_EQ(::stat(EngineCopy().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the up-to-date copy was replaced";
  EXPECT_EQ(fs::last_write_time(EngineCopy()), later) << "the up-to-date copy was written";
  EXPECT_TRUE(LeftInTmp().empty());
}

// The engine's exit code travels through install and the launcher to the
// caller; success stays 0.
TEST_F(WindowsEndToEnd, EngineExitCodeReachesTheCaller) {
  const fs::path launcher = Pack("setup.exe", "%s\\install.exe", SamplePayload(bin_ / "kelvast_e2e_engine.exe"));
  const struct {
    const char* engineExit;
    int expected;
  } cases[] = {{"3", 3}, {"0", 0}};
  for (const auto& c : cases) {
    const RunResult run =
        Await(*Start(launcher, {{"KELVAST_E2E_RECORD", Windows("record.txt")}, {"KELVAST_E2E_EXIT", c.engineExit}}));
    EXPECT_EQ(run.exitCode, c.expected) << "engine exit " << c.engineExit << ": " << run.err;
  }
  const auto lines = ReadRecord(folder_ / "record.txt");
  EXPECT_EQ(Values(lines, "ended"), (std::vector<std::string>{"3", "0"}));
  EXPECT_TRUE(LeftInTmp().empty());
}

// A Windows exit code is a DWORD: one past a byte, as installers use to ask
// for a restart, reaches a Windows caller whole (the host's status would keep
// only its low byte).
TEST_F(WindowsEndToEnd, EngineExitCodeReachesAWindowsCallerWhole) {
  const fs::path launcher = Pack("setup.exe", "%s\\install.exe", SamplePayload(bin_ / "kelvast_e2e_engine.exe"));
  WriteFile(folder_ / "caller.bat", "@start /wait \"\" \"" + Windows("setup.exe") + "\"\r\n@echo %ERRORLEVEL%>\"" +
                                        Windows("code.txt") + "\"\r\n");
  RunOptions options;
  options.cwd = folder_;
  options.set = {{"DISPLAY", server_.name()},
                 {"WINETMP", Windows("tmp")},
                 {"WINETEMP", Windows("tmp")},
                 {"KELVAST_E2E_EXIT", "3010"}};
  RunningProgram caller({WINE_RUN, "cmd", "/c", Windows("caller.bat")}, options);
  Await(caller);
  EXPECT_EQ(ReadFile(folder_ / "code.txt"), "3010\r\n");
  EXPECT_TRUE(LeftInTmp().empty());
}

// ---------------------------------------------------------------- a damaged payload

// One box captioned "Kelvast" while the progress window is still up; the
// launcher waits for it, then removes the folder and ends non-zero.
TEST_F(WindowsEndToEnd, DamagedPayloadShowsOneBoxWaitsForReturnAndEndsNonZero) {
  std::string data(3 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random());
  WriteFile(folder_ / "data.bin", data);
  const fs::path launcher = Pack("damaged.exe", "%s\\data.bin", {(folder_ / "data.bin").string()});
  // Damage the compressed data well inside the payload, before its end.
  std::string bytes = ReadFile(launcher);
  for (std::size_t at = bytes.size() - 200000; at < bytes.size() - 100000; at += 997) bytes[at] ^= 0x55;
  WriteFile(launcher, bytes);

  auto running = Start(launcher);
  std::vector<TopWindow> boxes;
  ASSERT_TRUE(XvfbServer::WaitFor([&] { return !(boxes = Captioned("Kelvast")).empty(); }, 60)) << "no box";
  EXPECT_EQ(boxes.size(), 1U);
  EXPECT_EQ(ProgressWindows().size(), 1U) << "the progress window is not up behind the box";
  // It waits for the answer, its partly filled folder still there.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(running->Running());
  EXPECT_EQ(LeftInTmp(), std::vector<std::string>{"Kelvast.tmp"});

  server_.SendKey(boxes[0].id, XK_Return);
  const RunResult run = Await(*running);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(LeftInTmp().empty());
  EXPECT_TRUE(Captioned("Kelvast").empty());
}

// ---------------------------------------------------------------- the progress window

// Centred on the screen while a large payload extracts, its clip playing.
TEST_F(WindowsEndToEnd, ProgressWindowIsCentredWhileALargePayloadExtractsAndItsClipMoves) {
  {
    std::ofstream big(folder_ / "big.bin", std::ios::binary);
    const std::string block(1 << 20, '\0');
    for (int i = 0; i < 512; ++i) big.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  fs::copy_file(bin_ / "kelvast_e2e_engine.exe", folder_ / "engine.exe");
  const fs::path launcher =
      Pack("big.exe", "%s\\engine.exe", {(folder_ / "big.bin").string(), (folder_ / "engine.exe").string()});
  fs::remove(folder_ / "big.bin");

  auto running = Start(launcher);
  std::vector<TopWindow> windows;
  ASSERT_TRUE(XvfbServer::WaitFor([&] { return !(windows = ProgressWindows()).empty(); }, 60));
  const TopWindow window = windows[0];
  EXPECT_LE(std::abs(window.x - (kScreenWidth - window.width) / 2), 1) << window.x << " " << window.width;
  EXPECT_LE(std::abs(window.y - (kScreenHeight - window.height) / 2), 1) << window.y << " " << window.height;
  // The clip's area, the window's upper part: a later grab differs from the
  // first while the window is still up.
  const int clipHeight = window.height * 2 / 5;
  const auto first = server_.Pixels(window.x, window.y, window.width, clipHeight);
  bool moved = false;
  while (!moved && !ProgressWindows().empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto later = server_.Pixels(window.x, window.y, window.width, clipHeight);
    moved = later != first && !ProgressWindows().empty();
  }
  EXPECT_TRUE(moved) << "the clip did not move while the window was up";
  const RunResult run = Await(*running);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(LeftInTmp().empty());
}

// ---------------------------------------------------------------- the banner

// install paints its banner while it expands a large engine, and the repaint
// before the engine starts takes it off the screen again.
TEST_F(WindowsEndToEnd, BannerIsDrawnThenRemovedByTheRepaint) {
  // A large engine file (the engine with zeros behind it) keeps install in
  // its refresh, the banner on the screen, for a while.
  std::string engine = ReadFile(bin_ / "kelvast_e2e_engine.exe");
  engine.append(std::size_t{256} << 20, '\0');
  WriteFile(folder_ / "engine.exe", engine);
  engine.clear();
  const fs::path launcher = Pack("setup.exe", "%s\\install.exe", SamplePayload(folder_ / "engine.exe"));
  // The engine waits until the test has looked at the screen.
  auto running =
      Start(launcher, {{"KELVAST_E2E_RECORD", Windows("record.txt")}, {"KELVAST_E2E_WAIT", Windows("go")}}, true);

  // The banner's box, dark blue (0x000080), about the centre of the screen.
  constexpr std::uint32_t kBannerBlue = 0x000080;
  const auto bannerPixels = [&] {
    return CountPixels(kScreenWidth / 2 - 100, kScreenHeight / 2 - 6, 200, 20, kBannerBlue);
  };
  EXPECT_TRUE(XvfbServer::WaitFor([&] { return bannerPixels() > 100; }, 120)) << "no banner";
  ASSERT_TRUE(XvfbServer::WaitFor([&] { return !Values(ReadRecord(folder_ / "record.txt"), "started").empty(); }, 120))
      << "the engine did not start";
  // The repaint has taken it off the desktop while the engine still runs.
  EXPECT_TRUE(XvfbServer::WaitFor([&] { return bannerPixels() == 0; }, 10)) << "the banner stays while the engine runs";
  WriteFile(folder_ / "go", "");
  Await(*running);  // the desktop's program: its exit code is not the launcher's
  EXPECT_EQ(Values(ReadRecord(folder_ / "record.txt"), "ended"), std::vector<std::string>{"0"});
  EXPECT_TRUE(LeftInTmp().empty());
  EXPECT_EQ(bannerPixels(), 0) << "the banner outlived install";
}

// ---------------------------------------------------------------- a document launch

// "#" and a document of the payload: the shell opens it, the launcher waits
// for that window and ends about a second after it closes, then removes the
// folder.
TEST_F(WindowsEndToEnd, DocumentLaunchEndsAboutASecondAfterItsWindowCloses) {
  WriteFile(folder_ / "readme.txt", "Read me first.\r\n");
  const fs::path launcher = Pack("readme.exe", "#%s\\readme.txt", {(folder_ / "readme.txt").string()});
  auto running = Start(launcher);
  std::vector<TopWindow> opened;
  ASSERT_TRUE(XvfbServer::WaitFor(
      [&] {
        opened = server_.Mapped([](const TopWindow& w) { return w.name.find("readme") != std::string::npos; });
        return !opened.empty();
      },
      120))
      << "no window opened the document";
  // The document stays open: the launcher waits, its folder still there.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(running->Running());
  EXPECT_EQ(LeftInTmp(), std::vector<std::string>{"Kelvast.tmp"});

  // Closed as a window manager closes a window.
  Display* display = server_.display();
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = opened[0].id;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, opened[0].id, False, NoEventMask, &close);
  XSync(display, False);
  ASSERT_TRUE(XvfbServer::WaitFor([&] {
    return server_.Mapped([&](const TopWindow& w) { return w.id == opened[0].id; }).empty();
  })) << "the document's window did not close";
  const auto closed = Clock::now();
  ASSERT_TRUE(XvfbServer::WaitFor([&] { return !running->Running(); }, 30));
  const double seconds = std::chrono::duration<double>(Clock::now() - closed).count();
  // It looks for the window once a second; the rest is the program's end.
  EXPECT_LT(seconds, 2.5);
  const RunResult run = Await(*running);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(LeftInTmp().empty());
}

// ---------------------------------------------------------------- two launchers at once

// Started together with the same TMP, each runs its own payload in a folder
// of its own, and both folders go.
TEST_F(WindowsEndToEnd, TwoLaunchersWithTheSameTmpEachRunTheirOwnPayload) {
  fs::copy_file(bin_ / "kelvast_e2e_engine.exe", folder_ / "engine.exe");
  const std::string names[] = {"first", "second"};
  std::vector<fs::path> launchers;
  for (const std::string& name : names) {
    fs::create_directory(folder_ / name);
    WriteFile(folder_ / name / "MARKER.TXT", name + "\r\n");
    launchers.push_back(Pack(name + ".exe", "%s\\engine.exe %s",
                             {(folder_ / "engine.exe").string(), (folder_ / name / "MARKER.TXT").string()}));
  }
  std::vector<std::unique_ptr<RunningProgram>> running;
  for (std::size_t i = 0; i < launchers.size(); ++i) {
    running.push_back(
        Start(launchers[i], {{"KELVAST_E2E_RECORD", Windows(names[i] + ".txt")}, {"KELVAST_E2E_WAIT", Windows("go")}}));
  }
  // Both engines run at the same time: each waits until both have started.
  const auto started = [&](const std::string& name) {
    return !Values(ReadRecord(folder_ / (name + ".txt")), "marker").empty();
  };
  EXPECT_TRUE(XvfbServer::WaitFor([&] { return started(names[0]) && started(names[1]); }, 120));
  WriteFile(folder_ / "go", "");
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < running.size(); ++i) {
    const RunResult run = Await(*running[i]);
    EXPECT_EQ(run.exitCode, 0) << names[i] << ": " << run.err;
    const auto lines = ReadRecord(folder_ / (names[i] + ".txt"));
    ASSERT_EQ(Values(lines, "marker").size(), 1U) << names[i];
    EXPECT_EQ(Values(lines, "marker")[0], names[i]) << "it ran another payload";
    const std::string line = Values(lines, "started")[0];
    folders.push_back(line.substr(line.find(' ') + 1));
  }
  EXPECT_NE(folders[0], folders[1]);
  for (const std::string& folder : folders) EXPECT_EQ(folder.rfind(Windows("tmp") + "\\Kelvast.tmp", 0), 0U) << folder;
  EXPECT_TRUE(LeftInTmp().empty());
}

// ---------------------------------------------------------------- a run killed outright

// The launcher and install ended outright (as the task manager ends them),
// while the engine still runs: the engine holds the work folder's handle,
// inherited down the chain, and with it the lock, so a later run with the
// same TMP neither takes nor empties that folder. It runs in a private
// folder beside it, and the engine, let go afterwards, still finds its files.
TEST_F(WindowsEndToEnd, ALaterRunLeavesTheFolderOfAKilledChainsEngineAlone) {
  WriteFile(folder_ / "MARKER.TXT", "first\r\n");
  std::vector<std::string> files = SamplePayload(bin_ / "kelvast_e2e_engine.exe");
  files.push_back((folder_ / "MARKER.TXT").string());
  const fs::path first = Pack("first.exe", "%s\\install.exe", files);
  auto running = Start(first, {{"KELVAST_E2E_RECORD", Windows("first.txt")}, {"KELVAST_E2E_WAIT", Windows("go")}});
  ASSERT_TRUE(XvfbServer::WaitFor([&] { return !Values(ReadRecord(folder_ / "first.txt"), "marker").empty(); }, 120))
      << "the engine did not start";
  for (const char* image : {"first.exe", "install.exe"}) {
    const RunResult killed = RunProgram({WINE_RUN, "taskkill", "/F", "/IM", image});
    EXPECT_EQ(killed.exitCode, 0) << image << ": " << killed.out << killed.err;
  }
  Await(*running);
  const fs::path shared = Tmp() / "Kelvast.tmp";
  const auto listed = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listed(shared);
  ASSERT_EQ(before.size(), files.size());

  // The second run, while the first engine still waits.
  fs::copy_file(bin_ / "kelvast_e2e_engine.exe", folder_ / "engine.exe");
  fs::create_directory(folder_ / "second");
  WriteFile(folder_ / "second" / "MARKER.TXT", "second\r\n");
  const fs::path second = Pack("second.exe", "%s\\engine.exe %s",
                               {(folder_ / "engine.exe").string(), (folder_ / "second" / "MARKER.TXT").string()});
  const RunResult run = Await(*Start(second, {{"KELVAST_E2E_RECORD", Windows("second.txt")}}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(listed(shared), before) << "the later run changed the engine's folder";
  const auto secondLines = ReadRecord(folder_ / "second.txt");
  ASSERT_EQ(Values(secondLines, "started").size(), 1U);
  const std::string started = Values(secondLines, "started")[0];
  EXPECT_EQ(started.find(" " + Windows("tmp") + "\\Kelvast.tmp."), started.find(' ')) << started;
  EXPECT_EQ(Values(secondLines, "marker"), std::vector<std::string>{"second"});

  // The first engine, let go, ends; its folder is the only one left.
  WriteFile(folder_ / "go", "");
  EXPECT_TRUE(XvfbServer::WaitFor([&] { return !Values(ReadRecord(folder_ / "first.txt"), "ended").empty(); }, 120));
  EXPECT_EQ(LeftInTmp(), std::vector<std::string>{"Kelvast.tmp"});
}

}  // namespace
}  // namespace windows_test

// The whole chain as a user starts it: a launcher file made from the
// launcher's test build carries install's test build, its message file and an
// installer engine (a shell script) as INSTALL.EX2. A request to end a program
// of the chain, a standard error that nobody reads, and a limit on the size of
// the files a program may write each end the way a failure ends: nothing of
// the chain is removed while a program of it still runs, and nothing is left.

#include <gtest/gtest.h>

#include <algorithm>

#include "event_queries.h"
#include "platform/services.h"
#include "platform/testing.h"
#include "process_helpers.h"

namespace launcher_e2e_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

const std::string kPack = KELVAST_PACK_PATH;

// The layer's text for a system error code, as a box shows it.
std::string SystemText(plat::DWORD code) {
  char buffer[256] = {};
  plat::FormatMessageA(plat::FORMAT_MESSAGE_FROM_SYSTEM | plat::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       plat::MAKELANGID(plat::LANG_NEUTRAL, plat::SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
  return buffer;
}

// An installer engine that notes its start and its end in the shared record
// and, when $E2E_SIGNALS_SEEN is set, which of SIGPIPE and SIGXFSZ it was
// started with ignored. With $E2E_TRIGGER set it makes that file, holding
// install's process id, and waits for a request to terminate or hang up
// (at most a minute); it then takes half a second to end, and lists the work
// folder into $E2E_SEEN just before it ends.
const std::string kEngineScript =
    "#!/bin/sh\n"
    "finish() {\n"
    "  echo \"engine|got $1\" >> \"$KELVAST_RECORD\"\n"
    "  sleep 0.5\n"
    "  ls \"$E2E_WORK\" > \"$E2E_SEEN\" 2>&1\n"
    "  echo \"engine|ended\" >> \"$KELVAST_RECORD\"\n"
    "  exit 0\n"
    "}\n"
    "trap 'finish TERM' TERM\n"
    "trap 'finish HUP' HUP\n"
    "echo \"engine|started\" >> \"$KELVAST_RECORD\"\n"
    "if [ -n \"$E2E_SIGNALS_SEEN\" ]; then grep '^SigIgn:' /proc/$$/status > \"$E2E_SIGNALS_SEEN\"; fi\n"
    "if [ -n \"$E2E_TRIGGER\" ]; then\n"
    "  echo $PPID > \"$E2E_TRIGGER.part\" && mv \"$E2E_TRIGGER.part\" \"$E2E_TRIGGER\"\n"
    "  i=0\n"
    "  while [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
    "fi\n"
    "echo \"engine|ended\" >> \"$KELVAST_RECORD\"\n";

class Chain : public ::testing::Test {
 protected:
  TempFolder dir_{"kelvast-chain"};
  fs::path root_ = dir_ / "root";  // drive C:
  fs::path tmp_ = dir_ / "tmp";    // TMP and TEMP
  fs::path payload_ = dir_ / "payload";
  fs::path record_ = dir_ / "record.txt";
  fs::path seen_ = dir_ / "seen.txt";
  fs::path trigger_ = dir_ / "trigger";
  fs::path launcher_ = dir_ / "setup.exe";
  fs::path work_ = tmp_ / "Kelvast.tmp";
  fs::path windows_ = root_ / "WINDOWS";

  void SetUp() override {
    for (const fs::path& folder : {root_, tmp_, payload_}) fs::create_directory(folder);
  }

  // A launcher file whose command is install, which expands `engine` into
  // the Windows folder and starts it.
  void Make(const std::string& engine) {
    fs::copy_file(KELVAST_INSTALL_PATH, payload_ / "INSTALL.EXE", fs::copy_options::overwrite_existing);
    fs::copy_file(INSTALL_MESSAGE_FILE, payload_ / "INSTALL.MSG", fs::copy_options::overwrite_existing);
    WriteFile(dir_ / "engine.sh", engine);
    RunResult r = RunProgram({kPack, "compress", (dir_ / "engine.sh").string(), (payload_ / "INSTALL.EX2").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({kPack, "create", "--stub", KELVAST_STUB_PATH, "--command", "%s\\install.exe", "--output",
                    launcher_.string(), (payload_ / "INSTALL.EX2").string(), (payload_ / "INSTALL.EXE").string(),
                    (payload_ / "INSTALL.MSG").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  RunOptions Environment() const {
    RunOptions o;
    o.cwd = dir_.path();
    o.unset = {"KELVAST_FAULTS", "KELVAST_PAUSE", "DISPLAY"};
    o.set = {{"KELVAST_ROOT", root_.string()},     {"TMP", tmp_.string()},       {"TEMP", tmp_.string()},
             {"KELVAST_RECORD", record_.string()}, {"E2E_WORK", work_.string()}, {"E2E_SEEN", seen_.string()},
             {"KELVAST_PRESENTATION", "terminal"}};
    return o;
  }

  std::vector<std::string> Events() const {
    return fs::exists(record_) ? plat::testing::ReadRecordFile(record_.string()) : std::vector<std::string>{};
  }

  // What the Windows folder holds besides the engine copy.
  std::vector<std::string> LeftInTheWindowsFolder() const {
    std::vector<std::string> left;
    if (!fs::exists(windows_)) return left;
    for (const auto& entry : fs::directory_iterator(windows_)) {
      const std::string name = entry.path().filename().string();
      if (name != "Quorvant.exe" && name != "System32") left.push_back(name);
    }
    return left;
  }
};

// ---------------------------------------------------------------- requests to end a program of the chain

struct ChainSignal {
  const char* name;  // as kill(1) names it
  int number;
  bool toInstall;  // sent to install, else to the launcher
};

void PrintTo(const ChainSignal& c, std::ostream* os) { *os << c.name << (c.toInstall ? " to install" : ""); }

class SignalDuringTheEngine : public Chain, public ::testing::WithParamInterface<ChainSignal> {};

// The request reaches the engine (passed on by whoever got it), the engine
// takes its time to end, and only then does install end and the launcher
// remove the work folder. The launcher ends by the request when it got it.
TEST_P(SignalDuringTheEngine, ReachesTheEngineAndNothingIsRemovedUntilItHasEnded) {
  const ChainSignal& c = GetParam();
  Make(kEngineScript);
  // A watcher beside the launcher (which becomes the shell's process) waits
  // for the engine's trigger and sends the request.
  const std::string target = c.toInstall ? "$(cat \"$1\")" : "$$";
  const std::string script =
      std::string("(\n  i=0\n  while [ ! -e \"$1\" ] && [ $i -lt 6000 ] && kill -0 $$ 2>/dev/null; ") +
      "do sleep 0.01; i=$((i+1)); done\n  if [ -e \"$1\" ]; then kill -" + c.name + " " + target +
      "; fi\n) </dev/null >/dev/null 2>&1 &\nexec \"$2\"\n";
  RunOptions o = Environment();
  o.set.emplace_back("E2E_TRIGGER", trigger_.string());
  const RunResult run = RunProgram({"/bin/sh", "-c", script, "sh", trigger_.string(), launcher_.string()}, o);

  if (c.toInstall) {
    // install ended by the signal: the launcher reports it as a shell would.
    EXPECT_EQ(run.exitCode, 128 + c.number) << run.signal;
  } else {
    EXPECT_EQ(run.signal, c.number) << run.exitCode;
  }
  const auto events = Events();
  EXPECT_TRUE(Boxes(events).empty()) << ::testing::PrintToString(events);
  const std::size_t got = IndexOf(events, std::string("engine|got ") + c.name);
  const std::size_t ended = IndexOf(events, "engine|ended");
  const std::size_t removed = IndexOf(events, "RemoveDirectoryA|");
  ASSERT_LT(got, events.size()) << ::testing::PrintToString(events);
  EXPECT_LT(got, ended) << ::testing::PrintToString(events);
  EXPECT_LT(ended, removed) << ::testing::PrintToString(events);
  // At its very end the engine still found the work folder as it was.
  EXPECT_NE(ReadFile(seen_).find("INSTALL.EXE"), std::string::npos) << ReadFile(seen_);
  EXPECT_FALSE(fs::exists(work_));
  EXPECT_TRUE(ListFolder(tmp_).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringTheEngine,
                         ::testing::Values(ChainSignal{"TERM", 15, false}, ChainSignal{"HUP", 1, false},
                                           ChainSignal{"TERM", 15, true}, ChainSignal{"HUP", 1, true}),
                         [](const ::testing::TestParamInfo<ChainSignal>& info) {
                           return std::string(info.param.name) + (info.param.toInstall ? "ToInstall" : "ToLauncher");
                         });

// ---------------------------------------------------------------- a standard error that nobody reads

// Every line the programs write to standard error fails; the run goes on as
// if it had been read: the engine runs, and what the run made goes.
TEST_F(Chain, StandardErrorThatNobodyReadsIsOnlyAFailedWrite) {
  Make(kEngineScript);
  RunOptions o = Environment();
  o.errorToClosedPipe = true;
  o.set.emplace_back("E2E_SIGNALS_SEEN", seen_.string());
  const RunResult run = RunProgram({launcher_.string()}, o);
  EXPECT_EQ(run.exitCode, 0) << run.signal;
  const auto events = Events();
  EXPECT_TRUE(Boxes(events).empty()) << ::testing::PrintToString(events);
  // The banner was painted, then the engine ran to its end.
  EXPECT_LT(IndexOf(events, "TextOutA|"), IndexOf(events, "engine|started")) << ::testing::PrintToString(events);
  EXPECT_LT(IndexOf(events, "engine|ended"), events.size()) << ::testing::PrintToString(events);
  EXPECT_TRUE(ListFolder(tmp_).empty());
  // The engine started with the signals' own actions, not ignoring them as
  // install and the launcher do: SIGPIPE (13) and SIGXFSZ (25).
  const std::string line = ReadFile(seen_);
  ASSERT_TRUE(StartsWith(line, "SigIgn:")) << line;
  const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (13 - 1)), 0u) << line;
  EXPECT_EQ(ignored & (1ULL << (25 - 1)), 0u) << line;
}

TEST_F(Chain, FailingLauncherWithAStandardErrorThatNobodyReadsStillCleansUp) {
  Make(kEngineScript);
  // The launcher's command cannot start: one box, which nobody can read.
  RunOptions o = Environment();
  o.errorToClosedPipe = true;
  o.set.emplace_back("KELVAST_FAULTS", "CreateProcessA=5");
  o.set.emplace_back("KELVAST_FAULTS_FOR", "setup.exe");
  const RunResult run = RunProgram({launcher_.string()}, o);
  EXPECT_EQ(run.exitCode, 5) << run.signal;  // the box's code
  const auto events = Events();
  EXPECT_EQ(Boxes(events), std::vector<std::string>{"MessageBoxA|Kelvast|" + SystemText(5) + "|16"});
  EXPECT_LT(IndexOf(events, "MessageBoxA|"), IndexOf(events, "RemoveDirectoryA|")) << ::testing::PrintToString(events);
  EXPECT_TRUE(ListFolder(tmp_).empty());
}

// ---------------------------------------------------------------- a limit on the size of written files

// The launcher's payload holds a file larger than the limit: the write fails
// with the file-too-large error, its box follows, and the folder goes.
TEST_F(Chain, LauncherWritingPastTheFileSizeLimitShowsTheBoxAndCleansUp) {
  Make(kEngineScript);
  const auto install = static_cast<long long>(fs::file_size(payload_ / "INSTALL.EXE"));
  RunOptions o = Environment();
  o.fileSizeLimit = install / 2;
  const RunResult run = RunProgram({launcher_.string()}, o);
  EXPECT_EQ(run.exitCode, 223) << run.signal;  // the box's code
  const auto events = Events();
  EXPECT_EQ(Boxes(events), std::vector<std::string>{"MessageBoxA|Kelvast|" + SystemText(223) + "|16"});
  EXPECT_EQ(IndexOf(events, "CreateProcessA|"), events.size());
  EXPECT_TRUE(ListFolder(tmp_).empty());
}

// The payload fits, the engine copy does not: install's refresh fails with
// its write box, leaves no part of a copy behind, and starts nothing; the
// launcher then cleans up as after any run.
TEST_F(Chain, InstallWritingPastTheFileSizeLimitShowsItsBoxAndLeavesNoPartialCopy) {
  const auto install = static_cast<long long>(fs::file_size(KELVAST_INSTALL_PATH));
  // The limit lets install, the largest file of the payload, through; the
  // engine is a megabyte larger (the line after the script's end is never
  // read).
  constexpr long long kMargin = 1 << 20;
  Make(kEngineScript + "exit 0\n" + std::string(static_cast<std::size_t>(install + kMargin), '#'));
  RunOptions o = Environment();
  o.fileSizeLimit = install + kMargin / 2;
  const RunResult run = RunProgram({launcher_.string()}, o);
  EXPECT_EQ(run.exitCode, 1) << run.signal;  // install failed, and so the run
  const auto events = Events();
  EXPECT_EQ(Boxes(events),
            std::vector<std::string>{"MessageBoxA|Kelvast 1.0|Unable to write to file: C:\\WINDOWS\\Quorvant.exe|16"});
  EXPECT_EQ(IndexOf(events, "engine|started"), events.size());
  EXPECT_FALSE(fs::exists(windows_ / "Quorvant.exe"));
  EXPECT_TRUE(LeftInTheWindowsFolder().empty()) << ::testing::PrintToString(LeftInTheWindowsFolder());
  EXPECT_TRUE(ListFolder(tmp_).empty());
}

}  // namespace
}  // namespace launcher_e2e_test

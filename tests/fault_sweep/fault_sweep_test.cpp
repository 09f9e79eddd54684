// The fault sweep. A normal launcher run (a launcher file packed from the
// launcher's test build, whose command is the recorder) and a normal install
// run (install's test build started from a folder with INSTALL.MSG and
// INSTALL.EX2, an older good engine copy in the Windows folder, so that it
// refreshes) report which platform services they call how often
// (KELVAST_CALLS). Then each run is repeated with every one of those calls
// failed in turn (KELVAST_FAULTS, for the program under test only through
// KELVAST_FAULTS_FOR): with a failure code that suits the service, with a
// short transfer for the read and write services, and with an exception for
// the services called where the program expects exceptions. Every case must
// keep what holds whatever fails:
//   - the program ends by exiting, shows at most one box, and when it shows
//     one its exit code is not 0 (a failure never reads as success);
//   - nothing outside the work folder changed (drive C:, the temporary
//     folder, the current folder, install's own folder);
//   - the work folder is gone, except where its removal itself was failed:
//     then at most the folder and the one entry whose deletion failed remain;
//   - the engine copy is the old good one (bytes and stamp) or the complete
//     new one (bytes and the stamp of INSTALL.EX2), and no temporary file of
//     the refresh is left beside it;
//   - no sanitizer report (a report ends the program abnormally).
// A failing case is named as "Service@N=Value".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/testing.h"
#include "process_helpers.h"

namespace fault_sweep_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

enum class Program { Launcher, Install };

const char* Name(Program program) { return program == Program::Launcher ? "launcher" : "install"; }
// The program file's base name, as KELVAST_FAULTS_FOR names it.
const char* FileName(Program program) { return program == Program::Launcher ? "setup.exe" : "install.exe"; }

// The failure code for a failed call of each service; 5 (access denied) for
// any service not named here.
unsigned CodeFor(const std::string& service) {
  static const std::map<std::string, unsigned> codes = {
      {"LocalAlloc", 8},     {"fread", 30},         {"_lread", 30},           {"fwrite", 112},
      {"_lwrite", 112},      {"fclose", 112},       {"_lclose", 112},         {"FlushFileBuffers", 112},
      {"CreateProcessA", 2}, {"FindFirstFileA", 2}, {"GetFileTime", 6},       {"SetFileTime", 6},
      {"MoveFileExA", 32},   {"CreateDCA", 87},     {"GetTempFileNameA", 80},
  };
  const auto found = codes.find(service);
  return found != codes.end() ? found->second : 5;
}

// Services that move bytes: also swept with a transfer of one byte.
const std::set<std::string> kTransfers = {"fread", "fwrite", "_lread", "_lwrite"};

// Services that are also swept raising an exception: those the program calls
// only where it expects exceptions (the launcher's whole run, install's
// expansion of the engine file). A service called before or after that part,
// or only from a destructor, is not, as no real one of them raises; nor is a
// close (fclose, _lclose), after which the stream or handle is gone whatever
// happens, so a close that raised and kept it is no state a real one reaches.
const std::set<std::string> kRaisingLauncher = {"getenv",
                                                "FindFirstFileA",
                                                "OpenFolderHandle",
                                                "OpenFolderInFolder",
                                                "GetFolderHandleAccess",
                                                "IsFolderPathPrivate",
                                                "GetFileAttributesInFolder",
                                                "fopen",
                                                "fseek",
                                                "ftell",
                                                "fread",
                                                "fopenat",
                                                "fwrite",
                                                "LocalAlloc",
                                                "CreateProcessA",
                                                "WaitForSingleObject",
                                                "FindFirstFileInFolder",
                                                "FindNextFileA",
                                                "DeleteFileInFolder",
                                                "RemoveFolderInFolder"};
const std::set<std::string> kRaisingInstall = {"_lopen", "_llseek", "_lread", "_lcreat", "_lwrite", "LocalAlloc"};

// Whether a failed call of this service may leave part of the work folder.
bool FailsRemoval(const std::string& fault) {
  return fault.rfind("DeleteFileInFolder@", 0) == 0 || fault.rfind("RemoveFolderInFolder@", 0) == 0;
}

// What a folder tree holds: each entry by relative path, with its kind, mode,
// size, time and bytes.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const fs::path& top, const std::function<bool(const fs::path&)>& skip) {
  Snapshot snapshot;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path relative = fs::relative(it->path(), top);
    if (skip(relative)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status(ec);
    std::ostringstream d;
    d << static_cast<int>(status.type()) << " " << static_cast<unsigned>(status.permissions());
    if (status.type() == fs::file_type::symlink) {
      d << " -> " << fs::read_symlink(it->path(), ec).string();
    } else if (status.type() == fs::file_type::regular) {
      d << " " << fs::last_write_time(it->path(), ec).time_since_epoch().count() << " "
        << std::hash<std::string>()(ReadFile(it->path())) << " " << fs::file_size(it->path(), ec);
    }
    snapshot[relative.string()] = d.str();
  }
  return snapshot;
}

std::string Differences(const Snapshot& before, const Snapshot& after) {
  std::string text;
  for (const auto& [path, d] : before) {
    const auto found = after.find(path);
    if (found == after.end())
      text += " gone:" + path;
    else if (found->second != d)
      text += " changed:" + path;
  }
  for (const auto& [path, d] : after) {
    if (before.count(path) == 0) text += " new:" + path;
  }
  return text;
}

fs::file_time_type TimeAt(int year) {
  // Whole even seconds, so that a DOS stamp holds them exactly.
  const std::tm when{0, 0, 10, 15, 0, year - 1900, 0, 0, 0, 0, nullptr};
  std::tm copy = when;
  const auto seconds = std::chrono::system_clock::from_time_t(std::mktime(&copy));
  return fs::file_time_type::clock::from_sys(seconds);
}

struct Outcome {
  std::string failure;                    // empty: every invariant held
  std::vector<std::string> boxes;         // MessageBoxA events
  std::vector<std::string> events;        // the whole record
  std::map<std::string, unsigned> calls;  // with KELVAST_CALLS
  std::string log;                        // what the recorder wrote
};

class Sweep {
 public:
  Sweep() {
    RunResult r = RunProgram({SWEEP_PACK, "create", "--stub", SWEEP_STUB, "--command", "%s\\rec.exe", "--output",
                              (shared_ / "setup.exe").string(), Packed("rec.exe", ReadFile(SWEEP_RECORDER)),
                              Packed("DATA.BIN", RandomBytes(3000, 7)), Packed("notes.txt", "Notes.\r\n")});
    if (r.exitCode != 0) throw std::runtime_error("pack: " + r.err);
    r = RunProgram({SWEEP_PACK, "compress", SWEEP_RECORDER, (shared_ / "INSTALL.EX2").string()});
    if (r.exitCode != 0) throw std::runtime_error("compress: " + r.err);
  }

  // Runs one case in a fresh folder; `faults` empty: the normal run.
  // `faultsFor`: the program the faults are for (nullptr: the one under test).
  Outcome Run(Program program, const std::string& faults, bool countCalls, const char* faultsFor = nullptr) {
    static std::atomic<unsigned> serial{0};
    const fs::path dir = shared_ / ("case-" + std::to_string(++serial));
    const fs::path root = dir / "root", tmp = dir / "tmp", start = dir / "start", out = dir / "out",
                   media = dir / "media", windows = root / "WINDOWS";
    for (const fs::path& p : {root, windows, tmp, start, out, media}) fs::create_directories(p);
    WriteFile(start / "keep.txt", "the current folder's own file\n");
    WriteFile(tmp / "other.tmp", "another program's file\n");
    const fs::path copy = windows / "Quorvant.exe";
    const std::string oldCopy = ReadFile(SWEEP_RECORDER) + "old";
    WriteFile(copy, oldCopy);
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::replace);
    fs::last_write_time(copy, TimeAt(2001));
    const fs::file_time_type oldTime = fs::last_write_time(copy);
    fs::path programFile = shared_ / "setup.exe";
    fs::file_time_type newTime{};
    if (program == Program::Install) {
      programFile = media / "install.exe";
      std::error_code linked;
      fs::create_hard_link(SWEEP_INSTALL, programFile, linked);  // install never writes its own file
      if (linked) fs::copy_file(SWEEP_INSTALL, programFile);
      fs::copy_file(SWEEP_MESSAGE_FILE, media / "INSTALL.MSG");
      fs::copy_file(shared_ / "INSTALL.EX2", media / "INSTALL.EX2");
      fs::last_write_time(media / "INSTALL.EX2", TimeAt(2020));
      newTime = fs::last_write_time(media / "INSTALL.EX2");
    }
    const auto isWorkFolder = [&](const fs::path& relative) {
      return relative.begin()->string() == "tmp" && std::next(relative.begin()) != relative.end() &&
             std::next(relative.begin())->string().rfind("Kelvast.tmp", 0) == 0;
    };
    const auto skip = [&](const fs::path& relative) {
      return relative.begin()->string() == "out" || isWorkFolder(relative) ||
             (program == Program::Install && relative == fs::path("root/WINDOWS/Quorvant.exe"));
    };
    const Snapshot before = Take(dir, skip);

    RunOptions o;
    o.cwd = start;
    o.set = {{"KELVAST_ROOT", root.string()},
             {"TMP", tmp.string()},
             {"TEMP", tmp.string()},
             {"KELVAST_RECORD", (out / "record").string()},
             {"KELVAST_SWEEP_LOG", (out / "log").string()},
             {"KELVAST_FAULTS", faults},
             {"KELVAST_FAULTS_FOR", faultsFor != nullptr ? faultsFor : FileName(program)}};
    o.unset = {"KELVAST_PAUSE", "KELVAST_SCREEN", "KELVAST_TEXT_EXTENT", "KELVAST_CALLS"};
    if (countCalls) o.set.emplace_back("KELVAST_CALLS", (out / "calls").string());
    const RunResult r = RunProgram({programFile.string()}, o);

    Outcome outcome;
    std::string& failure = outcome.failure;
    if (r.exitCode < 0) failure += " signal=" + std::to_string(r.signal) + " stderr=" + r.err;
    outcome.events = plat::testing::ReadRecordFile((out / "record").string());
    for (const std::string& e : outcome.events) {
      if (e.rfind("MessageBoxA|", 0) == 0) outcome.boxes.push_back(e);
    }
    if (!outcome.boxes.empty() && r.exitCode == 0) failure += " a box, but exit=0";
    if (outcome.boxes.size() > 1) failure += " boxes=" + std::to_string(outcome.boxes.size());
    const std::string changed = Differences(before, Take(dir, skip));
    if (!changed.empty()) failure += " outside the work folder:" + changed;

    // The work folder.
    for (const auto& entry : fs::directory_iterator(tmp)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("Kelvast.tmp", 0) != 0) continue;
      const auto left = ListFolder(entry.path());
      if (!FailsRemoval(faults) || left.size() > 1)
        failure += " work folder left: " + name + " (" + std::to_string(left.size()) + " entries)";
    }

    // The engine copy.
    const std::string now = fs::exists(copy) ? ReadFile(copy) : std::string("<missing>");
    const bool isOld = now == oldCopy && fs::last_write_time(copy) == oldTime;
    const bool isNew =
        program == Program::Install && now == ReadFile(SWEEP_RECORDER) && fs::last_write_time(copy) == newTime;
    if (!isOld && !isNew) failure += " engine copy neither the old nor the complete new one";
    for (const auto& name : ListFolder(windows)) {
      if (name != "Quorvant.exe") failure += " left in the Windows folder: " + name;
    }

    if (countCalls) {
      std::ifstream in(out / "calls");
      std::string service;
      unsigned count = 0;
      while (in >> service >> count) outcome.calls[service] = count;
    }
    if (fs::exists(out / "log")) outcome.log = ReadFile(out / "log");
    testsupport::RemoveTree(dir);
    return outcome;
  }

  const fs::path& Shared() const { return shared_.path(); }

 private:
  std::string Packed(const std::string& name, const std::string& bytes) {
    const fs::path in = shared_ / "in";
    fs::create_directories(in);
    WriteFile(in / name, bytes);
    return (in / name).string();
  }

  TempFolder shared_{"kelvast-sweep"};
};

// Made once per test program and destroyed at its exit, which removes the
// shared folder with the launcher file and the compressed engine.
Sweep& TheSweep() {
  static Sweep sweep;
  return sweep;
}

// Every case of one program: each call of each service the normal run made,
// failed with its code; a short transfer for the services that move bytes;
// an exception where the program expects them.
std::vector<std::string> CasesFor(Program program, const std::map<std::string, unsigned>& calls) {
  std::vector<std::string> cases;
  const auto& raising = program == Program::Launcher ? kRaisingLauncher : kRaisingInstall;
  for (const auto& [service, count] : calls) {
    for (unsigned n = 1; n <= count; ++n) {
      const std::string at = service + "@" + std::to_string(n) + "=";
      cases.push_back(at + std::to_string(CodeFor(service)));
      if (kTransfers.count(service) != 0) cases.push_back(at + "short:1");
      if (raising.count(service) != 0) cases.push_back(at + "throw");
    }
  }
  return cases;
}

// Runs the cases on a few threads; the failures, by case.
std::vector<std::string> RunAll(Program program, const std::vector<std::string>& cases) {
  std::vector<std::string> failures;
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < cases.size(); i = next++) {
        const Outcome outcome = TheSweep().Run(program, cases[i], false);
        if (!outcome.failure.empty()) {
          std::lock_guard<std::mutex> guard(lock);
          failures.push_back(cases[i] + ":" + outcome.failure);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::sort(failures.begin(), failures.end());
  return failures;
}

class FaultSweep : public ::testing::TestWithParam<Program> {};

TEST_P(FaultSweep, EveryCallFailedInTurnKeepsTheInvariants) {
  const Program program = GetParam();
  const Outcome normal = TheSweep().Run(program, "", true);
  ASSERT_EQ(normal.failure, "");
  EXPECT_TRUE(normal.boxes.empty());
  ASSERT_FALSE(normal.log.empty()) << "the command or engine did not run";
  ASSERT_FALSE(normal.calls.empty()) << "no call counts";
  const std::vector<std::string> cases = CasesFor(program, normal.calls);
  // The services every run of this program must have reached.
  const std::vector<std::string> expected =
      program == Program::Launcher
          ? std::vector<std::string>{"LocalAlloc",
                                     "fopenat",
                                     "fwrite",
                                     "fclose",
                                     "fread",
                                     "CreateProcessA",
                                     "DeleteFileInFolder",
                                     "RemoveFolderInFolder"}
          : std::vector<std::string>{"CreateDCA",   "_lopen",           "_lcreat",       "_lread",
                                     "_lwrite",     "_lclose",          "LocalAlloc",    "GetTempFileNameA",
                                     "MoveFileExA", "FlushFileBuffers", "CreateProcessA"};
  for (const std::string& service : expected) EXPECT_EQ(normal.calls.count(service), 1u) << service;
  const std::vector<std::string> failures = RunAll(program, cases);
  std::string all;
  for (const std::string& f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases.size() << " cases failed:\n" << all;
  std::cout << "[ sweep    ] " << Name(program) << ": " << cases.size() << " cases\n";
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultSweep, ::testing::Values(Program::Launcher, Program::Install),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(Name(info.param)); });

// The rows that need a particular answer, beyond the invariants.
struct Row {
  const char* name;
  Program program;
  const char* faults;
  const char* box;                  // the one box's text holds this; nullptr: no box
  bool commandRuns;                 // the command or engine ran
  bool drawn = false;               // install painted its banner
  const char* faultsFor = nullptr;  // the program the faults are for; nullptr: the one run
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FaultRows : public ::testing::TestWithParam<Row> {};

TEST_P(FaultRows, GiveTheirAnswer) {
  const Row& row = GetParam();
  const Outcome outcome = TheSweep().Run(row.program, row.faults, false, row.faultsFor);
  EXPECT_EQ(outcome.failure, "") << row.faults;
  if (row.box == nullptr) {
    EXPECT_TRUE(outcome.boxes.empty()) << outcome.boxes.front();
  } else {
    ASSERT_EQ(outcome.boxes.size(), 1u);
    EXPECT_NE(outcome.boxes.front().find(row.box), std::string::npos) << outcome.boxes.front();
  }
  EXPECT_EQ(!outcome.log.empty(), row.commandRuns);
  if (row.program == Program::Install && (row.box == nullptr || row.drawn)) {
    const bool drawn = std::any_of(outcome.events.begin(), outcome.events.end(),
                                   [](const std::string& e) { return e.rfind("Rectangle|", 0) == 0; });
    EXPECT_EQ(drawn, row.drawn);
  }
}

const char kNoMemory[] = "|Kelvast|There is not enough memory to carry out this operation.";

INSTANTIATE_TEST_SUITE_P(
    Rows, FaultRows,
    ::testing::Values(
        // zlib's state at inflateInit, its window at the first inflate, the copy buffer.
        Row{"LauncherInflateCannotStart", Program::Launcher, "LocalAlloc@1=8", kNoMemory, false},
        Row{"LauncherInflateWindow", Program::Launcher, "LocalAlloc@2=8", kNoMemory, false},
        Row{"LauncherCopyBuffer", Program::Launcher, "LocalAlloc@3=8", kNoMemory, false},
        Row{"LauncherInflateCannotStartRaising", Program::Launcher, "LocalAlloc@1=throw", kNoMemory, false},
        // Any other exception: the general handler's one box.
        Row{"LauncherOtherException", Program::Launcher, "fopenat@2=throw", "MessageBoxA|Kelvast|", false},
        Row{"LauncherOtherExceptionAtTheCommand", Program::Launcher, "CreateProcessA=throw", "MessageBoxA|Kelvast|",
            false},
        // No device context: no banner, no box, the engine runs.
        Row{"InstallWithoutDeviceContext", Program::Install, "CreateDCA=87", nullptr, true, false},
        // Faults for another program are not install's.
        Row{"FaultsForAnotherProgram", Program::Install, "CreateDCA=87;_lopen=5", nullptr, true, true, "other.exe"},
        // Closing the expanded output, then the compressed input.
        Row{"InstallOutputCloseFails", Program::Install, "_lclose@1=112",
            "|Unable to write to file: C:\\WINDOWS\\Quorvant.exe|", false},
        Row{"InstallInputCloseFails", Program::Install, "_lclose@2=5", "|Unable to read file: ", false},
        Row{"InstallExpansionRaises", Program::Install, "_lread@1=throw", "|Not enough free memory|", false},
        Row{"InstallEngineCannotStart", Program::Install, "LocalAlloc@1=8", "|Not enough free memory|", false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fault_sweep_test

// Launcher files made by kelvast-pack from the real KelvastStub, started as
// real processes. Their command is the recorder (recorder.cpp), which notes its
// arguments, its current folder and the files it finds beside itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "payload_bytes.h"
#include "platform/services.h"
#include "platform/testing.h"
#include "process_helpers.h"

namespace {

using namespace kelvast::testutil;
namespace fs = std::filesystem;

const std::string kPack = KELVAST_PACK_PATH;
const std::string kStub = KELVAST_STUB_PATH;
const std::string kRecorder = E2E_RECORDER_PATH;

// The layer's text for a system error code, as the error box shows it.
std::string SystemText(plat::DWORD code) {
  char buffer[256] = {};
  plat::FormatMessageA(plat::FORMAT_MESSAGE_FROM_SYSTEM | plat::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       plat::MAKELANGID(plat::LANG_NEUTRAL, plat::SUBLANG_DEFAULT), buffer, sizeof buffer,
                       nullptr);
  return buffer;
}

std::string WithoutLineEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class LauncherRun : public ::testing::Test {
 public:
  TempFolder dir_{"kelvast-e2e"};
  fs::path root_ = dir_ / "root";      // drive C:
  fs::path tmp_ = dir_ / "tmp";        // TMP
  fs::path temp_ = dir_ / "temp";      // TEMP
  fs::path in_ = dir_ / "in";          // payload files
  fs::path start_ = dir_ / "start";    // where the launcher is started
  fs::path copies_ = dir_ / "copies";  // what the recorder copied out of the work folder
  fs::path log_ = dir_ / "recorder.log";
  fs::path record_ = dir_ / "record.txt";
  fs::path launcher_ = dir_ / "setup.exe";

  void SetUp() override {
    for (const fs::path& p : {root_, tmp_, temp_, in_, start_, copies_}) {
      fs::create_directory(p);
    }
  }

  // The payload every program-launch test carries: the recorder and data files.
  FileList StandardFiles() const {
    return {{"rec.exe", ReadFile(kRecorder)},
            {"DATA.BIN", RandomBytes(256001, 11)},
            {"notes.txt", "Notes for the installer.\r\n"},
            {"zeros.bin", std::string(5000, '\0') + "\x01\xFF"}};
  }

  void Make(const std::string& command, const FileList& files) {
    std::vector<std::string> args = {kPack, "create", "--stub", kStub, "--command", command,
                                      "--output", launcher_.string()};
    for (const auto& [name, content] : files) {
      WriteFile(in_ / name, content);
      args.push_back((in_ / name).string());
    }
    const RunResult r = RunProgram(args, dir_.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // Starts the launcher file as a user would, from start_, with TMP and TEMP
  // as given (nullptr: unset).
  RunResult Launch(const char* tmp, const char* temp, std::vector<std::pair<std::string, std::string>> extra = {}) {
    RunOptions o;
    o.cwd = start_;
    o.set = {{"KELVAST_ROOT", root_.string()},
             {"KELVAST_RECORD", record_.string()},
             {"KELVAST_E2E_LOG", log_.string()},
             {"KELVAST_E2E_COPY", copies_.string()}};
    o.unset = {"KELVAST_FAULTS"};
    if (tmp) o.set.emplace_back("TMP", tmp); else o.unset.push_back("TMP");
    if (temp) o.set.emplace_back("TEMP", temp); else o.unset.push_back("TEMP");
    o.set.insert(o.set.end(), extra.begin(), extra.end());
    return RunProgram({launcher_.string()}, dir_.path(), o);
  }

  std::vector<std::string> Events() const { return plat::testing::ReadRecordFile(record_.string()); }

  // Values of one key in the recorder's log, in order.
  std::vector<std::string> Logged(const std::string& key) const {
    std::vector<std::string> values;
    std::istringstream in(ReadFile(log_));
    for (std::string line; std::getline(in, line);) {
      if (StartsWith(line, key + "=")) {
        values.push_back(line.substr(key.size() + 1));
      }
    }
    return values;
  }

  // The progress values a launcher must send for its own compressed stream:
  // one per 128000-byte chunk, the share of compressed bytes read so far.
  std::vector<std::string> ExpectedProgress() const {
    const std::string bytes = ReadFile(launcher_);
    const std::uint64_t c = bytes.size() - 4 - GetLe32(bytes, bytes.size() - 4);
    std::vector<std::string> values;
    for (std::uint64_t read = 0; read < c;) {
      read = std::min<std::uint64_t>(read + 128000, c);
      values.push_back(std::to_string(read * 100 / c));
    }
    return values;
  }

  std::vector<std::string> ProgressSent(const std::vector<std::string>& events) const {
    std::vector<std::string> values;
    for (const std::string& e : events) {
      const auto f = plat::testing::SplitEvent(e);
      if (f.size() == 5 && f[0] == "SendMessageA" && f[1] == "1002" && f[2] == "PBM_SETPOS") {
        values.push_back(f[3]);
      }
    }
    return values;
  }

  std::vector<std::string> Boxes(const std::vector<std::string>& events) const {
    std::vector<std::string> boxes;
    std::copy_if(events.begin(), events.end(), std::back_inserter(boxes),
                 [](const std::string& e) { return StartsWith(e, "MessageBoxA|"); });
    return boxes;
  }

  // Where the first event starting with `prefix` is; events.size() when none.
  static std::size_t IndexOf(const std::vector<std::string>& events, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::find_if(events.begin(), events.end(), [&](const std::string& e) { return StartsWith(e, prefix); }) -
        events.begin());
  }

  // One error box with the system's text for `code`, on the record and on
  // standard error, and nothing of the payload left.
  void ExpectOneBox(const RunResult& r, plat::DWORD code, const fs::path& workFolder) {
    EXPECT_EQ(r.exitCode, 0);
    const std::string text = SystemText(code);
    ASSERT_FALSE(text.empty()) << code;
    const auto events = Events();
    EXPECT_EQ(Boxes(events), std::vector<std::string>{"MessageBoxA|Kelvast|" + text + "|16"});
    EXPECT_EQ(r.err, "Kelvast: " + WithoutLineEnd(text) + "\n");
    EXPECT_FALSE(fs::exists(workFolder));
  }
};

// ---------------------------------------------------------------- program launch

enum class Base { Tmp, TmpWithBlanks, TempOnly, Neither };

struct LaunchForm {
  const char* name;
  Base base;
  const char* command;
  // The expected arguments, with "W" standing for the work folder path.
  std::vector<std::string> args;
};

void PrintTo(const LaunchForm& f, std::ostream* os) { *os << f.name; }

class ProgramLaunch : public LauncherRun, public ::testing::WithParamInterface<LaunchForm> {};

TEST_P(ProgramLaunch, RunsTheCommandInTheWorkFolderAndRemovesIt) {
  const LaunchForm& form = GetParam();
  fs::path base;          // host folder that holds the work folder
  std::string basePath;   // how the launcher names it
  const char* tmp = nullptr;
  const char* temp = nullptr;
  std::string tmpValue;
  switch (form.base) {
    case Base::Tmp:
      base = tmp_;
      break;
    case Base::TmpWithBlanks:
      base = dir_ / "my temp files";
      fs::create_directory(base);
      break;
    case Base::TempOnly:
      base = temp_;
      break;
    case Base::Neither:
      base = root_;
      break;
  }
  if (form.base == Base::Neither) {
    basePath = "C:";
  } else {
    basePath = base.string();
    tmpValue = base.string();
  }
  if (form.base == Base::Tmp || form.base == Base::TmpWithBlanks) tmp = tmpValue.c_str();
  if (form.base == Base::TempOnly) temp = tmpValue.c_str();
  const std::string work = basePath + "\\Kelvast.tmp";

  const FileList files = StandardFiles();
  Make(form.command, files);
  const RunResult r = Launch(tmp, temp);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");

  // The command ran once, from the launcher's current folder, with the work
  // folder path where the template asked for it.
  std::vector<std::string> expectedArgs;
  for (const std::string& a : form.args) {
    std::string value = a;
    for (std::size_t at; (at = value.find('W')) != std::string::npos;) {
      value.replace(at, 1, work);
    }
    expectedArgs.push_back(value);
  }
  std::vector<std::string> args = Logged("arg");
  if (form.base == Base::TmpWithBlanks) {
    // Unquoted, the path's blanks split it into several arguments.
    std::string joined;
    for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
    args = {joined};
  }
  EXPECT_EQ(args, expectedArgs);
  EXPECT_EQ(Logged("cwd"), std::vector<std::string>{start_.string()});
  EXPECT_EQ(Logged("folder"), std::vector<std::string>{(base / "Kelvast.tmp").string()});
  EXPECT_NE(ReadFile(log_).find("\nend\n"), std::string::npos);

  // Every file was there, whole.
  std::vector<std::string> seen = Logged("file");
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expectedSeen;
  for (const auto& [name, content] : files) {
    expectedSeen.push_back(name + "|" + std::to_string(content.size()));
    EXPECT_EQ(ReadFile(copies_ / name), content) << name;
  }
  std::sort(expectedSeen.begin(), expectedSeen.end());
  EXPECT_EQ(seen, expectedSeen);

  // Nothing is left: the base folder holds what it held before.
  EXPECT_FALSE(fs::exists(base / "Kelvast.tmp"));
  if (form.base != Base::Neither) {
    EXPECT_TRUE(ListFolder(base).empty());
  }

  // What the user saw, in order.
  const auto events = Events();
  EXPECT_TRUE(Boxes(events).empty());
  EXPECT_EQ(ProgressSent(events), ExpectedProgress());
  const std::size_t dialog = IndexOf(events, "CreateDialogParamA|102");
  const std::size_t created = IndexOf(events, "CreateDirectoryA|" + work);
  const std::size_t closed = IndexOf(events, "DestroyWindow|102");
  std::string commandLine = form.command;
  for (std::size_t at; (at = commandLine.find("%s")) != std::string::npos;) commandLine.replace(at, 2, work);
  for (std::size_t at; (at = commandLine.find("%%")) != std::string::npos;) commandLine.replace(at, 2, "%");
  const std::size_t started = IndexOf(events, "CreateProcessA|" + commandLine);
  const std::size_t waited = IndexOf(events, "WaitForSingleObject");
  const std::size_t removed = IndexOf(events, "RemoveDirectoryA|" + work);
  ASSERT_LT(removed, events.size()) << ::testing::PrintToString(events);
  EXPECT_LT(dialog, created);
  EXPECT_LT(created, closed);
  EXPECT_LT(closed, started);
  EXPECT_LT(started, waited);
  EXPECT_LT(waited, removed);
  EXPECT_EQ(events.back(), "SetCursor|IDC_ARROW");
  for (const auto& [name, content] : files) {
    EXPECT_LT(IndexOf(events, "DeleteFileA|" + work + "\\" + name), removed) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ProgramLaunch,
    ::testing::Values(
        LaunchForm{"TmpPlainArguments", Base::Tmp, "%s\\rec.exe alpha beta", {"alpha", "beta"}},
        LaunchForm{"PathTwice", Base::Tmp, "%s\\rec.exe %s", {"W"}},
        LaunchForm{"ThreeConversionsAndPercent", Base::Tmp, "%s\\rec.exe %s 100%% %s", {"W", "100%", "W"}},
        LaunchForm{"TmpWithBlanks", Base::TmpWithBlanks, "%s\\rec.exe %s", {"W"}},
        LaunchForm{"TempWhenTmpUnset", Base::TempOnly, "%s\\rec.exe %s", {"W"}},
        LaunchForm{"DriveCWhenNeitherSet", Base::Neither, "%s\\REC.EXE %s", {"W"}}),
    [](const ::testing::TestParamInfo<LaunchForm>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- failures

struct FailedStart {
  const char* name;
  const char* command;
  plat::DWORD code;
};

void PrintTo(const FailedStart& f, std::ostream* os) { *os << f.name; }

class CommandFailsToStart : public LauncherRun, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(CommandFailsToStart, ShowsOneBoxAndCleansUp) {
  Make(GetParam().command, StandardFiles());
  const RunResult r = Launch(tmp_.c_str(), nullptr);
  ExpectOneBox(r, GetParam().code, tmp_ / "Kelvast.tmp");
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_TRUE(ListFolder(tmp_).empty());
  const auto events = Events();
  // The command starts after the progress window has gone; the box follows,
  // then the failure path removes the work folder.
  const std::size_t closed = IndexOf(events, "DestroyWindow|102");
  const std::size_t box = IndexOf(events, "MessageBoxA|");
  const std::size_t removed = IndexOf(events, "RemoveDirectoryA|" + tmp_.string() + "\\Kelvast.tmp");
  EXPECT_LT(closed, box);
  EXPECT_LT(box, removed);
  EXPECT_LT(removed, events.size());
}

INSTANTIATE_TEST_SUITE_P(Starts, CommandFailsToStart,
                         ::testing::Values(FailedStart{"MissingProgram", "%s\\absent.exe", 2},
                                           FailedStart{"NotAProgram", "%s\\notes.txt", 193}),
                         [](const ::testing::TestParamInfo<FailedStart>& info) {
                           return std::string(info.param.name);
                         });

struct Damage {
  const char* name;
  // Changes a good launcher file, given where its stream begins.
  std::string (*apply)(std::string bytes, std::size_t streamStart);
  plat::DWORD code;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedLauncherFile : public LauncherRun, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedLauncherFile, ShowsOneBoxAndRunsNothing) {
  Make("%s\\rec.exe", StandardFiles());
  std::string bytes = ReadFile(launcher_);
  const std::size_t streamStart = GetLe32(bytes, bytes.size() - 4);
  WriteFile(launcher_, GetParam().apply(bytes, streamStart));
  const RunResult r = Launch(tmp_.c_str(), nullptr);
  ExpectOneBox(r, GetParam().code, tmp_ / "Kelvast.tmp");
  EXPECT_FALSE(fs::exists(log_));  // the command never ran
  EXPECT_TRUE(ListFolder(tmp_).empty());
  const auto events = Events();
  EXPECT_EQ(IndexOf(events, "CreateProcessA|"), events.size());
  // The box comes while the progress window is still open.
  EXPECT_LT(IndexOf(events, "MessageBoxA|"), IndexOf(events, "DestroyWindow|102"));
  EXPECT_LT(IndexOf(events, "DestroyWindow|102"), events.size());
}

std::string FlipInStream(std::string b, std::size_t start) {
  const std::size_t at = start + (b.size() - 4 - start) / 2;
  b[at] = static_cast<char>(b[at] ^ 0x5A);
  return b;
}
std::string WrongAdler(std::string b, std::size_t) {
  b[b.size() - 5] = static_cast<char>(b[b.size() - 5] ^ 0x01);
  return b;
}
std::string CutInsideCheckValue(std::string b, std::size_t) {
  // The records are complete, the stream's last two check bytes are missing.
  return b.substr(0, b.size() - 6) + b.substr(b.size() - 4);
}
std::string CutInTheRecords(std::string b, std::size_t start) {
  // Half the stream is gone, the trailer is kept: the payload ends early
  // without a failed system call, so the box says the end of the file came.
  const std::size_t half = (b.size() - 4 - start) / 2;
  return b.substr(0, start + half) + b.substr(b.size() - 4);
}
std::string WrongFirstByte(std::string b, std::size_t start) {
  b[start] = 0x77;  // no zlib header
  return b;
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedLauncherFile,
                         ::testing::Values(Damage{"FlippedStreamByte", &FlipInStream, 1392},
                                           Damage{"WrongAdler32", &WrongAdler, 1392},
                                           Damage{"CutInsideCheckValue", &CutInsideCheckValue, 1392},
                                           Damage{"NoZlibHeader", &WrongFirstByte, 1392},
                                           Damage{"CutInTheRecords", &CutInTheRecords, 38}),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- document launch

TEST_F(LauncherRun, DocumentLaunchHandsTheFileToTheOpenerAndWaitsForIt) {
  // A stand-in desktop opener, first in PATH: notes what it got, copies the
  // document, and stays open for a moment like a viewer window would.
  const fs::path bin = dir_ / "bin";
  fs::create_directory(bin);
  const fs::path opener = bin / "xdg-open";
  WriteFile(opener,
            "#!/bin/sh\n"
            "printf 'opened=%s\\n' \"$@\" >> \"$KELVAST_E2E_LOG\"\n"
            "cp \"$1\" \"$KELVAST_E2E_COPY/opened\"\n"
            "sleep 1\n"
            "printf 'closed\\n' >> \"$KELVAST_E2E_LOG\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

  const std::string readme = "Read me first.\r\n" + RandomBytes(300, 12);
  Make("#%s\\readme.txt", {{"readme.txt", readme}, {"other.dat", "other"}});
  const RunResult r = Launch(tmp_.c_str(), nullptr, {{"PATH", path}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(Logged("opened"), std::vector<std::string>{(tmp_ / "Kelvast.tmp" / "readme.txt").string()});
  EXPECT_EQ(ReadFile(copies_ / "opened"), readme);
  // The launcher waited for the opener before it removed the work folder.
  EXPECT_NE(ReadFile(log_).find("closed\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp_ / "Kelvast.tmp"));
  EXPECT_TRUE(ListFolder(tmp_).empty());

  const auto events = Events();
  EXPECT_TRUE(Boxes(events).empty());
  const std::string work = tmp_.string() + "\\Kelvast.tmp";
  const std::size_t shell = IndexOf(events, "ShellExecuteExA|" + work + "\\readme.txt");
  EXPECT_LT(shell, events.size()) << ::testing::PrintToString(events);
  EXPECT_LT(IndexOf(events, "DestroyWindow|102"), shell);
  EXPECT_LT(shell, IndexOf(events, "RemoveDirectoryA|" + work));
  EXPECT_EQ(IndexOf(events, "CreateProcessA|"), events.size());
}

// ---------------------------------------------------------------- many files

// Twenty thousand small files: every one arrives with its size, the command is
// found among them under a name that differs in letter case, and the work
// folder is gone afterwards.
TEST_F(LauncherRun, TwentyThousandSmallFilesArriveAndGo) {
  constexpr int kFiles = 20000;
  WriteFile(in_ / "rec.exe", ReadFile(kRecorder));
  std::map<std::string, std::string> expected{{"rec.exe", std::to_string(fs::file_size(in_ / "rec.exe"))}};
  std::vector<std::string> args = {kPack,      "create", "--stub",           kStub, "--command", "%s\\REC.EXE x",
                                    "--output", launcher_.string(), "rec.exe"};
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Part%05d.Dat", i);
    std::string content = name;
    content.resize(100 + (i * 37) % 1900, static_cast<char>('a' + i % 26));
    WriteFile(in_ / name, content);
    args.push_back(name);
    expected[name] = std::to_string(content.size());
  }
  // The command line is too long for one "sh -c" argument: a script carries it.
  std::string script = "exec";
  for (const std::string& a : args) script += " " + ShellQuote(a);
  WriteFile(dir_ / "pack.sh", script + "\n");
  RunOptions packing;
  packing.cwd = in_;
  const RunResult packed = RunProgram({"/bin/sh", (dir_ / "pack.sh").string()}, dir_.path(), packing);
  ASSERT_EQ(packed.exitCode, 0) << packed.err;

  RunOptions o;
  o.cwd = start_;
  o.set = {{"KELVAST_ROOT", root_.string()},
           {"KELVAST_RECORD", record_.string()},
           {"KELVAST_E2E_LOG", log_.string()},
           {"TMP", tmp_.string()}};
  o.unset = {"KELVAST_FAULTS", "KELVAST_E2E_COPY", "TEMP"};
  const RunResult r = RunProgram({launcher_.string()}, dir_.path(), o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Boxes(Events()).empty());

  EXPECT_EQ(Logged("arg"), std::vector<std::string>{"x"});
  std::map<std::string, std::string> found;
  for (const std::string& file : Logged("file")) {
    const auto bar = file.find('|');
    found[file.substr(0, bar)] = file.substr(bar + 1);
  }
  EXPECT_EQ(found.size(), expected.size());
  EXPECT_TRUE(found == expected);
  EXPECT_FALSE(fs::exists(tmp_ / "Kelvast.tmp"));
}

}  // namespace

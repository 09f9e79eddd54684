// Launcher files made by kelvast-pack from the real KelvastStub, started as
// real processes. Their command is the recorder (recorder.cpp), which notes its
// arguments, its current folder and the files it finds beside itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <thread>

#include "event_queries.h"
#include "payload_bytes.h"
#include "platform/services.h"
#include "platform/testing.h"
#include "process_helpers.h"

namespace launcher_e2e_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

const std::string kPack = KELVAST_PACK_PATH;
const std::string kStub = KELVAST_STUB_PATH;
const std::string kRecorder = E2E_RECORDER_PATH;

// The layer's text for a system error code, as the error box shows it.
std::string SystemText(plat::DWORD code) {
  char buffer[256] = {};
  plat::FormatMessageA(plat::FORMAT_MESSAGE_FROM_SYSTEM | plat::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       plat::MAKELANGID(plat::LANG_NEUTRAL, plat::SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
  return buffer;
}

std::string WithoutLineEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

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

  void Make(const std::string& command, const FileList& files, const std::vector<std::string>& options = {}) const {
    MakeAt(launcher_, command, files, options);
  }

  void MakeAt(const fs::path& output, const std::string& command, const FileList& files,
              const std::vector<std::string>& options = {}) const {
    // The launcher is under test here, not the packer's guards: any template
    // goes, and a launcher file may be made again in the same place.
    std::vector<std::string> args = {kPack,   "create",   "--stub",        kStub,     "--command",
                                     command, "--output", output.string(), "--force", "--no-check-command"};
    args.insert(args.end(), options.begin(), options.end());
    for (const auto& [name, content] : files) {
      WriteFile(in_ / name, content);
      args.push_back((in_ / name).string());
    }
    const RunResult r = RunProgram(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // Starts the launcher file as a user would, from start_, with TMP and TEMP
  // as given (nullptr: unset).
  RunResult Launch(const char* tmp, const char* temp,
                   const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
    return LaunchFile(launcher_, tmp, temp, extra);
  }

  // The same for any launcher file.
  RunResult LaunchFile(const fs::path& launcher, const char* tmp, const char* temp,
                       const std::vector<std::pair<std::string, std::string>>& extra) const {
    RunOptions o;
    o.cwd = start_;
    o.set = {{"KELVAST_ROOT", root_.string()},
             {"KELVAST_RECORD", record_.string()},
             {"KELVAST_E2E_LOG", log_.string()},
             {"KELVAST_E2E_COPY", copies_.string()}};
    o.unset = {"KELVAST_FAULTS"};
    if (tmp)
      o.set.emplace_back("TMP", tmp);
    else
      o.unset.push_back("TMP");
    if (temp)
      o.set.emplace_back("TEMP", temp);
    else
      o.unset.push_back("TEMP");
    o.set.insert(o.set.end(), extra.begin(), extra.end());
    return RunProgram({launcher.string()}, o);
  }

  std::vector<std::string> Events() const { return plat::testing::ReadRecordFile(record_.string()); }

  // Values of one key in the recorder's log, in order.
  std::vector<std::string> Logged(const std::string& key) const { return LoggedIn(log_, key); }

  static std::vector<std::string> LoggedIn(const fs::path& log, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream in(ReadFile(log));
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

  // One error box with the system's text for `code`, on the record and on
  // standard error, and nothing of the payload left.
  void ExpectOneBox(const RunResult& r, plat::DWORD code, const fs::path& workFolder) const {
    EXPECT_EQ(r.exitCode, code <= 255 ? static_cast<int>(code) : 1);  // the box's code, where it fits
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
  fs::path base;         // host folder that holds the work folder
  std::string basePath;  // how the launcher names it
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
      base = dir_ / "tmpdir";  // TMPDIR, the system's temporary folder
      fs::create_directory(base);
      break;
  }
  basePath = base.string();
  tmpValue = base.string();
  if (form.base == Base::Tmp || form.base == Base::TmpWithBlanks) tmp = tmpValue.c_str();
  if (form.base == Base::TempOnly) temp = tmpValue.c_str();
  const std::string work = basePath + "\\Kelvast.tmp";

  const FileList files = StandardFiles();
  Make(form.command, files);
  std::vector<std::pair<std::string, std::string>> systemTemp;
  if (form.base == Base::Neither) systemTemp.emplace_back("TMPDIR", base.string());
  const RunResult r = Launch(tmp, temp, systemTemp);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");

  // The command ran once, from the launcher's current folder, with the work
  // folder path where the template asked for it: as a path of this machine,
  // since it names a folder (a path split at its blanks names none).
  const std::string workArgument = form.base == Base::TmpWithBlanks ? work : (base / "Kelvast.tmp").string();
  std::vector<std::string> expectedArgs;
  for (const std::string& a : form.args) {
    std::string value = a;
    // Past each path put in, which may hold a 'W' of its own.
    for (std::size_t at = 0; (at = value.find('W', at)) != std::string::npos; at += workArgument.size()) {
      value.replace(at, 1, workArgument);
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
  EXPECT_TRUE(ListFolder(base).empty());
  EXPECT_TRUE(ListFolder(root_).empty());  // drive C: is no place for it

  // What the user saw, in order.
  const auto events = Events();
  EXPECT_TRUE(Boxes(events).empty());
  EXPECT_EQ(ProgressSent(events), ExpectedProgress());
  const std::size_t dialog = IndexOf(events, "CreateDialogParamA|102");
  const std::size_t created = IndexOf(events, "CreateDirectoryA|" + work);
  const std::size_t closed = IndexOf(events, "DestroyWindow|102");
  // The template expanded in one pass, as the launcher expands it.
  std::string commandLine;
  for (const char* c = form.command; *c != '\0'; ++c) {
    if (c[0] == '%' && (c[1] == 's' || c[1] == '%')) {
      commandLine += c[1] == 's' ? work : std::string("%");
      ++c;
    } else {
      commandLine += *c;
    }
  }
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
    ::testing::Values(LaunchForm{"TmpPlainArguments", Base::Tmp, "%s\\rec.exe alpha beta", {"alpha", "beta"}},
                      LaunchForm{"PathTwice", Base::Tmp, "%s\\rec.exe %s", {"W"}},
                      LaunchForm{
                          "ThreeConversionsAndPercent", Base::Tmp, "%s\\rec.exe %s 100%% %s", {"W", "100%", "W"}},
                      LaunchForm{"TmpWithBlanks", Base::TmpWithBlanks, "%s\\rec.exe %s", {"W"}},
                      LaunchForm{"TempWhenTmpUnset", Base::TempOnly, "%s\\rec.exe %s", {"W"}},
                      LaunchForm{"SystemTempWhenNeitherSet", Base::Neither, "%s\\REC.EXE %s", {"W"}}),
    [](const ::testing::TestParamInfo<LaunchForm>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a TMP path with blanks

// A program that must never run in place of the payload's: it notes that it did.
const char kDecoy[] = "#!/bin/sh\necho \"$0\" >> \"$KELVAST_DECOY_LOG\"\n";

struct DecoyForm {
  const char* name;
  bool upper;         // the decoy's name in upper case
  const char* added;  // appended to its name
};

struct BlankCommand {
  const char* name;
  const char* command;
  const char* program;  // the payload's name for the recorder
};

void PrintTo(const BlankCommand& c, std::ostream* os) { *os << c.name; }

class BlanksInTheWorkFolder : public LauncherRun, public ::testing::WithParamInterface<BlankCommand> {};

// The unquoted command line splits the work folder's path at its blanks; a
// file at any such prefix of it, in any letter case, with ".exe" or without,
// must not run in place of the payload's program, and the arguments stay as
// the template gives them.
TEST_P(BlanksInTheWorkFolder, StartsExactlyTheFileOfTheWorkFolder) {
  const fs::path base = dir_ / "my tmp" / "two words here";
  fs::create_directories(base);
  const std::string work = base.string() + "\\Kelvast.tmp";
  // Every prefix of the work folder's path that ends where a blank begins.
  std::vector<fs::path> prefixes;
  for (std::size_t at = dir_.path().string().size(); at < work.size(); ++at) {
    if (work[at] == ' ') prefixes.emplace_back(work.substr(0, at));
  }
  ASSERT_EQ(prefixes.size(), 3u);
  FileList files = StandardFiles();
  files.front().first = GetParam().program;
  Make(GetParam().command, files);
  const fs::path decoyLog = dir_ / "decoys.log";

  const DecoyForm forms[] = {
      {"as written", false, ""}, {"upper case", true, ""}, {".exe", false, ".exe"}, {"upper case .EXE", true, ".EXE"}};
  for (const DecoyForm& form : forms) {
    SCOPED_TRACE(form.name);
    std::vector<fs::path> planted;
    for (const fs::path& prefix : prefixes) {
      std::string name = prefix.filename().string();
      if (form.upper) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
      }
      planted.push_back(prefix.parent_path() / (name + form.added));
      WriteFile(planted.back(), kDecoy);
      fs::permissions(planted.back(), fs::perms::owner_all);
    }
    fs::remove(log_);

    const RunResult r = Launch(base.c_str(), nullptr, {{"KELVAST_DECOY_LOG", decoyLog.string()}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(decoyLog)) << ReadFile(decoyLog);
    // The payload's program ran from the work folder, with the arguments of
    // the template: the path, unquoted, splits at its blanks as before.
    EXPECT_EQ(Logged("folder"), std::vector<std::string>{(base / "Kelvast.tmp").string()});
    std::string joined;
    for (const std::string& a : Logged("arg")) joined += (joined.empty() ? "" : " ") + a;
    EXPECT_EQ(joined, "alpha " + work + " omega");
    EXPECT_TRUE(Boxes(Events()).empty());
    EXPECT_FALSE(fs::exists(base / "Kelvast.tmp"));
    for (const fs::path& decoy : planted) {
      EXPECT_EQ(ReadFile(decoy), kDecoy);
      fs::remove(decoy);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BlanksInTheWorkFolder,
    ::testing::Values(BlankCommand{"Unquoted", "%s\\rec.exe alpha %s omega", "rec.exe"},
                      BlankCommand{"OtherLetterCaseNoExtension", "%s\\REC alpha %s omega", "rec.exe"},
                      BlankCommand{"Quoted", "\"%s\\rec.exe\" alpha %s omega", "rec.exe"},
                      // Unquoted, a name with a blank is taken word by word.
                      BlankCommand{"NameWithABlank", "%s\\my rec alpha %s omega", "my rec.exe"}),
    [](const ::testing::TestParamInfo<BlankCommand>& info) { return std::string(info.param.name); });

// A payload compressed in many pieces on two threads is one ordinary stream
// to the launcher: every file arrives whole, and the progress follows it.
TEST_F(LauncherRun, RunsALauncherFilePackedOnTwoThreads) {
  FileList files = StandardFiles();
  files.emplace_back("MIXED.DAT", RandomBytes(150000, 12) + std::string(200000, 'm') + RandomBytes(90001, 13));
  Make("%s\\rec.exe %s", files, {"--jobs", "2", "--piece-size", "65536"});
  const RunResult r = Launch(tmp_.c_str(), nullptr);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Logged("arg"), std::vector<std::string>{(tmp_ / "Kelvast.tmp").string()});
  std::vector<std::string> seen = Logged("file");
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expectedSeen;
  for (const auto& [name, content] : files) {
    expectedSeen.push_back(name + "|" + std::to_string(content.size()));
    EXPECT_EQ(ReadFile(copies_ / name), content) << name;
  }
  std::sort(expectedSeen.begin(), expectedSeen.end());
  EXPECT_EQ(seen, expectedSeen);
  EXPECT_TRUE(ListFolder(tmp_).empty());
  const auto events = Events();
  EXPECT_TRUE(Boxes(events).empty());
  EXPECT_EQ(ProgressSent(events), ExpectedProgress());
  EXPECT_GT(ExpectedProgress().size(), 1u);  // the stream spans several chunks
}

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
// NOLINTNEXTLINE(performance-unnecessary-value-param): the signature of every damage
std::string CutInsideCheckValue(std::string b, std::size_t) {
  // The records are complete, the stream's last two check bytes are missing.
  return b.substr(0, b.size() - 6) + b.substr(b.size() - 4);
}
// NOLINTNEXTLINE(performance-unnecessary-value-param): the signature of every damage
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

// ---------------------------------------------------------------- requests to end the launcher

struct EndSignal {
  const char* name;  // as kill(1) names it
  int number;
};

const EndSignal kEndSignals[] = {{"INT", 2}, {"TERM", 15}, {"HUP", 1}};

void PrintTo(const EndSignal& s, std::ostream* os) { *os << s.name; }

// The launcher started from a shell that becomes the launcher (exec), so that
// its process id is the shell's; a watcher beside it waits for `trigger`,
// lists the work folder into `seen`, sends the signal, and then runs
// `afterwards`.
class SignalledRun : public LauncherRun {
 public:
  fs::path trigger_ = dir_ / "trigger";
  fs::path seen_ = dir_ / "seen.txt";

  RunResult LaunchAndSignal(const std::string& signal, const std::string& afterwards,
                            const std::vector<std::pair<std::string, std::string>>& extra) {
    // $1: the trigger, $2: the listing, $3: the work folder, $4: the launcher.
    const std::string script =
        "(\n  i=0\n  while [ ! -e \"$1\" ] && [ $i -lt 6000 ] && kill -0 $$ 2>/dev/null; do sleep 0.01; i=$((i+1)); "
        "done\n  if [ -e \"$1\" ]; then\n    ls \"$3\" > \"$2\" 2>/dev/null\n    kill -" +
        signal + " $$\n    " + afterwards + "\n  fi\n) </dev/null >/dev/null 2>&1 &\nexec \"$4\"\n";
    RunOptions o;
    o.cwd = start_;
    o.unset = {"KELVAST_FAULTS", "TEMP"};
    o.set = {{"KELVAST_ROOT", root_.string()},
             {"KELVAST_RECORD", record_.string()},
             {"KELVAST_E2E_LOG", log_.string()},
             {"KELVAST_E2E_COPY", copies_.string()},
             {"TMP", tmp_.string()}};
    o.set.insert(o.set.end(), extra.begin(), extra.end());
    return RunProgram({"/bin/sh", "-c", script, "sh", trigger_.string(), seen_.string(),
                       (tmp_ / "Kelvast.tmp").string(), launcher_.string()},
                      o);
  }
};

class SignalledRunKill : public SignalledRun, public ::testing::WithParamInterface<const char*> {};

class SignalDuringExtraction : public SignalledRun, public ::testing::WithParamInterface<EndSignal> {};

// The launcher stands still in its third read of compressed bytes (the first
// reads the trailer), with the work folder partly filled, while the signal
// comes; it then stops at the next chunk.
TEST_P(SignalDuringExtraction, RemovesTheWorkFolderAndEndsByTheSignal) {
  Make("%s\\rec.exe", {{"big.bin", RandomBytes(1000000, 21)}, {"rec.exe", ReadFile(kRecorder)}});
  const RunResult run = LaunchAndSignal(GetParam().name, "rm -f " + ShellQuote(trigger_.string()),
                                        {{"KELVAST_PAUSE", "fread@3:" + trigger_.string()}});
  EXPECT_EQ(run.signal, GetParam().number) << run.exitCode;
  // It was stopped in the middle of the extraction, and nothing of it is left.
  EXPECT_NE(ReadFile(seen_).find("big.bin"), std::string::npos);
  EXPECT_TRUE(ListFolder(tmp_).empty());
  EXPECT_FALSE(fs::exists(log_));  // the command never ran
  const auto events = Events();
  EXPECT_TRUE(Boxes(events).empty());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(IndexOf(events, "CreateProcessA|"), events.size());
  const std::size_t removed = IndexOf(events, "RemoveDirectoryA|" + tmp_.string() + "\\Kelvast.tmp");
  ASSERT_LT(removed, events.size()) << ::testing::PrintToString(events);
  // The folder goes while the progress window is still open, and the window last.
  EXPECT_LT(removed, IndexOf(events, "DestroyWindow|102"));
  // Two chunks were read, the second one while the signal came; the next
  // one never was.
  EXPECT_EQ(ProgressSent(events).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringExtraction, ::testing::ValuesIn(kEndSignals),
                         [](const ::testing::TestParamInfo<EndSignal>& info) { return std::string(info.param.name); });

struct CommandSignal {
  EndSignal signal;
  bool passedOn;  // the command gets it from the launcher
};

void PrintTo(const CommandSignal& c, std::ostream* os) { *os << c.signal.name; }

class SignalDuringCommand : public SignalledRun, public ::testing::WithParamInterface<CommandSignal> {};

// The command notes in the shared record which signal reached it; it ends on
// its own once the go file exists (or after a minute, noting "ended").
TEST_P(SignalDuringCommand, WaitsForTheCommandThenRemovesTheFolderAndEndsByTheSignal) {
  const CommandSignal& c = GetParam();
  const fs::path go = dir_ / "go";
  const std::string waiter =
      "#!/bin/sh\n"
      "trap 'echo \"command|got INT\" >> \"$KELVAST_RECORD\"; exit 0' INT\n"
      "trap 'echo \"command|got TERM\" >> \"$KELVAST_RECORD\"; exit 0' TERM\n"
      "trap 'echo \"command|got HUP\" >> \"$KELVAST_RECORD\"; exit 0' HUP\n"
      "echo $$ > \"$E2E_PID_FILE\"\n"
      "i=0\n"
      "while [ ! -e \"$E2E_GO\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
      "echo \"command|ended\" >> \"$KELVAST_RECORD\"\n";
  Make("%s\\waiter.sh", {{"waiter.sh", waiter}, {"data.bin", RandomBytes(1000, 3)}});
  // An interrupt sent to the launcher alone is not passed on: the command is
  // let go and ends by itself.
  const std::string afterwards = c.passedOn ? ":" : ": > " + ShellQuote(go.string());
  const RunResult run =
      LaunchAndSignal(c.signal.name, afterwards, {{"E2E_PID_FILE", trigger_.string()}, {"E2E_GO", go.string()}});
  EXPECT_EQ(run.signal, c.signal.number) << run.exitCode;
  EXPECT_TRUE(ListFolder(tmp_).empty());
  EXPECT_EQ(run.err, "");
  const auto events = Events();
  EXPECT_TRUE(Boxes(events).empty());
  const std::string work = tmp_.string() + "\\Kelvast.tmp";
  // The work folder was still there while the command ran.
  EXPECT_NE(ReadFile(seen_).find("waiter.sh"), std::string::npos);
  const std::size_t waited = IndexOf(events, "WaitForSingleObject");
  const std::string commandEnd = c.passedOn ? std::string("command|got ") + c.signal.name : "command|ended";
  const std::size_t ended = IndexOf(events, commandEnd);
  const std::size_t removed = IndexOf(events, "RemoveDirectoryA|" + work);
  ASSERT_LT(removed, events.size()) << ::testing::PrintToString(events);
  EXPECT_LT(waited, ended) << ::testing::PrintToString(events);
  EXPECT_LT(ended, removed) << ::testing::PrintToString(events);
  // Exactly one way out for the command: the signal passed on, or its own end.
  EXPECT_EQ(IndexOf(events, c.passedOn ? "command|ended" : "command|got "), events.size());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringCommand,
                         ::testing::Values(CommandSignal{kEndSignals[1], true}, CommandSignal{kEndSignals[2], true},
                                           CommandSignal{kEndSignals[0], false}),
                         [](const ::testing::TestParamInfo<CommandSignal>& info) {
                           return std::string(info.param.signal.name);
                         });

class SignalDuringDocument : public SignalledRun, public ::testing::WithParamInterface<EndSignal> {};

// The opener's window is not the launcher's: a request to end the launcher
// stops its waiting for that window; the folder goes and the launcher ends by
// the signal while the opener still runs.
TEST_P(SignalDuringDocument, StopsWaitingForTheOpenerRemovesTheFolderAndEndsByTheSignal) {
  const fs::path bin = dir_ / "bin";
  fs::create_directory(bin);
  const fs::path go = dir_ / "go";
  WriteFile(bin / "xdg-open",
            "#!/bin/sh\n"
            ": > \"$E2E_OPENED\"\n"
            "i=0\n"
            "while [ ! -e \"$E2E_GO\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
            "echo \"opener|ended\" >> \"$KELVAST_RECORD\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  Make("#%s\\readme.txt", {{"readme.txt", "Read me first.\r\n"}});
  const RunResult run = LaunchAndSignal(GetParam().name, ":",
                                        {{"PATH", path}, {"E2E_OPENED", trigger_.string()}, {"E2E_GO", go.string()}});
  const auto events = Events();  // before the opener is let go
  WriteFile(go, "");
  // The opener ends once let go, before its folder goes with the test's: no
  // process of the test outlives it (a minute at most, as a safety net).
  for (int i = 0; i < 600; ++i) {
    const auto now = Events();
    if (IndexOf(now, "opener|ended") < now.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(run.signal, GetParam().number) << run.exitCode;
  EXPECT_NE(ReadFile(seen_).find("readme.txt"), std::string::npos);
  EXPECT_TRUE(ListFolder(tmp_).empty());
  EXPECT_TRUE(Boxes(events).empty());
  const std::size_t removed = IndexOf(events, "RemoveDirectoryA|" + tmp_.string() + "\\Kelvast.tmp");
  EXPECT_LT(IndexOf(events, "ShellExecuteExA|"), removed);
  ASSERT_LT(removed, events.size()) << ::testing::PrintToString(events);
  EXPECT_EQ(IndexOf(events, "opener|ended"), events.size());  // the opener was still open
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringDocument, ::testing::ValuesIn(kEndSignals),
                         [](const ::testing::TestParamInfo<EndSignal>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- own path that does not fit

// The launcher file's path is longer than a path may be; a launcher file lies
// at that path cut to 259 characters. The cut path is never opened: one box
// says the name is too long, and the other file's command never runs.
TEST_F(LauncherRun, OwnPathTooLongIsRefusedAndTheCutNameIsNeverOpened) {
  const std::string folder = dir_.path().string() + "/";
  ASSERT_LT(folder.size(), 200u) << "the test folder's own path is too long for this test";
  const std::string longName(240, 'k');
  const fs::path longPath = folder + longName + ".exe";
  ASSERT_GT(longPath.string().size(), 259u);
  const fs::path decoy = longPath.string().substr(0, 259);
  ASSERT_NE(decoy, longPath);

  // The decoy's command would leave a mark.
  const fs::path mark = dir_ / "decoy-ran";
  Make("%s\\decoy.sh", {{"decoy.sh", "#!/bin/sh\n: > " + ShellQuote(mark.string()) + "\n"}});
  fs::rename(launcher_, decoy);
  Make("%s\\rec.exe", StandardFiles());
  fs::rename(launcher_, longPath);
  launcher_ = longPath;

  const RunResult r = Launch(tmp_.c_str(), nullptr);
  ExpectOneBox(r, plat::ERROR_FILENAME_EXCED_RANGE, tmp_ / "Kelvast.tmp");
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_TRUE(ListFolder(tmp_).empty());
  const auto events = Events();
  EXPECT_EQ(IndexOf(events, "CreateDirectoryA|"), events.size());
  EXPECT_EQ(IndexOf(events, "CreateProcessA|"), events.size());
}

// ---------------------------------------------------------------- document launch that fails

// No opener anywhere on PATH: the shell says so in its own box, captioned with
// the document's name; the launcher adds none and removes the work folder.
TEST_F(LauncherRun, DocumentLaunchWithoutAnOpenerShowsTheShellsBoxOnly) {
  const fs::path bin = dir_ / "empty-bin";
  fs::create_directory(bin);
  Make("#%s\\readme.txt", {{"readme.txt", "Read me first.\r\n"}});
  const RunResult r = Launch(tmp_.c_str(), nullptr, {{"PATH", bin.string()}});
  EXPECT_EQ(r.exitCode, 0);
  const std::string text = "No program is set up to open this kind of file.\r\n";
  const auto events = Events();
  EXPECT_EQ(Boxes(events), std::vector<std::string>{"MessageBoxA|readme.txt|" + text + "|16"});
  EXPECT_EQ(r.err, "readme.txt: " + WithoutLineEnd(text) + "\n");
  const std::string work = tmp_.string() + "\\Kelvast.tmp";
  const std::size_t shell = IndexOf(events, "ShellExecuteExA|" + work + "\\readme.txt");
  const std::size_t box = IndexOf(events, "MessageBoxA|");
  const std::size_t removed = IndexOf(events, "RemoveDirectoryA|" + work);
  EXPECT_LT(shell, box);
  EXPECT_LT(box, removed);
  EXPECT_LT(removed, events.size());
  EXPECT_FALSE(fs::exists(tmp_ / "Kelvast.tmp"));
  EXPECT_TRUE(ListFolder(tmp_).empty());
}

// ---------------------------------------------------------------- work folder

// Waits until `path` exists; false after a minute (a safety net, no timing).
bool WaitForFile(const fs::path& path) {
  for (int i = 0; i < 6000 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(path);
}

// A private folder beside Kelvast.tmp: "Kelvast.tmp." and six letters or digits.
bool IsPrivateName(const std::string& name) {
  const std::string prefix = "Kelvast.tmp.";
  if (name.size() != prefix.size() + 6 || !StartsWith(name, prefix)) return false;
  return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The work folder renamed aside while the launcher is about to start its
// command, and a folder with a program of the same name put in its place: the
// launcher starts the program of the folder it filled, through its handle,
// never the one that now has the path. What has the name afterwards is not
// this run's and stays.
TEST_F(LauncherRun, AWorkFolderSwappedBeforeTheStartNeverRunsTheStandIn) {
  Make("%s\\rec.exe alpha", StandardFiles());
  const fs::path trigger = dir_ / "at the start";
  const fs::path decoyLog = dir_ / "decoys.log";
  const fs::path work = tmp_ / "Kelvast.tmp";
  const fs::path aside = tmp_ / "aside";
  RunOptions o;
  o.cwd = start_;
  o.unset = {"KELVAST_FAULTS", "TEMP"};
  o.set = {{"KELVAST_ROOT", root_.string()},         {"KELVAST_RECORD", record_.string()},
           {"KELVAST_E2E_LOG", log_.string()},       {"TMP", tmp_.string()},
           {"KELVAST_DECOY_LOG", decoyLog.string()}, {"KELVAST_PAUSE", "CreateProcessA@1:" + trigger.string()}};
  RunningProgram launcher({launcher_.string()}, o);
  ASSERT_TRUE(WaitForFile(trigger));
  fs::rename(work, aside);
  fs::create_directory(work);
  WriteFile(work / "rec.exe", kDecoy);
  fs::permissions(work / "rec.exe", fs::perms::owner_all);
  fs::remove(trigger);
  const RunResult r = launcher.Finish();

  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(decoyLog)) << ReadFile(decoyLog);
  EXPECT_EQ(Logged("arg"), std::vector<std::string>{"alpha"});
  EXPECT_EQ(Logged("folder"), std::vector<std::string>{aside.string()});
  EXPECT_TRUE(Boxes(Events()).empty());
  EXPECT_TRUE(ListFolder(aside).empty());  // emptied through its handle
  EXPECT_EQ(ReadFile(work / "rec.exe"), kDecoy);
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(LauncherRun, ConcurrentRunsWithTheSameTmpKeepToTheirOwnFolders) {
  const std::string recorder = ReadFile(kRecorder);
  const fs::path first = dir_ / "first.exe";
  const fs::path second = dir_ / "second.exe";
  MakeAt(first, "%s\\rec.exe %s", {{"rec.exe", recorder}, {"first.txt", "one"}});
  MakeAt(second, "%s\\rec.exe %s", {{"rec.exe", recorder}, {"second.txt", "second"}});
  const fs::path go = dir_ / "go";
  const fs::path firstLog = dir_ / "first.log";
  const fs::path secondLog = dir_ / "second.log";
  for (const char* name : {"copies1", "copies2"}) fs::create_directory(dir_ / name);

  // The first run's command waits in the middle until the test lets it go.
  RunResult a;
  std::thread firstRun([&] {
    a = LaunchFile(first, tmp_.c_str(), nullptr,
                   {{"KELVAST_E2E_LOG", firstLog.string()},
                    {"KELVAST_E2E_COPY", (dir_ / "copies1").string()},
                    {"KELVAST_E2E_WAIT", go.string()}});
  });
  const bool waiting = WaitForFile(go.string() + ".ready");
  RunResult b;
  std::vector<std::string> firstFolderMeanwhile;
  if (waiting) {
    // The second run starts and ends while the first command is running.
    b = LaunchFile(second, tmp_.c_str(), nullptr,
                   {{"KELVAST_E2E_LOG", secondLog.string()}, {"KELVAST_E2E_COPY", (dir_ / "copies2").string()}});
    firstFolderMeanwhile = ListFolder(tmp_ / "Kelvast.tmp");
  }
  WriteFile(go, "");
  firstRun.join();
  ASSERT_TRUE(waiting);

  EXPECT_EQ(a.exitCode, 0);
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(b.exitCode, 0);
  EXPECT_EQ(b.err, "");
  // The second run neither ran in nor removed the folder the first one holds.
  EXPECT_EQ(firstFolderMeanwhile, (std::vector<std::string>{"first.txt", "rec.exe"}));

  const std::string size = std::to_string(recorder.size());
  EXPECT_EQ(LoggedIn(firstLog, "folder"), std::vector<std::string>{(tmp_ / "Kelvast.tmp").string()});
  EXPECT_EQ(Sorted(LoggedIn(firstLog, "file")), (std::vector<std::string>{"first.txt|3", "rec.exe|" + size}));
  EXPECT_EQ(LoggedIn(firstLog, "arg"), std::vector<std::string>{(tmp_ / "Kelvast.tmp").string()});
  const auto secondFolder = LoggedIn(secondLog, "folder");
  ASSERT_EQ(secondFolder.size(), 1u);
  const std::string privateName = fs::path(secondFolder[0]).filename().string();
  EXPECT_EQ(fs::path(secondFolder[0]).parent_path(), tmp_);
  EXPECT_TRUE(IsPrivateName(privateName)) << privateName;
  EXPECT_EQ(Sorted(LoggedIn(secondLog, "file")), (std::vector<std::string>{"rec.exe|" + size, "second.txt|6"}));
  // The command got the folder it ran in through %s.
  EXPECT_EQ(LoggedIn(secondLog, "arg"), std::vector<std::string>{(tmp_ / privateName).string()});
  EXPECT_EQ(ReadFile(dir_ / "copies1" / "first.txt"), "one");
  EXPECT_EQ(ReadFile(dir_ / "copies2" / "second.txt"), "second");

  // Each run removed its own folder, and only that.
  EXPECT_TRUE(ListFolder(tmp_).empty());
  const auto events = Events();
  EXPECT_TRUE(Boxes(events).empty());
  EXPECT_EQ(Sorted(EventsStartingWith(events, "RemoveDirectoryA|")),
            Sorted({"RemoveDirectoryA|" + tmp_.string() + "\\Kelvast.tmp",
                    "RemoveDirectoryA|" + tmp_.string() + "\\" + privateName}));
}

// Many runs at once with the same TMP: whichever gets Kelvast.tmp, and
// however their steps interleave, every other one runs in a private folder,
// and none shows a box.
TEST_F(LauncherRun, ManyRunsStartedTogetherAllRunTheirCommandAndLeaveNothing) {
  constexpr int kRuns = 12;
  Make("%s\\rec.exe %s", {{"rec.exe", ReadFile(kRecorder)}, {"notes.txt", "notes"}});
  std::vector<std::unique_ptr<testsupport::RunningProgram>> runs;
  for (int i = 0; i < kRuns; ++i) {
    RunOptions o;
    o.cwd = start_;
    o.set = {{"KELVAST_ROOT", root_.string()},
             {"KELVAST_RECORD", record_.string()},
             {"KELVAST_E2E_LOG", log_.string()},
             {"TMP", tmp_.string()}};
    o.unset = {"KELVAST_FAULTS", "TEMP", "KELVAST_E2E_COPY"};
    runs.push_back(std::make_unique<testsupport::RunningProgram>(std::vector<std::string>{launcher_.string()}, o));
  }
  for (auto& run : runs) {
    const RunResult r = run->Finish();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(Boxes(Events()).empty());
  EXPECT_EQ(Logged("folder").size(), static_cast<std::size_t>(kRuns));
  EXPECT_TRUE(ListFolder(tmp_).empty());
}

// A TMP holding wildcard characters names no folder, even where it matches
// folders as a pattern: TEMP is taken instead.
TEST_F(LauncherRun, ATmpWithWildcardsIsPassedOverForTemp) {
  Make("%s\\rec.exe %s", StandardFiles());
  for (const std::string& tmp : {(dir_ / "tm?").string(), (dir_ / "t*").string()}) {
    SCOPED_TRACE(tmp);
    fs::remove(log_);
    const RunResult r = Launch(tmp.c_str(), temp_.c_str());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Logged("folder"), std::vector<std::string>{(temp_ / "Kelvast.tmp").string()});
  }
  EXPECT_TRUE(Boxes(Events()).empty());
  EXPECT_TRUE(ListFolder(tmp_).empty());
  EXPECT_TRUE(ListFolder(temp_).empty());
}

// A launcher killed outright (SIGKILL) cleans nothing up, but the command it
// started keeps the work folder's lock: a later run must neither use nor
// empty that folder while the command still runs.
TEST_P(SignalledRunKill, ALaterRunLeavesTheFolderOfAKilledLaunchersCommandAlone) {
  const std::string recorder = ReadFile(kRecorder);
  Make(GetParam(), {{"rec.exe", recorder}, {"first.txt", "one"}});
  const fs::path go = dir_ / "go";
  trigger_ = go.string() + ".ready";  // the command is running and waits
  const RunResult killed = LaunchAndSignal("KILL", "", {{"KELVAST_E2E_WAIT", go.string()}});
  EXPECT_EQ(killed.signal, 9) << killed.exitCode;
  const fs::path shared = tmp_ / "Kelvast.tmp";
  ASSERT_EQ(ListFolder(shared), (std::vector<std::string>{"first.txt", "rec.exe"}));

  // The second run, while the first command still waits.
  const fs::path secondLog = dir_ / "second.log";
  fs::create_directory(dir_ / "copies2");
  const RunResult second =
      Launch(tmp_.c_str(), nullptr,
             {{"KELVAST_E2E_LOG", secondLog.string()}, {"KELVAST_E2E_COPY", (dir_ / "copies2").string()}});
  const std::vector<std::string> sharedMeanwhile = ListFolder(shared);
  WriteFile(go, "");  // lets the first command go on
  for (int i = 0; i < 6000 && (!fs::exists(log_) || ReadFile(log_).find("\nend\n") == std::string::npos); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(sharedMeanwhile, (std::vector<std::string>{"first.txt", "rec.exe"}));
  const auto secondFolder = LoggedIn(secondLog, "folder");
  ASSERT_EQ(secondFolder.size(), 1u);
  EXPECT_TRUE(IsPrivateName(fs::path(secondFolder[0]).filename().string())) << secondFolder[0];
  // The first command found its files whole, after the second run was over.
  EXPECT_EQ(Sorted(Logged("file")),
            (std::vector<std::string>{"first.txt|3", "rec.exe|" + std::to_string(recorder.size())}));
  EXPECT_EQ(ReadFile(copies_ / "first.txt"), "one");
  // What stays is the killed run's folder only; the second run removed its own.
  EXPECT_EQ(ListFolder(tmp_), std::vector<std::string>{"Kelvast.tmp"});
}

// The command as a file of the work folder, and as a program from elsewhere
// that starts the payload's in turn.
INSTANTIATE_TEST_SUITE_P(Commands, SignalledRunKill,
                         ::testing::Values("%s\\rec.exe %s", "/usr/bin/env %s\\rec.exe %s"));

struct Planted {
  const char* name;
  // Puts something of "someone else" at `work`; `outside` is a folder outside TMP.
  void (*plant)(const fs::path& work, const fs::path& outside);
  // Tells that it is still there as it was.
  void (*check)(const fs::path& work, const fs::path& outside);
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

class PlantedWorkFolder : public LauncherRun, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedWorkFolder, TheRunUsesAPrivateFolderBesideItAndLeavesItAlone) {
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);
  GetParam().plant(tmp_ / "Kelvast.tmp", outside);
  const FileList files = StandardFiles();
  Make("%s\\rec.exe %s", files);
  const RunResult r = Launch(tmp_.c_str(), nullptr);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Boxes(Events()).empty());

  const auto folder = Logged("folder");
  ASSERT_EQ(folder.size(), 1u);
  const std::string privateName = fs::path(folder[0]).filename().string();
  EXPECT_TRUE(IsPrivateName(privateName)) << privateName;
  EXPECT_EQ(Logged("arg"), std::vector<std::string>{(tmp_ / privateName).string()});
  for (const auto& [name, content] : files) {
    EXPECT_EQ(ReadFile(copies_ / name), content) << name;
  }
  EXPECT_EQ(ListFolder(tmp_), std::vector<std::string>{"Kelvast.tmp"});
  GetParam().check(tmp_ / "Kelvast.tmp", outside);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PlantedWorkFolder,
    ::testing::Values(Planted{"AFile", [](const fs::path& work, const fs::path&) { WriteFile(work, "a file"); },
                              [](const fs::path& work, const fs::path&) { EXPECT_EQ(ReadFile(work), "a file"); }},
                      Planted{"ALinkToAFolder",
                              [](const fs::path& work, const fs::path& outside) {
                                fs::permissions(outside, fs::perms::owner_all);
                                WriteFile(outside / "rec.exe", "theirs");
                                fs::create_directory_symlink(outside, work);
                              },
                              [](const fs::path& work, const fs::path& outside) {
                                EXPECT_TRUE(fs::is_symlink(work));
                                EXPECT_EQ(ListFolder(outside), std::vector<std::string>{"rec.exe"});
                                EXPECT_EQ(ReadFile(outside / "rec.exe"), "theirs");
                              }},
                      Planted{"AFolderOpenToEveryone",
                              [](const fs::path& work, const fs::path&) {
                                fs::create_directory(work);
                                fs::permissions(work, fs::perms::all);
                                WriteFile(work / "notes.txt", "theirs");
                              },
                              [](const fs::path& work, const fs::path&) {
                                EXPECT_EQ(ListFolder(work), std::vector<std::string>{"notes.txt"});
                                EXPECT_EQ(ReadFile(work / "notes.txt"), "theirs");
                              }},
                      // Left by an earlier run, which could not empty it: no
                      // later run can, so none uses it.
                      Planted{"AReadOnlyFileWithAPayloadName",
                              [](const fs::path& work, const fs::path&) {
                                fs::create_directory(work);
                                fs::permissions(work, fs::perms::owner_all);
                                WriteFile(work / "notes.txt", "old");
                                fs::permissions(work / "notes.txt", fs::perms::owner_read);
                              },
                              [](const fs::path& work, const fs::path&) {
                                EXPECT_EQ(ListFolder(work), std::vector<std::string>{"notes.txt"});
                                EXPECT_EQ(ReadFile(work / "notes.txt"), "old");
                              }},
                      Planted{"AFolderWithAPayloadName",
                              [](const fs::path& work, const fs::path&) {
                                fs::create_directory(work);
                                fs::permissions(work, fs::perms::owner_all);
                                fs::create_directory(work / "notes.txt");
                              },
                              [](const fs::path& work, const fs::path&) {
                                EXPECT_EQ(ListFolder(work), std::vector<std::string>{"notes.txt"});
                                EXPECT_TRUE(fs::is_directory(work / "notes.txt"));
                              }},
                      Planted{"AHiddenFile",
                              [](const fs::path& work, const fs::path&) {
                                fs::create_directory(work);
                                fs::permissions(work, fs::perms::owner_all);
                                WriteFile(work / ".hidden", "old");
                              },
                              [](const fs::path& work, const fs::path&) {
                                EXPECT_EQ(ListFolder(work), std::vector<std::string>{".hidden"});
                              }}),
    [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

struct SharedBase {
  const char* name;
  fs::perms mode;
  bool refused;
};

void PrintTo(const SharedBase& b, std::ostream* os) { *os << b.name; }

class SharedBaseFolder : public LauncherRun, public ::testing::WithParamInterface<SharedBase> {};

TEST_P(SharedBaseFolder, IsUsedOnlyWithTheStickyBit) {
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, GetParam().mode);
  Make("%s\\rec.exe", StandardFiles());
  const RunResult r = Launch(shared.c_str(), nullptr);
  const auto events = Events();
  if (GetParam().refused) {
    ExpectOneBox(r, plat::ERROR_ACCESS_DENIED, shared / "Kelvast.tmp");
    EXPECT_FALSE(fs::exists(log_));  // nothing ran
    EXPECT_TRUE(EventsStartingWith(events, "CreateDirectoryA|").empty());
    EXPECT_TRUE(EventsStartingWith(events, "CreateProcessA|").empty());
  } else {
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Boxes(events).empty());
    EXPECT_EQ(Logged("folder"), std::vector<std::string>{(shared / "Kelvast.tmp").string()});
  }
  EXPECT_TRUE(ListFolder(shared).empty());  // nothing written, or nothing left
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SharedBaseFolder,
    ::testing::Values(SharedBase{"WritableByAll", fs::perms::all, true},
                      SharedBase{"WritableByTheGroup", fs::perms::owner_all | fs::perms::group_all, true},
                      SharedBase{"WritableByAllWithStickyBit", fs::perms::all | fs::perms::sticky_bit, false}),
    [](const ::testing::TestParamInfo<SharedBase>& info) { return std::string(info.param.name); });

// The folders on the way to the work folder, made under `way`; another
// user's are made by the superuser and given to "nobody".
struct Way {
  const char* name;
  // Makes the folders; returns TMP.
  std::string (*make)(const fs::path& way);
  bool refused;
};

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

constexpr uid_t kOtherUser = 65534;
// Mode 775.
constexpr fs::perms kGroupWritable =
    fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec;

fs::path FolderOf(const fs::path& folder, fs::perms mode, uid_t owner = ::geteuid()) {
  fs::create_directory(folder);
  fs::permissions(folder, mode);
  EXPECT_EQ(::chown(folder.c_str(), owner, static_cast<gid_t>(-1)), 0) << folder;
  return folder;
}

// Every entry under `folder`, with its path below it.
std::vector<std::string> Tree(const fs::path& folder) {
  std::vector<std::string> entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    entries.push_back(fs::relative(it->path(), folder).string());
  }
  return Sorted(entries);
}

class WayToTheWorkFolder : public LauncherRun, public ::testing::WithParamInterface<Way> {};

TEST_P(WayToTheWorkFolder, IsRefusedWhereAnyoneButTheUserAndRootCouldChangeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can make another user's folders";
  const fs::path way = FolderOf(dir_ / "way", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string tmp = GetParam().make(way);
  const auto before = Tree(way);
  Make("%s\\rec.exe", StandardFiles());
  const RunResult r = Launch(tmp.c_str(), nullptr);
  const auto events = Events();
  if (GetParam().refused) {
    ExpectOneBox(r, plat::ERROR_ACCESS_DENIED, fs::path(tmp) / "Kelvast.tmp");
    EXPECT_FALSE(fs::exists(log_));  // nothing ran
    EXPECT_TRUE(EventsStartingWith(events, "CreateDirectoryA|").empty());
    EXPECT_TRUE(EventsStartingWith(events, "CreateProcessA|").empty());
  } else {
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Boxes(events).empty());
    EXPECT_EQ(Logged("folder").size(), 1u);
  }
  EXPECT_EQ(Tree(way), before);  // nothing written, or nothing left
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WayToTheWorkFolder,
    ::testing::Values(
        Way{"AnotherUsersStickyBaseOpenToAll",
            [](const fs::path& way) {
              return FolderOf(way / "base", fs::perms::all | fs::perms::sticky_bit, kOtherUser).string();
            },
            true},
        Way{"AnotherUsersBaseTakenForANameInOtherLetterCase",
            [](const fs::path& way) {
              FolderOf(way / "mytmp", fs::perms::all | fs::perms::sticky_bit, kOtherUser);
              return (way / "MyTmp").string();
            },
            true},
        Way{"AnotherUsersFolderAboveTheBase",
            [](const fs::path& way) {
              const fs::path theirs =
                  FolderOf(way / "theirs", fs::perms::owner_all | fs::perms::others_exec, kOtherUser);
              return FolderOf(theirs / "base", fs::perms::owner_all).string();
            },
            true},
        Way{"AFolderAboveOpenToAll",
            [](const fs::path& way) {
              return FolderOf(FolderOf(way / "open", fs::perms::all) / "base", fs::perms::owner_all).string();
            },
            true},
        Way{"ALinkToAnotherUsersBase",
            [](const fs::path& way) {
              FolderOf(way / "theirs", fs::perms::owner_all | fs::perms::others_exec, kOtherUser);
              fs::create_directory_symlink(way / "theirs", way / "link");
              return (way / "link").string();
            },
            true},
        Way{"AFolderAboveOpenToAllWithTheStickyBit",
            [](const fs::path& way) {
              const fs::path shared = FolderOf(way / "shared", fs::perms::all | fs::perms::sticky_bit);
              return FolderOf(shared / "base", fs::perms::owner_all).string();
            },
            false},
        Way{"TheUsersOwnBaseBelowRootsFolders",
            [](const fs::path& way) { return FolderOf(way / "base", fs::perms::owner_all, 0).string(); }, false},
        // The user's own base that the group may write, and the two ways out
        // that the README gives: `chmod g-w`, or `chmod +t` where the group
        // must keep writing there.
        Way{"TheUsersOwnBaseThatTheGroupMayWrite",
            [](const fs::path& way) { return FolderOf(way / "base", kGroupWritable).string(); }, true},
        Way{"TheUsersOwnBaseAfterChmodGMinusW",
            [](const fs::path& way) {
              return FolderOf(way / "base", kGroupWritable & ~fs::perms::group_write).string();
            },
            false},
        Way{"TheUsersOwnBaseThatTheGroupMayWriteAfterChmodPlusT",
            [](const fs::path& way) { return FolderOf(way / "base", kGroupWritable | fs::perms::sticky_bit).string(); },
            false}),
    [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

// A drive C: that others can change is never the base: TMP naming its root
// names no usable folder, and the run makes nothing there.
TEST_F(LauncherRun, DriveCOpenToOthersIsNeverUsed) {
  fs::permissions(root_, fs::perms::all | fs::perms::sticky_bit);
  Make("%s\\rec.exe", StandardFiles());
  Launch("C:\\", nullptr);
  EXPECT_TRUE(ListFolder(root_).empty());  // nothing made there
}

struct Leftover {
  const char* name;
  // Fills the private Kelvast.tmp that a killed run left behind.
  void (*leave)(const fs::path& work, const fs::path& outside);
  plat::DWORD code;  // 0: the run succeeds
};

void PrintTo(const Leftover& l, std::ostream* os) { *os << l.name; }

class LeftoverWorkFolder : public LauncherRun, public ::testing::WithParamInterface<Leftover> {};

TEST_P(LeftoverWorkFolder, PayloadFilesReplaceWhatHasTheirNamesWithoutFollowingOrBlocking) {
  const Leftover& c = GetParam();
  const fs::path work = tmp_ / "Kelvast.tmp";
  const fs::path outside = dir_ / "outside";
  fs::create_directory(work);
  fs::permissions(work, fs::perms::owner_all);
  fs::create_directory(outside);
  WriteFile(outside / "precious.txt", "keep me");
  c.leave(work, outside);
  const FileList files = StandardFiles();
  Make("%s\\rec.exe", files);
  const RunResult r = Launch(tmp_.c_str(), nullptr);
  EXPECT_EQ(r.exitCode, static_cast<int>(c.code));  // the box's code, when there is one
  // No link was followed: the file outside is as it was.
  EXPECT_EQ(ListFolder(outside), std::vector<std::string>{"precious.txt"});
  EXPECT_EQ(ReadFile(outside / "precious.txt"), "keep me");
  const auto events = Events();
  if (c.code == 0) {
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Boxes(events).empty());
    EXPECT_EQ(Logged("folder"), std::vector<std::string>{work.string()});
    for (const auto& [name, content] : files) {
      EXPECT_EQ(ReadFile(copies_ / name), content) << name;
    }
    EXPECT_TRUE(ListFolder(tmp_).empty());
  } else {
    const std::string text = SystemText(c.code);
    EXPECT_EQ(Boxes(events), std::vector<std::string>{"MessageBoxA|Kelvast|" + text + "|16"});
    EXPECT_FALSE(fs::exists(log_));  // the command never ran
    EXPECT_TRUE(EventsStartingWith(events, "CreateProcessA|").empty());
    // Only the entry that could not be replaced stays behind.
    EXPECT_EQ(ListFolder(work), std::vector<std::string>{"notes.txt"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LeftoverWorkFolder,
    ::testing::Values(Leftover{"FifoWithAPayloadName",
                               [](const fs::path& work, const fs::path&) {
                                 ASSERT_EQ(RunProgram({"mkfifo", (work / "notes.txt").string()}).exitCode, 0);
                               },
                               0},
                      Leftover{"LinkToAnOutsideFile",
                               [](const fs::path& work, const fs::path& outside) {
                                 fs::create_symlink(outside / "precious.txt", work / "DATA.BIN");
                               },
                               0},
                      Leftover{"DanglingLink",
                               [](const fs::path& work, const fs::path& outside) {
                                 fs::create_symlink(outside / "new.txt", work / "notes.txt");
                               },
                               0},
                      Leftover{"ProgramWithoutExecuteBits",
                               [](const fs::path& work, const fs::path&) {
                                 WriteFile(work / "rec.exe", std::string(100000, 'x'));
                                 fs::permissions(work / "rec.exe", fs::perms::owner_read | fs::perms::owner_write);
                               },
                               0},
                      Leftover{"ProgramWithoutExecuteBitsOrOwnersWriteBit",
                               [](const fs::path& work, const fs::path&) {
                                 WriteFile(work / "rec.exe", std::string(100000, 'x'));
                                 fs::permissions(work / "rec.exe", fs::perms::owner_read | fs::perms::group_write);
                               },
                               0}),
    [](const ::testing::TestParamInfo<Leftover>& info) { return std::string(info.param.name); });

// A command that leaves a payload file read-only makes its own run's removal
// fail, as on the platform; the next run leaves that Kelvast.tmp alone and
// runs in a private folder, with no box.
TEST_F(LauncherRun, AWorkFolderThatCannotBeEmptiedDoesNotBreakTheNextRun) {
  const fs::path bad = dir_ / "bad.exe";
  MakeAt(bad, "%s\\lock.sh %s", {{"lock.sh", "#!/bin/sh\nchmod 0444 \"$1/notes.txt\"\n"}, {"notes.txt", "notes"}});
  const RunResult first = LaunchFile(bad, tmp_.c_str(), nullptr, {});
  EXPECT_EQ(first.exitCode, 5);  // the box's code
  EXPECT_EQ(Boxes(Events()),
            std::vector<std::string>{"MessageBoxA|Kelvast|" + SystemText(plat::ERROR_ACCESS_DENIED) + "|16"});
  ASSERT_EQ(ListFolder(tmp_ / "Kelvast.tmp"), std::vector<std::string>{"notes.txt"});
  fs::remove(record_);

  const FileList files = StandardFiles();
  Make("%s\\rec.exe %s", files);
  const RunResult second = Launch(tmp_.c_str(), nullptr);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(Boxes(Events()).empty());
  const auto folder = Logged("folder");
  ASSERT_EQ(folder.size(), 1u);
  EXPECT_TRUE(IsPrivateName(fs::path(folder[0]).filename().string())) << folder[0];
  for (const auto& [name, content] : files) {
    EXPECT_EQ(ReadFile(copies_ / name), content) << name;
  }
  EXPECT_EQ(ListFolder(tmp_), std::vector<std::string>{"Kelvast.tmp"});
  EXPECT_EQ(ListFolder(tmp_ / "Kelvast.tmp"), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(ReadFile(tmp_ / "Kelvast.tmp" / "notes.txt"), "notes");
}

// A creation mask that takes every write bit (umask 222) still leaves the
// run's own files and folder its own: the command runs, and the folder goes
// afterwards, with no box, run after run.
TEST_F(LauncherRun, AMaskWithoutWriteBitsStillCleansUp) {
  const FileList files = StandardFiles();
  Make("%s\\rec.exe %s", files);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const mode_t before = ::umask(0222);
    const RunResult result = Launch(tmp_.c_str(), nullptr);
    ::umask(before);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(Boxes(Events()).empty());
    for (const auto& [name, content] : files) {
      EXPECT_EQ(ReadFile(copies_ / name), content) << name;
    }
    EXPECT_TRUE(ListFolder(tmp_).empty());
    fs::remove(record_);
  }
}

// Waits until no process holds the folder `name` of `base` locked; false
// after a minute (a safety net, no timing).
bool WaitUntilUnheld(const fs::path& base, const std::string& name) {
  const plat::HANDLE folder = plat::OpenFolderHandle(base.c_str());
  if (folder == INVALID_HANDLE_VALUE) return false;
  bool unheld = false;
  for (int i = 0; i < 6000 && !unheld; ++i) {
    const plat::HANDLE held = plat::OpenFolderInFolder(folder, name.c_str(), plat::FOLDER_LOCK);
    unheld = held != INVALID_HANDLE_VALUE;
    if (unheld) {
      plat::CloseHandle(held);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  plat::CloseHandle(folder);
  return unheld;
}

// A run killed outright (SIGKILL) leaves its private folder behind; a later
// run removes it, and nothing else: not a folder that a live process holds,
// not another user's, not one open to others, nothing that only looks alike.
TEST_F(LauncherRun, ALaterRunRemovesThePrivateFolderOfAKilledRunAndNothingElse) {
  WriteFile(tmp_ / "Kelvast.tmp", "a file");  // every run goes to a private folder
  const fs::path killed = dir_ / "killed.exe";
  MakeAt(killed, "%s\\kill.sh", {{"kill.sh", "#!/bin/sh\nkill -KILL $PPID\n"}, {"DATA.BIN", RandomBytes(300000, 5)}});
  const RunResult first = LaunchFile(killed, tmp_.c_str(), nullptr, {});
  ASSERT_EQ(first.signal, SIGKILL);
  std::vector<std::string> left;
  for (const std::string& name : ListFolder(tmp_)) {
    if (IsPrivateName(name)) left.push_back(name);
  }
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(ListFolder(tmp_ / left[0]), (std::vector<std::string>{"DATA.BIN", "kill.sh"}));
  ASSERT_TRUE(WaitUntilUnheld(tmp_, left[0]));

  // Folders that stay, each with a file in it.
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);
  WriteFile(outside / "keep.txt", "keep");
  std::vector<std::string> staying;
  const auto stays = [&](const std::string& name, fs::perms mode) {
    fs::create_directory(tmp_ / name);
    WriteFile(tmp_ / name / "keep.txt", "keep");
    fs::permissions(tmp_ / name, mode);
    staying.push_back(name);
  };
  stays("Kelvast.tmp.Held01", fs::perms::owner_all);
  stays("Kelvast.tmp.OpenAl", fs::perms::all);
  stays("Kelvast.tmp.Short", fs::perms::owner_all);
  stays("KELVAST.TMP.Upper1", fs::perms::owner_all);
  stays("Kelvast.tmp.Dot-01", fs::perms::owner_all);
  if (::geteuid() == 0) {
    stays("Kelvast.tmp.Other1", fs::perms::owner_all);
    ASSERT_EQ(::chown((tmp_ / "Kelvast.tmp.Other1").c_str(), kOtherUser, kOtherUser), 0);
  }
  fs::create_directory_symlink(outside, tmp_ / "Kelvast.tmp.Link01");
  WriteFile(tmp_ / "Kelvast.tmp.File01", "a file");
  // Held by a live process: this one.
  const plat::HANDLE base = plat::OpenFolderHandle(tmp_.c_str());
  ASSERT_NE(base, INVALID_HANDLE_VALUE);
  const plat::HANDLE held = plat::OpenFolderInFolder(base, "Kelvast.tmp.Held01", plat::FOLDER_LOCK);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  Make("%s\\rec.exe %s", StandardFiles());
  const RunResult later = Launch(tmp_.c_str(), nullptr);
  plat::CloseHandle(held);
  plat::CloseHandle(base);
  EXPECT_EQ(later.exitCode, 0);
  EXPECT_EQ(later.err, "");
  const auto events = Events();
  EXPECT_TRUE(Boxes(events).empty());
  EXPECT_EQ(Logged("folder").size(), 1u);
  EXPECT_FALSE(fs::exists(tmp_ / left[0]));
  for (const std::string& name : staying) {
    EXPECT_EQ(ReadFile(tmp_ / name / "keep.txt"), "keep") << name;
  }
  EXPECT_EQ(ListFolder(outside), std::vector<std::string>{"keep.txt"});
  EXPECT_TRUE(fs::is_symlink(tmp_ / "Kelvast.tmp.Link01"));
  EXPECT_EQ(ReadFile(tmp_ / "Kelvast.tmp.File01"), "a file");
  EXPECT_EQ(ReadFile(tmp_ / "Kelvast.tmp"), "a file");
  EXPECT_LT(IndexOf(events, "RemoveDirectoryA|" + tmp_.string() + "\\" + left[0]), events.size());
}

TEST_F(LauncherRun, AWorkFolderSwappedForALinkDuringTheCommandIsNotFollowedByTheRemoval) {
  // The command moves its work folder away and puts a link to a folder of the
  // user's own in its place.
  const fs::path moved = dir_ / "moved";
  const fs::path victim = dir_ / "victim";
  fs::create_directory(victim);
  WriteFile(victim / "notes.txt", "the user's own");
  WriteFile(victim / "swap.sh", "the user's own script");
  const std::string script =
      "#!/bin/sh\n"
      "mv \"$TMP/Kelvast.tmp\" \"$E2E_MOVED\" && ln -s \"$E2E_VICTIM\" \"$TMP/Kelvast.tmp\" && echo swapped >> "
      "\"$KELVAST_E2E_LOG\"\n";
  Make("%s\\swap.sh", {{"swap.sh", script}, {"notes.txt", "payload"}});
  const RunResult r = Launch(tmp_.c_str(), nullptr, {{"E2E_MOVED", moved.string()}, {"E2E_VICTIM", victim.string()}});
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(ReadFile(log_), "swapped\n");
  // The link's target is untouched; the link stays; the moved folder was
  // emptied through the run's own handle.
  EXPECT_EQ(ListFolder(victim), (std::vector<std::string>{"notes.txt", "swap.sh"}));
  EXPECT_EQ(ReadFile(victim / "notes.txt"), "the user's own");
  EXPECT_TRUE(fs::is_symlink(tmp_ / "Kelvast.tmp"));
  EXPECT_TRUE(fs::is_directory(moved));
  EXPECT_TRUE(ListFolder(moved).empty());
  const auto events = Events();
  EXPECT_TRUE(Boxes(events).empty());
  const std::string work = tmp_.string() + "\\Kelvast.tmp";
  EXPECT_EQ(Sorted(EventsStartingWith(events, "DeleteFileA|")),
            (std::vector<std::string>{"DeleteFileA|" + work + "\\notes.txt", "DeleteFileA|" + work + "\\swap.sh"}));
}

class CloseFails : public LauncherRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(CloseFails, ShowsDiskFullRunsNothingAndRemovesTheFolder) {
  Make("%s\\rec.exe", StandardFiles());
  const RunResult r = Launch(tmp_.c_str(), nullptr, {{"KELVAST_FAULTS", GetParam()}});
  ExpectOneBox(r, plat::ERROR_DISK_FULL, tmp_ / "Kelvast.tmp");
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_TRUE(EventsStartingWith(Events(), "CreateProcessA|").empty());
  EXPECT_TRUE(ListFolder(tmp_).empty());
}

// The first file's close, and a later file's after others were written whole.
INSTANTIATE_TEST_SUITE_P(Closes, CloseFails, ::testing::Values("fclose@1=112", "fclose@3=112"));

// ---------------------------------------------------------------- many files

// Twenty thousand small files: every one arrives with its size, the command is
// found among them under a name that differs in letter case, and the work
// folder is gone afterwards.
// A command that is not built on the layer, here a shell script, gets the
// work folder as a path of this machine and can use it.
TEST_F(LauncherRun, AShellScriptCommandGetsTheWorkFolderAsAHostPath) {
  Make("%s\\run.sh %s %s\\notes.txt",
       {{"run.sh",
         "#!/bin/sh\n"
         "{ echo \"folder=$1\"; echo \"notes=$2\"; [ -d \"$1\" ] && echo listed=$(ls \"$1\" | tr '\\n' ' ')\n"
         "  cat \"$2\"; } > \"$KELVAST_E2E_LOG\"\n"},
        {"notes.txt", "notes for the script\n"}});
  const RunResult r = Launch(tmp_.c_str(), nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Boxes(Events()).empty());
  const std::string folder = (tmp_ / "Kelvast.tmp").string();
  EXPECT_EQ(ReadFile(log_), "folder=" + folder + "\nnotes=" + folder + "/notes.txt\nlisted=notes.txt run.sh\n" +
                                "notes for the script\n");
  EXPECT_FALSE(fs::exists(tmp_ / "Kelvast.tmp"));
}

// A file the command left without the owner's write bit but with the group's
// is no read-only file: the removal takes it like any other.
TEST_F(LauncherRun, AFileOfMode0464LeftByTheCommandIsRemovedWithTheFolder) {
  Make("%s\\mode.sh %s",
       {{"mode.sh", "#!/bin/sh\nchmod 0464 \"$1/notes.txt\" && echo changed > \"$KELVAST_E2E_LOG\"\n"},
        {"notes.txt", "notes"}});
  const RunResult r = Launch(tmp_.c_str(), nullptr);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(ReadFile(log_), "changed\n");
  EXPECT_TRUE(Boxes(Events()).empty());
  EXPECT_TRUE(ListFolder(tmp_).empty());
}

TEST_F(LauncherRun, TwentyThousandSmallFilesArriveAndGo) {
  constexpr int kFiles = 20000;
  WriteFile(in_ / "rec.exe", ReadFile(kRecorder));
  std::map<std::string, std::string> expected{{"rec.exe", std::to_string(fs::file_size(in_ / "rec.exe"))}};
  std::vector<std::string> args = {kPack,           "create",   "--stub",           kStub,    "--command",
                                   "%s\\REC.EXE x", "--output", launcher_.string(), "rec.exe"};
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Part%05d.Dat", i);
    std::string content = name;
    content.resize(100 + (i * 37) % 1900, static_cast<char>('a' + i % 26));
    WriteFile(in_ / name, content);
    args.push_back(name);
    expected[name] = std::to_string(content.size());
  }
  RunOptions packing;
  packing.cwd = in_;
  const RunResult packed = RunProgram(args, packing);
  ASSERT_EQ(packed.exitCode, 0) << packed.err;

  RunOptions o;
  o.cwd = start_;
  o.set = {{"KELVAST_ROOT", root_.string()},
           {"KELVAST_RECORD", record_.string()},
           {"KELVAST_E2E_LOG", log_.string()},
           {"TMP", tmp_.string()}};
  o.unset = {"KELVAST_FAULTS", "KELVAST_E2E_COPY", "TEMP"};
  const RunResult r = RunProgram({launcher_.string()}, o);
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
}  // namespace launcher_e2e_test

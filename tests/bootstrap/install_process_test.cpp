// The real install program run as a process: which engine it starts, what a
// failed refresh leaves of an older engine copy, an own path that cannot be
// trusted, and two installs refreshing the same copy at once.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "run_program.h"
#include "support.h"

namespace bootstrap_test {
namespace {

// A stand-in that must never run: it notes that it did in the engine log.
const std::string kDecoyScript = "#!/bin/sh\necho \"decoy $0\" >> \"$KELVAST_TEST_ENGINE_LOG\"\n";

void PlaceScript(const fs::path& path, const std::string& script) {
  fs::create_directories(path.parent_path());
  WriteFile(path, script);
  fs::permissions(path, fs::perms::owner_all);
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class InstallProcessTest : public BootstrapTest {
 protected:
  void SetUp() override {
    BootstrapTest::SetUp();
    log_ = temp_ / "engine.log";
    record_ = temp_ / "record.txt";
  }

  // install with its message file and the recording engine as INSTALL.EX2,
  // in `folder`, under the program name `name`. A folder too deep for the
  // layer's paths keeps the engine file's own time.
  fs::path PlaceInstall(const fs::path& folder, const std::string& name = "install.exe") const {
    fs::create_directories(folder);
    fs::copy_file(INSTALL_PROGRAM, folder / name, fs::copy_options::overwrite_existing);
    fs::copy_file(SHIPPED_MESSAGE_FILE, folder / "INSTALL.MSG", fs::copy_options::overwrite_existing);
    WriteFile(folder / "INSTALL.EX2", Deflate(ReadFile(RECORD_ENGINE)));
    if ((folder / "INSTALL.EX2").string().size() < plat::MAX_PATH) {
      SetStamp(folder / "INSTALL.EX2", kSourceStamp);
    }
    return folder / name;
  }

  // The environment of one run.
  testsupport::RunOptions Environment(const fs::path& log, const fs::path& record, const std::string& faults) const {
    testsupport::RunOptions o;
    o.unset = {"KELVAST_FAULTS"};
    o.set = {{"KELVAST_ROOT", root_.string()},
             {"KELVAST_RECORD", record.string()},
             {"KELVAST_TEST_ENGINE_LOG", log.string()}};
    if (!faults.empty()) o.set.emplace_back("KELVAST_FAULTS", faults);
    if (!expected_.empty()) o.set.emplace_back("KELVAST_TEST_ENGINE_EXPECT", expected_.string());
    return o;
  }

  // Runs `program` in the current folder; its exit code.
  int RunInstall(const fs::path& program, const std::string& faults = "") const {
    return testsupport::RunProgram({program.string()}, Environment(log_, record_, faults)).exitCode;
  }

  std::vector<std::string> Events() const {
    return fs::exists(record_) ? plat::testing::ReadRecordFile(record_.string()) : std::vector<std::string>{};
  }
  std::string Log() const { return fs::exists(log_) ? ReadFile(log_) : std::string(); }

  fs::path log_;
  fs::path record_;
  fs::path expected_;  // the bytes a complete engine copy holds, when checked
};

// ---------------------------------------------------------------- the program started

TEST_F(InstallProcessTest, StartsTheRefreshedCopyWhateverElseIsCalledQuorvantExe) {
  enum class Where { CurrentFolder, OwnFolder, System32, All };
  const struct {
    const char* name;
    Where where;
  } cases[] = {
      {"decoy in the current folder", Where::CurrentFolder},
      {"decoy in install's own folder", Where::OwnFolder},
      {"decoy in System32", Where::System32},
      {"decoys everywhere", Where::All},
  };
  const fs::path own = temp_ / "own folder";
  const fs::path program = PlaceInstall(own);
  const std::string ownText = own.string() + "/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& folder : {fs::current_path(), own, windows_ / "System32"}) {
      fs::remove(folder / "Quorvant.exe");
    }
    if (c.where == Where::CurrentFolder || c.where == Where::All) {
      PlaceScript(fs::current_path() / "Quorvant.exe", kDecoyScript);
    }
    if (c.where == Where::OwnFolder || c.where == Where::All) PlaceScript(own / "Quorvant.exe", kDecoyScript);
    if (c.where == Where::System32 || c.where == Where::All) {
      PlaceScript(windows_ / "System32" / "Quorvant.exe", kDecoyScript);
    }
    fs::remove(engineCopy_);
    fs::remove(log_);
    fs::remove(record_);

    ASSERT_EQ(RunInstall(program), 0);
    // The recording engine, expanded into the Windows folder, ran: it saw the
    // own folder, unquoted, as its arguments. No decoy ran.
    EXPECT_EQ(Log(), ownText + "\n" + fs::current_path().string() + "\n");
    EXPECT_EQ(ReadFile(engineCopy_), ReadFile(RECORD_ENGINE));
    const auto events = Events();
    EXPECT_TRUE(Boxes(events).empty());
    // The command line stays "Quorvant.exe", a blank, the own folder.
    EXPECT_EQ(Count(events, "CreateProcessA|Quorvant.exe " + ownText), 1);

    // A second run finds the copy up to date and still starts it, not a decoy.
    fs::remove(log_);
    ASSERT_EQ(RunInstall(program), 0);
    EXPECT_EQ(Log(), ownText + "\n" + fs::current_path().string() + "\n");
  }
}

// ---------------------------------------------------------------- an older copy survives

TEST_F(InstallProcessTest, FailedRefreshLeavesAWorkingOlderCopyAsItWas) {
  const struct {
    const char* name;
    const char* faults;
    bool readOnly;  // the older copy has no write permission
    bool damagedSource;
    const char* box;
  } cases[] = {
      {"disk full while writing", "_lwrite@3=112", false, false, "Unable to write to file: "},
      {"disk full when the written file is closed", "_lclose@1=112", false, false, "Unable to write to file: "},
      {"disk full when the stamped file is flushed", "FlushFileBuffers=112", false, false, "Unable to write to file: "},
      {"close after stamping fails", "CloseHandle@3=112", false, false, "Unable to write to file: "},
      {"the rename fails", "MoveFileExA=5", false, false, "Unable to write to file: "},
      {"read-only older copy", "", true, false, "Unable to write to file: "},
      {"damaged compressed engine", "", false, true, "Bad crc in file: "},
  };
  const fs::path own = temp_ / "own";
  const fs::path program = PlaceInstall(own);
  const std::string good = ReadFile(RECORD_ENGINE);
  const std::string older = "#!/bin/sh\necho \"older copy\" >> \"$KELVAST_TEST_ENGINE_LOG\"\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (fs::exists(engineCopy_)) fs::permissions(engineCopy_, fs::perms::owner_all);
    PlaceScript(engineCopy_, older);
    SetStamp(engineCopy_, kSourceStamp - 1);
    if (c.readOnly) fs::permissions(engineCopy_, fs::perms::owner_read | fs::perms::owner_exec);
    WriteFile(own / "INSTALL.EX2", c.damagedSource ? Deflate(good).substr(0, 200) : Deflate(good));
    SetStamp(own / "INSTALL.EX2", kSourceStamp);
    fs::remove(log_);
    fs::remove(record_);

    // install failed itself: its caller learns it.
    ASSERT_EQ(RunInstall(program, c.faults), 1);
    const auto events = Events();
    const auto boxes = Boxes(events);
    ASSERT_EQ(boxes.size(), 1u);
    const std::string argument = c.damagedSource ? own.string() + "/INSTALL.EX2" : kCopyPath;
    EXPECT_EQ(boxes[0].text, c.box + argument);
    // The engine did not run; the older copy keeps its bytes and its stamp,
    // and no temporary file stays beside it.
    EXPECT_EQ(Find(events, "CreateProcessA|"), -1);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(ReadFile(engineCopy_), older);
    EXPECT_EQ(GetStamp(engineCopy_), kSourceStamp - 1);
    EXPECT_EQ(Entries(windows_), std::set<std::string>{"Quorvant.exe"});
  }

  // With the faults gone, the next run replaces the older copy and starts it.
  fs::permissions(engineCopy_, fs::perms::owner_all);
  WriteFile(own / "INSTALL.EX2", Deflate(good));
  SetStamp(own / "INSTALL.EX2", kSourceStamp);
  fs::remove(record_);
  ASSERT_EQ(RunInstall(program), 0);
  EXPECT_TRUE(Boxes(Events()).empty());
  EXPECT_EQ(ReadFile(engineCopy_), good);
  EXPECT_EQ(GetStamp(engineCopy_), kSourceStamp);
  EXPECT_EQ(Log(), own.string() + "/\n" + fs::current_path().string() + "\n");
}

// Drive C: in a folder that others can write: an engine copy planted there,
// newer than INSTALL.EX2, never runs; install shows one box and starts nothing.
TEST_F(InstallProcessTest, DriveCOpenToOthersRunsNothing) {
  const fs::path program = PlaceInstall(temp_ / "own");
  PlaceScript(engineCopy_, kDecoyScript);
  SetStamp(engineCopy_, kSourceStamp + 1);
  fs::permissions(root_, fs::perms::all | fs::perms::sticky_bit);
  ASSERT_TRUE(RunInstall(program));
  const auto events = Events();
  const auto boxes = Boxes(events);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unable to write to file: " + std::string(kCopyPath));
  EXPECT_EQ(Find(events, "CreateProcessA|"), -1);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(ReadFile(engineCopy_), kDecoyScript);
  fs::permissions(root_, fs::perms::owner_all);
}

// A user with no home folder (no HOME, no entry in the user database) gets
// drive C: in the temporary folder, which others can write in too. A drive
// there that the user made is used; one that another user made first, with
// an engine copy newer than INSTALL.EX2 in it, is refused with one box, and
// nothing of it runs, whether it is open to all or only to its owner.
TEST_F(InstallProcessTest, WithNoHomeFolderOnlyADriveTheUserMadeIsUsed) {
  constexpr uid_t kNoEntry = 54321;  // a user the user database does not know
  constexpr uid_t kOther = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can run as a user with no entry and make another's folders";
  if (::getpwuid(kNoEntry) != nullptr) GTEST_SKIP() << "user " << kNoEntry << " has an entry on this machine";
  const fs::path program = PlaceInstall(temp_ / "own");
  const struct {
    const char* label;
    bool planted;
    fs::perms mode;  // of the planted folders
  } table[] = {
      {"made by the user", false, fs::perms::none},
      {"made first by another user, open to all", true, fs::perms::all | fs::perms::sticky_bit},
      {"made first by another user, closed to others", true,
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
           fs::perms::others_exec},
  };
  int n = 0;
  for (const auto& row : table) {
    SCOPED_TRACE(row.label);
    // A shared temporary folder, as /tmp is.
    const fs::path shared = temp_ / ("shared" + std::to_string(++n));
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path drive = shared / ".kelvast" / "c";
    const fs::path copy = drive / "WINDOWS" / "Quorvant.exe";
    if (row.planted) {
      PlaceScript(copy, kDecoyScript);
      SetStamp(copy, kSourceStamp + 1);
      for (const fs::path& planted : {shared / ".kelvast", drive, drive / "WINDOWS", copy}) {
        if (planted != copy) fs::permissions(planted, row.mode);
        ASSERT_EQ(::chown(planted.c_str(), kOther, kOther), 0) << planted;
      }
      fs::permissions(copy, fs::perms::all);
    }
    // The user's run may search every folder, as the test's own are closed
    // to others, but write only where its user may.
    const fs::path log = shared / "engine.log";
    const fs::path record = shared / "record.txt";
    testsupport::RunOptions o = Environment(log, record, "");
    std::erase_if(o.set, [](const auto& value) { return value.first == "KELVAST_ROOT"; });
    o.unset.insert(o.unset.end(), {"HOME", "KELVAST_ROOT"});
    o.set.emplace_back("TMPDIR", shared.string());
    o.cwd = shared;
    const std::string uid = std::to_string(kNoEntry);
    const testsupport::RunResult r = testsupport::RunProgram(
        {"setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", "--inh-caps=+dac_read_search",
         "--ambient-caps=+dac_read_search", "--", program.string()},
        o);
    const auto events =
        fs::exists(record) ? plat::testing::ReadRecordFile(record.string()) : std::vector<std::string>{};
    const auto boxes = Boxes(events);
    const std::string ran = fs::exists(log) ? ReadFile(log) : std::string();
    if (row.planted) {
      EXPECT_EQ(r.exitCode, 1) << r.err;
      ASSERT_EQ(boxes.size(), 1u) << r.err;
      EXPECT_EQ(boxes[0].text, "Unable to write to file: " + std::string(kCopyPath));
      EXPECT_EQ(Find(events, "CreateProcessA|"), -1);
      EXPECT_EQ(ran, "");
      EXPECT_EQ(ReadFile(copy), kDecoyScript);
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(boxes.empty()) << r.err;
      EXPECT_NE(ran, "");
      EXPECT_EQ(ReadFile(copy), ReadFile(RECORD_ENGINE));
      struct stat info {};
      ASSERT_EQ(::stat(drive.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, kNoEntry);
      EXPECT_EQ(info.st_mode & 077, 0u);
    }
  }
}

// Whatever is at the copy's name that is no file of its own, a link to
// another file or a named pipe that no one writes, is replaced by a complete
// copy, as a missing one is: nothing is written through it, install never
// waits on it, and the fresh copy runs.
TEST_F(InstallProcessTest, WhatIsNoFileAtTheCopysNameIsReplacedNeverWrittenThroughOrWaitedOn) {
  const fs::path program = PlaceInstall(temp_ / "own");
  const fs::path elsewhere = temp_ / "elsewhere" / "precious.exe";
  const struct {
    const char* what;
    std::function<void()> place;
  } rows[] = {
      {"a link to another file", [&] { fs::create_symlink(elsewhere, engineCopy_); }},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(engineCopy_.c_str(), 0644), 0); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    PlaceScript(elsewhere, "#!/bin/sh\nexit 0\n");
    SetStamp(elsewhere, kSourceStamp - 1);
    fs::remove(engineCopy_);
    fs::remove(log_);
    fs::remove(record_);
    row.place();
    ASSERT_EQ(RunInstall(program), 0);
    EXPECT_TRUE(Boxes(Events()).empty());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(engineCopy_)));
    EXPECT_EQ(ReadFile(engineCopy_), ReadFile(RECORD_ENGINE));
    EXPECT_EQ(ReadFile(elsewhere), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(GetStamp(elsewhere), kSourceStamp - 1);
    EXPECT_EQ(Log(), (temp_ / "own").string() + "/\n" + fs::current_path().string() + "\n");
  }
}

// ---------------------------------------------------------------- an own path that was cut

TEST_F(InstallProcessTest, RefusesAnOwnPathThatWasCutAndIgnoresWhatLiesAtTheCut) {
  // Two places for install whose folder part a cut to 255 or 259 characters
  // turns into the parent folder, where a decoy engine file and a decoy
  // message file wait.
  const fs::path cutParent = temp_ / "parent";
  const std::string cutParentText = cutParent.string() + "/";
  const std::string padding = std::string(255 - temp_.string().size() - 2, 'p');
  const fs::path longParent = temp_ / padding;  // its path with "/" is 255 characters
  ASSERT_EQ(longParent.string().size() + 1, 255u);
  const struct {
    const char* name;
    fs::path parent;
    fs::path program;
  } cases[] = {
      {"path longer than the buffer", cutParent,
       cutParent / std::string(260 - cutParentText.size(), 'c') / "install.exe"},
      {"folder part of 257 characters", longParent, longParent / "x" / "i"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaceInstall(c.program.parent_path(), c.program.filename().string());
    PlaceInstall(c.parent);  // the decoys: an engine file that would run, a message file
    WriteFile(c.parent / "INSTALL.MSG", "[Install]\r\nTitle=Decoy\r\nReadErr=decoy %s\r\nProlog=decoy\r\n");
    fs::remove(log_);
    fs::remove(record_);

    ASSERT_EQ(RunInstall(c.program), 1);
    const auto events = Events();
    const auto boxes = Boxes(events);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Install error");
    EXPECT_EQ(boxes[0].text,
              "An error has occured, but the message file (INSTALL.MSG) containing errors are missing. "
              "The error id is: ReadErr");
    EXPECT_EQ(Find(events, "TextOutA|"), -1);
    EXPECT_EQ(Find(events, "CreateProcessA|"), -1);
    EXPECT_EQ(Find(events, "MoveFileExA|"), -1);
    EXPECT_TRUE(fs::is_empty(windows_));
    EXPECT_EQ(Log(), "");
  }
}

// ---------------------------------------------------------------- two at once

TEST_F(InstallProcessTest, TwoInstallsRefreshingTogetherBothRunACompleteCopy) {
  // A large engine (the recording engine with a long tail of data), so that
  // the two expansions overlap; each engine checks that the program file it
  // runs from holds every byte.
  std::string engine = ReadFile(RECORD_ENGINE);
  const std::size_t tail = 32u << 20;
  engine.reserve(engine.size() + tail);
  for (std::size_t i = 0; i < tail; ++i) engine += static_cast<char>(((i >> 6) * 31) ^ (i >> 17) ^ (i % 7));
  expected_ = temp_ / "expected.bin";
  WriteFile(expected_, engine);
  const fs::path own = temp_ / "own";
  const fs::path program = PlaceInstall(own);
  WriteFile(own / "INSTALL.EX2", Deflate(engine));
  SetStamp(own / "INSTALL.EX2", kSourceStamp);

  const fs::path logs[2] = {temp_ / "engine1.log", temp_ / "engine2.log"};
  const fs::path records[2] = {temp_ / "record1.txt", temp_ / "record2.txt"};
  {
    testsupport::RunningProgram first({program.string()}, Environment(logs[0], records[0], ""));
    testsupport::RunningProgram second({program.string()}, Environment(logs[1], records[1], ""));
    first.Finish();
    second.Finish();
  }

  const std::string expectedLog = own.string() + "/\n" + fs::current_path().string() + "\ncomplete\n";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(fs::exists(logs[i]) ? ReadFile(logs[i]) : std::string(), expectedLog);
    const auto events = plat::testing::ReadRecordFile(records[i].string());
    EXPECT_TRUE(Boxes(events).empty());
    EXPECT_EQ(Count(events, "CreateProcessA|Quorvant.exe " + own.string() + "/"), 1);
  }
  EXPECT_TRUE(ReadFile(engineCopy_) == engine);
  EXPECT_EQ(GetStamp(engineCopy_), kSourceStamp);
  EXPECT_EQ(Entries(windows_), std::set<std::string>{"Quorvant.exe"});
}

// ---------------------------------------------------------------- requests to end install

// install started from a shell that becomes install (exec), with a watcher
// beside it that waits for `trigger`, sends the request to install, and then
// removes the trigger.
testsupport::RunResult RunAndSignal(const fs::path& program, const fs::path& trigger, const std::string& signal,
                                    const testsupport::RunOptions& options) {
  const std::string script =
      "(\n  i=0\n  while [ ! -e \"$1\" ] && [ $i -lt 6000 ] && kill -0 $$ 2>/dev/null; do sleep 0.01; i=$((i+1)); "
      "done\n  if [ -e \"$1\" ]; then kill -" +
      signal + " $$; rm -f \"$1\"; fi\n) </dev/null >/dev/null 2>&1 &\nexec \"$2\"\n";
  return testsupport::RunProgram({"/bin/sh", "-c", script, "sh", trigger.string(), program.string()}, options);
}

// An engine that notes its start in the record, makes the trigger, and ends
// half a second after a request to terminate or hang up reaches it, noting
// that in the record; by itself it would run for a minute.
const std::string kSlowEngine =
    "#!/bin/sh\n"
    "finish() { echo \"engine|got $1\" >> \"$KELVAST_RECORD\"; sleep 0.5; echo \"engine|ended\" >> "
    "\"$KELVAST_RECORD\"; exit 0; }\n"
    "trap 'finish TERM' TERM\n"
    "trap 'finish HUP' HUP\n"
    "echo \"engine|started\" >> \"$KELVAST_RECORD\"\n"
    ": > \"$E2E_TRIGGER\"\n"
    "i=0\n"
    "while [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";

TEST_F(InstallProcessTest, RequestToEndIsPassedToTheEngineAndInstallEndsByItAfterTheEngine) {
  const struct {
    const char* name;
    int number;
  } signals[] = {{"TERM", 15}, {"HUP", 1}};
  const fs::path own = temp_ / "own";
  const fs::path program = PlaceInstall(own);
  WriteFile(own / "INSTALL.EX2", Deflate(kSlowEngine));
  SetStamp(own / "INSTALL.EX2", kSourceStamp);
  const fs::path trigger = temp_ / "trigger";
  for (const auto& signal : signals) {
    SCOPED_TRACE(signal.name);
    fs::remove(record_);
    auto options = Environment(log_, record_, "");
    options.set.emplace_back("E2E_TRIGGER", trigger.string());
    const auto run = RunAndSignal(program, trigger, signal.name, options);
    EXPECT_EQ(run.signal, signal.number) << run.exitCode;
    // By the time install had ended, the engine had had the request and ended.
    const auto events = Events();
    const long got = Find(events, std::string("engine|got ") + signal.name);
    const long ended = Find(events, "engine|ended");
    ASSERT_GE(got, 0) << ::testing::PrintToString(events);
    EXPECT_GT(ended, got) << ::testing::PrintToString(events);
    EXPECT_LT(Find(events, "WaitForSingleObject"), got);
    EXPECT_TRUE(Boxes(events).empty());
  }
}

TEST_F(InstallProcessTest, RequestToEndDuringTheRefreshStartsNoEngine) {
  const fs::path program = PlaceInstall(temp_ / "own");
  const fs::path trigger = temp_ / "trigger";
  // install stands still just before the new copy takes its name.
  const std::string pause = "MoveFileExA@1:" + trigger.string();
  auto options = Environment(log_, record_, "");
  options.set.emplace_back("KELVAST_PAUSE", pause);
  const auto run = RunAndSignal(program, trigger, "TERM", options);
  EXPECT_EQ(run.signal, 15) << run.exitCode;
  const auto events = Events();
  EXPECT_TRUE(Boxes(events).empty());
  EXPECT_EQ(Find(events, "CreateProcessA|"), -1);
  EXPECT_EQ(Log(), "");
  // The refresh it was in the middle of was finished: a complete copy, and
  // nothing else of it.
  EXPECT_EQ(ReadFile(engineCopy_), ReadFile(RECORD_ENGINE));
  EXPECT_EQ(GetStamp(engineCopy_), kSourceStamp);
  EXPECT_EQ(Entries(windows_), std::set<std::string>{"Quorvant.exe"});
}

}  // namespace
}  // namespace bootstrap_test

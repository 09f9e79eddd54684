// CreateProcessA with real programs (copies of the probe), waiting, and the
// document launch through a stand-in xdg-open.
#include <chrono>
#include <cstring>
#include <thread>

#include "run_program.h"
#include "services_fixture.h"

using namespace plat;

namespace platform_test {
namespace {

// Holds one probe run as parsed by Report. Every "arg" line is kept in order, argv[0] included, so
// tests can compare whole argument vectors; exe, cwd and mark each keep the last value read.
struct ProbeReport {
  std::string exe;
  std::string cwd;
  std::vector<std::string> args;
  std::string mark;
};

// Gives each test folders for the program search: the module folder app_, the current folder
// work_, and pathDir_ at the front of PATH. SERVICES_PROBE_OUT is exported so every probe started
// writes its report to out_. The other probe variables are cleared so that values left by an
// earlier test cannot change the mark, the waiting or the exit code.
class Processes : public ServicesTest {
 protected:
  void SetUp() override {
    // The base setup runs before any folder below is made under temp_.
    ServicesTest::SetUp();
    out_ = temp_ / "probe.out";
    ::setenv("SERVICES_PROBE_OUT", out_.c_str(), 1);
    ::unsetenv("SERVICES_PROBE_MARK");
    ::unsetenv("SERVICES_PROBE_WAIT_FOR");
    ::unsetenv("SERVICES_PROBE_EXIT");
    app_ = temp_ / "app";
    fs::create_directories(app_);
    // An empty self.exe is registered as the module's file name, so the Module step of the search
    // looks in app_.
    WriteFile(app_ / "self.exe", "");
    plat::testing::SetModuleFileName((app_ / "self.exe").string());
    work_ = temp_ / "work";
    fs::create_directories(work_);
    // work_ becomes the current folder, which is the Current step of the search.
    fs::current_path(work_);
    pathDir_ = temp_ / "bin";
    fs::create_directories(pathDir_);
    ::setenv("PATH", (pathDir_.string() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SERVICES_PROBE_OUT");
    ::unsetenv("SERVICES_PROBE_MARK");
    ::unsetenv("SERVICES_PROBE_WAIT_FOR");
    ::unsetenv("SERVICES_PROBE_EXIT");
    // The probe variables are cleared before the base teardown, so no later test in this process
    // inherits them.
    ServicesTest::TearDown();
  }

  ProbeReport Report() const {
    ProbeReport report;
    // Each line is split at its first '=' only, so a value that itself holds '=' (a path or a
    // mark) stays whole.
    for (const auto& line : ReadLines(out_)) {
      const auto eq = line.find('=');
      const std::string name = line.substr(0, eq);
      const std::string value = line.substr(eq + 1);
      if (name == "exe") report.exe = value;
      if (name == "cwd") report.cwd = value;
      if (name == "arg") report.args.push_back(value);
      if (name == "mark") report.mark = value;
    }
    return report;
  }

  // Starts `line` and waits for its end; false (last error kept) when it
  // could not be started.
  bool Run(const std::string& line, LPCSTR folder = nullptr, LPVOID environment = nullptr) {
    // Removing the old report first means a run that never reached the probe cannot pass off an
    // earlier report as its own.
    fs::remove(out_);
    // CreateProcessA takes a writable buffer, so the line is copied and given its terminating NUL.
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // With no application name, the program is found from the line's first word. A null
    // environment and a null folder let the child inherit the parent's.
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, environment, folder, &startup, &info)) {
      return false;
    }
    // EXPECT rather than ASSERT, so both handles are still closed when the wait misbehaves.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_TRUE(CloseHandle(info.hThread));
    return true;
  }

  // The probe reads its exe through /proc/self/exe, which gives a resolved path, so expected paths
  // are resolved the same way before comparing.
  static std::string Canonical(const fs::path& path) { return fs::canonical(path).string(); }

  fs::path out_;
  fs::path app_;
  fs::path work_;
  fs::path pathDir_;
};

// Each case places KProbe.exe in some folders, and the first folder in the order Module, Current,
// System32, System, Windows, Path must win. For example, {System, Windows, Path} expects System.
// The line says "kprobe", so the search must add .exe and ignore letter case.
TEST_F(Processes, SearchOrderTable) {
  // The Where values are indexes into folders and also serve as each case's expected value; Count
  // sizes the array.
  enum Where { Module, Current, System32, System, Windows, Path, Count };
  const fs::path folders[Count] = {
      app_, work_, root_ / "WINDOWS" / "system32", root_ / "WINDOWS" / "SYSTEM", root_ / "WINDOWS", pathDir_};
  struct Case {
    std::vector<Where> placed;
    int expected;  // -1: not found
  };
  const Case cases[] = {
      {{Module, Current, System32, System, Windows, Path}, Module},
      {{Current, System32, System, Windows, Path}, Current},
      {{System32, System, Windows, Path}, System32},
      {{System, Windows, Path}, System},
      {{Windows, Path}, Windows},
      {{Path}, Path},
      {{}, -1},
  };
  for (const auto& c : cases) {
    // Copies left by the previous case are removed in every folder, so only this case's placements
    // can be found.
    for (const auto& folder : folders) fs::remove(folder / "KProbe.exe");
    for (Where where : c.placed) PlaceProbe(folders[where] / "KProbe.exe");
    // Clearing the last error first means the not-found check sees only what CreateProcessA set.
    SetLastError(0);
    const bool started = Run("kprobe first");
    if (c.expected < 0) {
      EXPECT_FALSE(started);
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
      continue;
    }
    // ASSERT, because Report would otherwise read a missing file.
    ASSERT_TRUE(started) << "case " << c.expected << " error " << GetLastError();
    const ProbeReport report = Report();
    EXPECT_EQ(report.exe, Canonical(folders[c.expected] / "KProbe.exe")) << "case " << c.expected;
    // argv[0] is the word as written, not the path that was found.
    EXPECT_EQ(report.args, (std::vector<std::string>{"kprobe", "first"}));
  }
}

// The name as written, in any folder of the search, comes before a name that
// differs in letter case only; without one, the first folder with such a name wins.
TEST_F(Processes, NameAsWrittenBeforeLetterCaseTable) {
  enum Where { Module, Current, Windows, Path, Count };
  const fs::path folders[Count] = {app_, work_, root_ / "WINDOWS", pathDir_};
  struct Case {
    std::vector<std::pair<Where, const char*>> placed;
    Where expected;
    const char* name;  // the file that runs
  };
  // The exact spellings "kprobe" or "kprobe.exe" in any folder beat earlier names that differ only
  // in letter case. Case 1 picks Path's "kprobe" over Module's "KProbe.exe", and case 2 picks
  // Current's "kprobe.exe" over Module's "KPROBE". With no exact spelling, as in cases 3 and 4,
  // the earliest folder wins.
  const Case cases[] = {
      {{{Module, "KProbe.exe"}, {Path, "kprobe"}}, Path, "kprobe"},
      {{{Module, "KPROBE"}, {Windows, "KProbe.exe"}, {Current, "kprobe.exe"}}, Current, "kprobe.exe"},
      {{{Module, "KProbe"}, {Path, "KPROBE.EXE"}}, Module, "KProbe"},
      {{{Windows, "kProbe.Exe"}, {Path, "KPROBE"}}, Windows, "kProbe.Exe"},
  };
  for (const auto& c : cases) {
    for (const auto& folder : folders) {
      fs::create_directories(folder);
      // Every regular file goes except self.exe, which must stay because it is the registered
      // module file.
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "self.exe") fs::remove(entry.path());
      }
    }
    for (const auto& [where, name] : c.placed) PlaceProbe(folders[where] / name);
    ASSERT_TRUE(Run("kprobe x")) << c.name << " error " << GetLastError();
    EXPECT_EQ(Report().exe, Canonical(folders[c.expected] / c.name));
  }
}

TEST_F(Processes, ArgumentsAreSplitByThePlatformRules) {
  PlaceProbe(work_ / "kprobe");
  ASSERT_TRUE(Run(R"(kprobe one "two three" a\"b "c\\" e\\f "g""h" "" x\\\"y   last  )"));
  const std::vector<std::string> expected = {"kprobe",  "one",    "two three", R"(a"b)",  R"(c\)",
                                             R"(e\\f)", R"(g"h)", "",          R"(x\"y)", "last"};
  EXPECT_EQ(Report().args, expected);
}

TEST_F(Processes, NamesWithBlanksTable) {
  PlaceProbe(root_ / "Temp dir" / "kprobe");
  struct Case {
    bool decoy;  // a program at C:\Temp, the first word of the unquoted name
    const char* line;
    fs::path ran;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {false, R"(C:\Temp dir\kprobe x y)", root_ / "Temp dir" / "kprobe", {R"(C:\Temp dir\kprobe)", "x", "y"}},
      {false, R"(C:\Temp dir\kprobe)", root_ / "Temp dir" / "kprobe", {R"(C:\Temp dir\kprobe)"}},
      {true, R"(C:\Temp dir\kprobe x y)", root_ / "Temp", {R"(C:\Temp)", R"(dir\kprobe)", "x", "y"}},
      {true, R"("C:\Temp dir\kprobe" x)", root_ / "Temp dir" / "kprobe", {R"(C:\Temp dir\kprobe)", "x"}},
  };
  for (const auto& c : cases) {
    // The decoy placed in case 3 stays for case 4, which shows that quoting the name passes over
    // C:\Temp.
    if (c.decoy) PlaceProbe(root_ / "Temp");
    ASSERT_TRUE(Run(c.line)) << c.line << " error " << GetLastError();
    const ProbeReport report = Report();
    EXPECT_EQ(report.exe, Canonical(c.ran)) << c.line;
    EXPECT_EQ(report.args, c.args) << c.line;
  }
  // Events records the line as passed, so the first call is case 1's unquoted line.
  EXPECT_EQ(plat::testing::Events().front(), R"(CreateProcessA|C:\Temp dir\kprobe x y)");
}

TEST_F(Processes, StartFailuresTable) {
  WriteFile(root_ / "notes.txt", "just text, not a program\n");
  // The exec bit is set so the start fails on the file's format rather than on permission.
  fs::permissions(root_ / "notes.txt", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_directories(root_ / "Folder");
  struct Case {
    const char* line;
    DWORD error;
  };
  const Case cases[] = {
      {R"(C:\notes.txt arg)", ERROR_BAD_EXE_FORMAT},
      {R"(C:\missing.exe)", ERROR_FILE_NOT_FOUND},
      {"no-such-program-of-ours arg", ERROR_FILE_NOT_FOUND},
      {R"(C:\Folder)", ERROR_FILE_NOT_FOUND},
      {"   ", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(Run(c.line)) << c.line;
    EXPECT_EQ(GetLastError(), c.error) << c.line;
  }
  // The fault value becomes the last error: here 5 must give ERROR_ACCESS_DENIED, and in
  // FailuresTable 4242 gives 4242.
  plat::testing::ClearFaults();  // counts calls afresh
  ASSERT_TRUE(plat::testing::InjectFaults("CreateProcessA=5"));
  PlaceProbe(work_ / "kprobe");
  SetLastError(0);
  EXPECT_FALSE(Run("kprobe"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // No report means the injected failure stopped the start before any probe ran.
  EXPECT_FALSE(fs::exists(out_));
  // A call failed by a fault is still recorded as an event.
  EXPECT_EQ(plat::testing::Events().back(), "CreateProcessA|kprobe");
}

TEST_F(Processes, FolderAndEnvironmentOfTheChild) {
  PlaceProbe(work_ / "kprobe");
  fs::create_directories(root_ / "start here");
  ::setenv("SERVICES_PROBE_MARK", "inherited", 1);
  ASSERT_TRUE(Run("kprobe"));
  ProbeReport report = Report();
  EXPECT_EQ(report.cwd, Canonical(work_));
  EXPECT_EQ(report.mark, "inherited");

  // The block ends with a double NUL. It must hold SERVICES_PROBE_OUT itself, because the child
  // gets only the block; without it the probe would take its mode branch and write no report.
  const std::string block =
      "SERVICES_PROBE_OUT=" + out_.string() + '\0' + "SERVICES_PROBE_MARK=from the block" + '\0' + '\0';
  std::vector<char> environment(block.begin(), block.end());
  // "C:\Start Here" differs from the "start here" folder only in letter case and must still be
  // found.
  ASSERT_TRUE(Run("kprobe", R"(C:\Start Here)", environment.data())) << GetLastError();
  report = Report();
  EXPECT_EQ(report.cwd, Canonical(root_ / "start here"));
  EXPECT_EQ(report.mark, "from the block");

  SetLastError(0);
  // A missing starting folder makes the start fail with some error set.
  EXPECT_FALSE(Run("kprobe", R"(C:\no such folder)"));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

// Programs not built on the layer cannot read Windows paths: an argument that
// is one and names an existing file or folder arrives as its host path.
TEST_F(Processes, WindowsPathsOfExistingEntriesArriveAsHostPaths) {
  PlaceProbe(work_ / "kprobe");
  fs::create_directories(root_ / "Setup Files" / "Sub");
  WriteFile(root_ / "Setup Files" / "Read Me.txt", "x");
  fs::create_directories(work_ / "here");
  // root_ is resolved, because the converted host paths are compared as the probe sees them.
  const std::string root = Canonical(root_);
  const std::string temp = temp_.string();
  struct Case {
    std::string argument;  // as the program is to get it
    std::string arrives;
  };
  const Case cases[] = {
      {R"(C:\Setup Files)", root + "/Setup Files"},
      {R"(c:\setup files\read me.TXT)", root + "/Setup Files/Read Me.txt"},
      {R"(C:\SETUP FILES\sub)", root + "/Setup Files/Sub"},
      {R"(C:\)", root},
      {temp + R"(\c\Setup Files)", temp + "/c/Setup Files"},
      {R"(here\)", "here"},
      // Missing entries, and arguments that are no Windows paths, as written.
      {R"(C:\Setup Files\missing.txt)", R"(C:\Setup Files\missing.txt)"},
      {R"(D:\Setup Files)", R"(D:\Setup Files)"},
      {R"(/S)", R"(/S)"},
      {"here", "here"},
      {temp + "/c/Setup Files", temp + "/c/Setup Files"},
      {"a:b", "a:b"},
  };
  std::string line = "kprobe";
  std::vector<std::string> expected = {"kprobe"};
  for (const auto& c : cases) {
    // Arguments with blanks are quoted so the line's splitting keeps them whole.
    const bool blank = c.argument.find(' ') != std::string::npos;
    line += blank ? " \"" + c.argument + "\"" : " " + c.argument;
    expected.push_back(c.arrives);
  }
  // A non-zero error before the call checks that a successful start leaves ERROR_SUCCESS.
  SetLastError(ERROR_ACCESS_DENIED);
  ASSERT_TRUE(Run(line)) << GetLastError();
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(Report().args, expected);

  // A relative path is taken from the folder the program starts in.
  fs::create_directories(root_ / "start" / "inner");
  // "inner\" is resolved against C:\start and exists there, so it arrives as a host path. C:\start
  // has no "here", so "here\" arrives as written.
  ASSERT_TRUE(Run(R"(kprobe inner\ here\)", R"(C:\start)")) << GetLastError();
  EXPECT_EQ(Report().args, (std::vector<std::string>{"kprobe", root + "/start/inner", R"(here\)"}));
}

TEST_F(Processes, ApplicationNameChoosesTheProgramAndTheLineGivesTheArguments) {
  // Decoys named as the command line's first word stand in every folder that
  // the search would try; with an application name none of them runs.
  const fs::path chosen = root_ / "WINDOWS" / "Quorvant.exe";
  PlaceProbe(chosen);
  // Each decoy is a script that exits with 9 and writes no report, so if one ran, Report's exe
  // would be empty instead of the chosen program.
  for (const fs::path& folder : {app_, work_, root_ / "WINDOWS" / "System32", pathDir_}) {
    fs::create_directories(folder);
    WriteFile(folder / "Quorvant.exe", "#!/bin/sh\nexit 9\n");
    fs::permissions(folder / "Quorvant.exe", fs::perms::owner_all);
  }
  // Case 1 shows the line is split as usual: C:\own does not exist, so both halves arrive as
  // written. Case 2 shows argv[0] comes from the line, not from the application name. Case 3 shows
  // that with no line, argv[0] is the application name as given.
  const struct {
    const char* application;
    const char* line;  // null: none
    std::vector<std::string> args;
  } cases[] = {
      {R"(C:\WINDOWS\Quorvant.exe)", R"(Quorvant.exe C:\own folder\)", {"Quorvant.exe", R"(C:\own)", R"(folder\)"}},
      {R"(c:\windows\QUORVANT.EXE)", R"("any name" x)", {"any name", "x"}},
      {R"(C:\WINDOWS\Quorvant.exe)", nullptr, {R"(C:\WINDOWS\Quorvant.exe)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line != nullptr ? c.line : "(no command line)");
    fs::remove(out_);
    // A std::string gives the writable buffer that CreateProcessA needs; data() is passed only
    // when a line exists.
    std::string line = c.line != nullptr ? c.line : "";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessA(c.application, c.line != nullptr ? line.data() : nullptr, nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &info))
        << GetLastError();
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    const ProbeReport report = Report();
    EXPECT_EQ(report.exe, Canonical(chosen));
    EXPECT_EQ(report.args, c.args);
  }
  // An application name is not searched for: a bare name means the current
  // folder only, and a missing program is not replaced by a found one.
  fs::remove(work_ / "Quorvant.exe");
  char line[] = "Quorvant.exe x";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Copies remain in app_, System32 and pathDir_, yet a bare name is looked for only in the
  // current folder, where the copy was just removed.
  for (const char* application : {"Quorvant.exe", R"(C:\WINDOWS\Missing.exe)"}) {
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(application, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        << application;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << application;
  }
}

TEST_F(Processes, WaitingForTheEnd) {
  PlaceProbe(work_ / "kprobe");
  const fs::path go = temp_ / "go";
  ::setenv("SERVICES_PROBE_WAIT_FOR", go.c_str(), 1);
  ::setenv("SERVICES_PROBE_EXIT", "3", 1);
  char line[] = "kprobe";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_NE(info.dwProcessId, 0u);
  // The probe cannot end before the go file exists.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
  // The thread handle is not signalled either until the program ends.
  EXPECT_EQ(WaitForSingleObject(info.hThread, 20), WAIT_TIMEOUT);
  // Creating the go file ends the probe's waiting loop, and it then exits with 3.
  WriteFile(go, "");
  EXPECT_EQ(WaitForSingleObject(info.hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);  // already reaped
  // A finished process stays signalled for later polls.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(info.hProcess));
  EXPECT_TRUE(CloseHandle(info.hThread));
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The six waits are recorded as events in call order; CloseHandle is not recorded.
  const std::vector<std::string> expected = {"CreateProcessA|kprobe", "WaitForSingleObject", "WaitForSingleObject",
                                             "WaitForSingleObject",   "WaitForSingleObject", "WaitForSingleObject",
                                             "WaitForSingleObject"};
  EXPECT_EQ(plat::testing::Events(), expected);
}

// ---------------------------------------------------------------- documents

class Documents : public Processes {
 protected:
  void SetUp() override {
    // The Processes setup also puts pathDir_ on PATH, which is where PlaceOpener writes its
    // script.
    Processes::SetUp();
    opened_ = temp_ / "opened";
    go_ = temp_ / "go";
    ::setenv("OPENER_OUT", opened_.c_str(), 1);
    ::setenv("OPENER_GO", go_.c_str(), 1);
    fs::create_directories(root_ / "docs");
    // This host file is what C:\docs\readme.txt and its other letter cases open.
    WriteFile(root_ / "docs" / "readme.txt", "read me\n");
  }
  void TearDown() override {
    WriteFile(go_, "");  // lets a stand-in opener that still waits end
    ::unsetenv("OPENER_OUT");
    ::unsetenv("OPENER_GO");
    Processes::TearDown();
  }
  // A stand-in for xdg-open: notes the file it was given, then waits for the
  // go file (at most a minute).
  void PlaceOpener() {
    // The script writes to a .tmp file and then moves it, so a reader never sees a half-written
    // file. Its loop is capped at 6000 steps of 0.01 s.
    WriteFile(pathDir_ / "xdg-open",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$1\" > \"$OPENER_OUT.tmp\" && mv \"$OPENER_OUT.tmp\" \"$OPENER_OUT\"\n"
              "i=0\n"
              "while [ ! -e \"$OPENER_GO\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n");
    // Setting owner_all replaces the file's permissions, so the script becomes executable.
    fs::permissions(pathDir_ / "xdg-open", fs::perms::owner_all);
  }
  static SHELLEXECUTEINFOA Info(const char* file, DWORD mask = SEE_MASK_FLAG_DDEWAIT) {
    SHELLEXECUTEINFOA info{};
    info.cbSize = 60;
    info.fMask = mask;
    info.lpFile = file;
    info.nShow = SW_SHOWNORMAL;
    return info;
  }
  // Polls `done` for up to a minute; a safety net, not a measurement.
  template <typename Done>
  static bool Eventually(Done done) {
    // Returns false only when the minute passes with done still false; done is checked before each
    // deadline test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  fs::path opened_;
  fs::path go_;
};

TEST_F(Documents, TheOpenerIsInFrontWhileItRuns) {
  PlaceOpener();
  const HWND desktop = GetForegroundWindow();
  ASSERT_NE(desktop, nullptr);
  EXPECT_TRUE(IsWindow(desktop));
  EXPECT_EQ(GetForegroundWindow(), desktop);

  SHELLEXECUTEINFOA info = Info(R"(C:\DOCS\README.TXT)");
  ASSERT_TRUE(ShellExecuteExA(&info)) << GetLastError();
  // Without SEE_MASK_NOCLOSEPROCESS, no process handle is given back.
  EXPECT_EQ(info.hProcess, nullptr);
  // While the script runs, a separate window stands for it in front of the desktop.
  const HWND opener = GetForegroundWindow();
  EXPECT_NE(opener, desktop);
  EXPECT_TRUE(IsWindow(opener));
  EXPECT_EQ(GetForegroundWindow(), opener);

  WriteFile(go_, "");
  ASSERT_TRUE(Eventually([&] { return !IsWindow(opener); }));
  EXPECT_EQ(GetForegroundWindow(), desktop);
  // The opener gets the resolved host path with its letter case corrected, not the Windows path as
  // typed.
  EXPECT_EQ(ReadFile(opened_), Canonical(root_ / "docs" / "readme.txt") + "\n");
  // Only the launch is an event; foreground and IsWindow queries are not recorded.
  EXPECT_EQ(plat::testing::Events(), (std::vector<std::string>{R"(ShellExecuteExA|C:\DOCS\README.TXT)"}));
}

TEST_F(Documents, AnOpenerThatEndedAtOnceStillCameToTheFront) {
  PlaceOpener();
  // The go file exists already, so the script ends at once.
  WriteFile(go_, "");
  const HWND desktop = GetForegroundWindow();
  SHELLEXECUTEINFOA info = Info(R"(C:\docs\readme.txt)", SEE_MASK_NOCLOSEPROCESS);
  ASSERT_TRUE(ShellExecuteExA(&info));
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(info.hProcess));

  // The launcher's two waits, with sleeping taken out.
  unsigned sleeps = 0;
  // The hook counts Sleep calls in place of real sleeping, so the two loops below cost no time.
  plat::testing::SetSleepHook([&](DWORD) { ++sleeps; });
  do {
    Sleep(100);
  } while (GetForegroundWindow() == desktop && sleeps < 1000);
  const HWND opener = GetForegroundWindow();
  EXPECT_NE(opener, desktop);
  while (IsWindow(opener) && sleeps < 2000) Sleep(1000);
  // Fewer than 1000 sleeps in total means neither loop ran out: the opener's window reached the
  // front and was gone again.
  EXPECT_LT(sleeps, 1000u);
  EXPECT_FALSE(IsWindow(opener));
  EXPECT_EQ(GetForegroundWindow(), desktop);
}

// The system's text for a code, as a box shows it.
std::string SystemText(DWORD code) {
  char text[256] = "";
  // If the system has no text for the code, the buffer keeps its empty initial value.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  return text;
}

// A failed call shows the shell's own box, captioned with the file's name,
// unless the caller asked for no user interface; the code stays the last error.
TEST_F(Documents, FailuresTable) {
  struct Case {
    bool opener;
    const char* file;
    const char* faults;
    DWORD mask;
    DWORD error;
    const char* caption;  // null: no box
  };
  // Case 1 has no opener on PATH, and case 6 uses a code with no system text. The two cases with
  // SEE_MASK_FLAG_NO_UI keep their error but show no box.
  const Case cases[] = {
      {false, R"(C:\docs\readme.txt)", "", SEE_MASK_FLAG_DDEWAIT, 1155, "readme.txt"},
      {true, R"(C:\docs\missing.txt)", "", SEE_MASK_FLAG_DDEWAIT, ERROR_FILE_NOT_FOUND, "missing.txt"},
      {true, R"(C:\docs\readme.txt)", "ShellExecuteExA=5", SEE_MASK_FLAG_DDEWAIT, ERROR_ACCESS_DENIED, "readme.txt"},
      {true, "plain.txt", "", 0, ERROR_FILE_NOT_FOUND, "plain.txt"},
      {true, "/no/such/folder/", "", 0, ERROR_FILE_NOT_FOUND, "/no/such/folder/"},
      {true, R"(C:\docs\readme.txt)", "ShellExecuteExA=4242", 0, 4242, "readme.txt"},
      {false, R"(C:\docs\readme.txt)", "", SEE_MASK_FLAG_NO_UI | SEE_MASK_FLAG_DDEWAIT, 1155, nullptr},
      {true, R"(C:\docs\missing.txt)", "", SEE_MASK_FLAG_NO_UI, ERROR_FILE_NOT_FOUND, nullptr},
  };
  const HWND desktop = GetForegroundWindow();
  for (const auto& c : cases) {
    // The opener is removed in each case and placed again only when the case asks, so no case
    // inherits one.
    fs::remove(pathDir_ / "xdg-open");
    if (c.opener) PlaceOpener();
    ::setenv("PATH", (pathDir_.string() + ":/nonexistent-folder").c_str(), 1);
    plat::testing::ClearFaults();
    // An empty string injects nothing; ASSERT stops the test if a fault line is rejected.
    ASSERT_TRUE(plat::testing::InjectFaults(c.faults));
    // Events are cleared so each case compares only its own calls.
    plat::testing::ClearEvents();
    SHELLEXECUTEINFOA info = Info(c.file, c.mask);
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExA(&info)) << c.file;
    EXPECT_EQ(GetLastError(), c.error) << c.file;
    EXPECT_EQ(GetForegroundWindow(), desktop);
    std::vector<std::string> expected{std::string("ShellExecuteExA|") + c.file};
    if (c.caption != nullptr) {
      // A code without a text of the system's still says which it was.
      const std::string text = c.error == 4242 ? "Error 4242.\r\n" : SystemText(c.error);
      ASSERT_FALSE(text.empty()) << c.error;
      // The box event holds the caption, the text and the style number, each separated by '|'.
      expected.push_back(std::string("MessageBoxA|") + c.caption + "|" + text + "|16");
    }
    EXPECT_EQ(plat::testing::Events(), expected) << c.file;
  }
  // No case reached an opener, so nothing was noted.
  EXPECT_FALSE(fs::exists(opened_));
}

TEST_F(Documents, TheShellsBoxGoesToTheTerminalLikeAnyBox) {
  // A program of its own, so that its standard error can be read back.
  testsupport::RunOptions o;
  o.cwd = temp_;
  // With SERVICES_PROBE_OUT unset, the probe takes its "shell" mode instead of recording.
  o.unset = {"SERVICES_PROBE_OUT"};
  // A PATH holding only a missing folder means no opener can be found, so the launch fails.
  o.set = {{"PATH", "/nonexistent-folder"}, {"KELVAST_ROOT", root_.string()}};
  const testsupport::RunResult r = testsupport::RunProgram({SERVICES_PROBE, "shell", "C:\\docs\\readme.txt"}, o);
  // The probe's Shell returns 0 when ShellExecuteExA failed, so 0 shows the failure was reached.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The box is printed to standard error as the caption, a colon, and the text.
  EXPECT_EQ(r.err, "readme.txt: No program is set up to open this kind of file.\n");
}

TEST_F(Documents, HooksReplaceTheModel) {
  const HWND fake = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
  std::vector<HWND> asked;
  // The first hook replaces GetForegroundWindow; the second replaces IsWindow and records each
  // window it is asked about.
  plat::testing::SetForegroundHooks([&] { return fake; },
                                    [&](HWND window) {
                                      asked.push_back(window);
                                      return FALSE;
                                    });
  EXPECT_EQ(GetForegroundWindow(), fake);
  EXPECT_FALSE(IsWindow(fake));
  EXPECT_EQ(asked, std::vector<HWND>{fake});
  // Clearing both hooks brings back the model's own foreground window.
  plat::testing::SetForegroundHooks(nullptr, nullptr);
  EXPECT_NE(GetForegroundWindow(), fake);
  EXPECT_TRUE(IsWindow(GetForegroundWindow()));
}

}  // namespace
}  // namespace platform_test

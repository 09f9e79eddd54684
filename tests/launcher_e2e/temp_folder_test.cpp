// Where a launcher makes its work folder when the environment names no
// temporary folder, and what it leaves when making that folder goes wrong
// halfway: real launcher files run as real processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "process_helpers.h"

namespace launcher_e2e_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

class TempFolderRun : public ::testing::Test {
 protected:
  TempFolder dir_{"kelvast-e2e-temp"};
  fs::path home_ = dir_ / "home";
  fs::path tmp_ = dir_ / "tmp";
  fs::path in_ = dir_ / "in";
  fs::path log_ = dir_ / "recorder.log";
  fs::path launcher_ = dir_ / "setup.exe";

  void SetUp() override {
    for (const fs::path& p : {home_, tmp_, in_}) fs::create_directory(p);
    WriteFile(in_ / "rec.exe", ReadFile(E2E_RECORDER_PATH));
    WriteFile(in_ / "notes.txt", "Notes for the installer.\r\n");
    const RunResult made =
        RunProgram({KELVAST_PACK_PATH, "create", "--stub", KELVAST_STUB_PATH, "--command", "%s\\rec.exe", "--output",
                    launcher_.string(), (in_ / "rec.exe").string(), (in_ / "notes.txt").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }

  // Runs the launcher file (behind `prefix`, a program that starts it) with
  // HOME in the test's folder, drive C: where HOME puts it, and only the
  // given temporary folder variables set.
  RunResult Run(const std::vector<std::pair<std::string, std::string>>& set,
                const std::vector<std::string>& prefix = {}) const {
    return RunFile(launcher_, set, prefix);
  }

  RunResult RunFile(const fs::path& launcher, const std::vector<std::pair<std::string, std::string>>& set,
                    const std::vector<std::string>& prefix = {}) const {
    RunOptions o;
    o.cwd = dir_.path();
    o.set = {{"HOME", home_.string()}, {"KELVAST_E2E_LOG", log_.string()}};
    o.set.insert(o.set.end(), set.begin(), set.end());
    o.unset = {"TMP", "TEMP", "TMPDIR", "KELVAST_ROOT", "KELVAST_RECORD", "KELVAST_FAULTS", "DISPLAY"};
    for (const auto& [name, value] : set) std::erase(o.unset, name);
    std::vector<std::string> argv = prefix;
    argv.push_back(launcher.string());
    return RunProgram(argv, o);
  }

  std::vector<std::string> Logged(const std::string& key) const {
    std::vector<std::string> values;
    std::istringstream in(ReadFile(log_));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
    }
    return values;
  }
};

// With none of TMP, TEMP and TMPDIR set the work folder goes to /tmp, and
// with only TMPDIR set, there: the home folder gets nothing either way, also
// when the command is a program that the search finds (in PATH, after
// drive C:'s Windows folders, which it does not make for that).
TEST_F(TempFolderRun, WithNoTemporaryFolderNamedTheHomeFolderStaysEmpty) {
  const fs::path searched = dir_ / "searched.exe";
  const RunResult made = RunProgram({KELVAST_PACK_PATH, "create", "--stub", KELVAST_STUB_PATH, "--command", "true",
                                     "--output", searched.string(), (in_ / "notes.txt").string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const fs::path tmpdir = dir_ / "tmpdir";
  fs::create_directory(tmpdir);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> set;
    fs::path base;
  } table[] = {
      {"nothing set", {}, "/tmp"},
      {"TMPDIR only", {{"TMPDIR", tmpdir.string()}}, tmpdir},
      {"TMP and TEMP name no folder",
       {{"TMP", (dir_ / "none").string()}, {"TEMP", ""}, {"TMPDIR", tmpdir.string()}},
       tmpdir},
  };
  for (const auto& row : table) {
    fs::remove(log_);
    const RunResult r = Run(row.set);
    EXPECT_EQ(r.exitCode, 0) << row.name;
    EXPECT_EQ(r.err, "") << row.name;
    const auto folders = Logged("folder");
    ASSERT_EQ(folders.size(), 1u) << row.name << "\n" << r.err;
    // Kelvast.tmp, or a private folder beside it when another run holds it.
    const fs::path work = folders[0];
    EXPECT_EQ(work.parent_path(), row.base) << row.name;
    EXPECT_EQ(work.filename().string().rfind("Kelvast.tmp", 0), 0u) << row.name << " " << work;
    EXPECT_FALSE(fs::exists(work)) << row.name;
    EXPECT_TRUE(ListFolder(home_).empty()) << row.name;

    const RunResult found = RunFile(searched, row.set);
    EXPECT_EQ(found.exitCode, 0) << row.name << ": " << found.err;
    EXPECT_TRUE(ListFolder(home_).empty()) << row.name << ", a command found by the search";
  }
  EXPECT_TRUE(ListFolder(tmpdir).empty());
}

// However few files a launcher may open, it leaves no folder in TMP: one it
// made and then could not open or lock goes again. With the fewest the
// program cannot even be loaded; with more, a run gets as far as making the
// work folder and fails there; with enough, it runs its command.
TEST_F(TempFolderRun, AWorkFolderThatCannotBeOpenedAfterItsMakingIsRemovedAgain) {
  if (KELVAST_SANITIZED) GTEST_SKIP() << "the sanitizers' runtime needs files of its own when it checks a call";
  bool ranOutOfFiles = false;
  bool ranTheCommand = false;
  for (int files = 3; files <= 16; ++files) {
    fs::remove(log_);
    const RunResult r = Run({{"TMP", tmp_.string()}}, {"prlimit", "--nofile=" + std::to_string(files), "--"});
    EXPECT_TRUE(ListFolder(tmp_).empty()) << files << " files:\n" << r.err;
    ranOutOfFiles = ranOutOfFiles || r.err.find("Too many files are open at once.") != std::string::npos;
    ranTheCommand = ranTheCommand || fs::exists(log_);
    fs::remove_all(tmp_);
    fs::create_directory(tmp_);
  }
  EXPECT_TRUE(ranOutOfFiles);
  EXPECT_TRUE(ranTheCommand);
}

// A lock that the host refuses, or an open that fails, right after the
// folder was made: one box, nothing run, nothing left in TMP.
TEST_F(TempFolderRun, AWorkFolderThatCannotBeLockedAfterItsMakingIsRemovedAgain) {
  for (const char* faults : {"host.flock+=37", "host.openat+=24"}) {
    fs::remove(log_);
    const RunResult r = Run({{"TMP", tmp_.string()}, {"KELVAST_FAULTS", faults}, {"KELVAST_FAULTS_FOR", "setup.exe"}});
    EXPECT_NE(r.err, "") << faults;  // the box, on the terminal
    EXPECT_FALSE(fs::exists(log_)) << faults;
    EXPECT_TRUE(ListFolder(tmp_).empty()) << faults;
  }
}

}  // namespace
}  // namespace launcher_e2e_test

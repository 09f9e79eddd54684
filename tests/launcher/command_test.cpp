/*
 * Tests the launcher's command step: putting the work folder path into a command template,
 * starting a program and waiting for it, and opening a document through the shell while watching
 * the window in front. Each test writes into the buffer kl::CommandBuffer returns before calling
 * ExpandCommand or RunCommand. RunAndCode turns a raised CError into its code, so 0 means success.
 */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "fixture.h"

namespace launcher_test {
namespace {

namespace fs = std::filesystem;
namespace kl = kelvast::launcher;

// Returns the code of a CError the action raises, or 0 if it returns normally; any other exception
// reaches the test.
template <typename Action>
plat::DWORD RunAndCode(Action action) {
  try {
    static_cast<void>(action());
  } catch (const kl::CError& error) {
    return error.Code();
  }
  return 0;
}

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again; Replace("@|@", "@", "/t") gives "/t|/t".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ---------------------------------------------------------------- expansion
struct ExpandCase {
  std::string commandTemplate;
  std::string expected;  // "@" stands for the work folder path; empty: refused
  // Names the case by its first 16 characters, each non-alphanumeric one written as '_', plus its
  // length. So "%s\install.exe" becomes "__install_exe_14", and the long templates get short,
  // distinct names.
  friend void PrintTo(const ExpandCase& c, std::ostream* out) {
    for (const char ch : c.commandTemplate.substr(0, 16)) {
      *out << (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    }
    *out << "_" << c.commandTemplate.size();
  }
};

class ExpandTest : public LauncherTest, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(ExpandTest, InsertsTheWorkFolderPathUnquoted) {
  // A TMP path with a space in it shows that the folder path is inserted as it is, without quotes.
  fs::create_directory(dir_ / "with space");
  fs::permissions(dir_ / "with space", fs::perms::owner_all);
  SetEnv("TMP", (dir_ / "with space").string());
  kl::CreateWorkFolder();
  const std::string folder = kl::WorkFolderPath();
  ASSERT_NE(folder.find("with space"), std::string::npos);
  std::strcpy(kl::CommandBuffer(), GetParam().commandTemplate.c_str());
  const plat::DWORD code = RunAndCode(&kl::ExpandCommand);
  if (GetParam().expected.empty()) {
    EXPECT_EQ(code, plat::ERROR_FILE_CORRUPT);
  } else {
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(std::string(kl::CommandBuffer()), Replace(GetParam().expected, "@", folder));
  }
}

// Only %s and %% are accepted, with at most three %s. A width, a flag, %d, a lone % or a fourth %s
// is refused with ERROR_FILE_CORRUPT. So are 500 characters followed by %s, while 519 characters
// with no %s pass unchanged.
INSTANTIATE_TEST_SUITE_P(Templates, ExpandTest,
                         ::testing::Values(ExpandCase{"%s\\install.exe", "@\\install.exe"},
                                           ExpandCase{"setup.exe /quiet", "setup.exe /quiet"},
                                           ExpandCase{"%s\\a.exe %s", "@\\a.exe @"}, ExpandCase{"%s|%s|%s", "@|@|@"},
                                           ExpandCase{"100%% %s", "100% @"},
                                           ExpandCase{"#%s\\readme.txt", "#@\\readme.txt"}, ExpandCase{"%d", ""},
                                           ExpandCase{"%5s", ""}, ExpandCase{"%-s", ""}, ExpandCase{"%s%s%s%s", ""},
                                           ExpandCase{"50%", ""}, ExpandCase{std::string(500, 'x') + "%s", ""},
                                           ExpandCase{std::string(519, 'y'), std::string(519, 'y')}));

// ---------------------------------------------------------------- program launch
using CommandTest = LauncherTest;

// The shell writes the marker only after sleeping 0.2 s, so finding it once RunCommand returns
// shows the launcher waited for the process.
TEST_F(CommandTest, ProgramLaunchWaitsForTheProcess) {
  const fs::path marker = dir_ / "marker";
  const std::string command = "/bin/sh -c \"sleep 0.2; echo done > " + marker.string() + "\"";
  std::strcpy(kl::CommandBuffer(), command.c_str());
  EXPECT_EQ(RunAndCode(&kl::RunCommand), 0u);
  EXPECT_EQ(ReadFile(marker), "done\n");  // written before the wait ended
  EXPECT_EQ(plat::testing::Events(), (std::vector<std::string>{"CreateProcessA|" + command, "WaitForSingleObject"}));
}

// The start's own error code is raised, and no wait follows.
TEST_F(CommandTest, ProgramThatCannotStartRaisesItsCode) {
  std::strcpy(kl::CommandBuffer(), (dir_ / "missing.exe").string().c_str());
  EXPECT_EQ(RunAndCode(&kl::RunCommand), plat::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(EventsOf("WaitForSingleObject").empty());
}

// ---------------------------------------------------------------- document launch
// A foreground that follows a script, and sleeps that are only counted.
class DocumentTest : public LauncherTest {
 protected:
  // A scripted xdg-open is put first on PATH. The buffer gets '#' before the document's path,
  // which RunCommand opens through ShellExecuteExA rather than CreateProcessA. The sleep hook
  // records each delay instead of waiting.
  void SetUp() override {
    LauncherTest::SetUp();
    savedPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const fs::path bin = dir_ / "bin";
    fs::create_directory(bin);
    // The desktop's opener: notes the document it was given where asked to.
    // (With a scripted foreground nothing waits for it, so it writes nothing.)
    WriteFile(bin / "xdg-open", "#!/bin/sh\n[ -z \"$OPENED_FILE\" ] || echo \"$1\" > \"$OPENED_FILE\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    SetEnv("PATH", bin.string() + ":" + savedPath_);
    WriteFile(dir_ / "readme.txt", "read me");
    std::strcpy(kl::CommandBuffer(), ("#" + (dir_ / "readme.txt").string()).c_str());
    plat::testing::SetSleepHook([this](plat::DWORD ms) { sleeps_.push_back(ms); });
  }
  void TearDown() override {
    SetEnv("PATH", savedPath_);
    UnsetEnv("OPENED_FILE");
    LauncherTest::TearDown();
  }
  // Foreground queries return the scripted windows in turn, repeating the last one once the list
  // runs out. IsWindow is TRUE only for `live`, and only on its first `liveChecks` calls; after
  // that the window counts as gone.
  void Script(const std::vector<plat::HWND>& foreground, plat::HWND live, int liveChecks) {
    plat::testing::SetForegroundHooks(
        [this, foreground] {
          const std::size_t at = std::min(foregroundCalls_++, foreground.size() - 1);
          return foreground[at];
        },
        [this, live, liveChecks](plat::HWND window) {
          ++isWindowCalls_;
          return window != nullptr && window == live && isWindowCalls_ <= liveChecks ? plat::TRUE : plat::FALSE;
        });
  }
  static plat::HWND Window(std::uintptr_t n) { return reinterpret_cast<plat::HWND>(n); }

  std::string savedPath_;
  std::vector<plat::DWORD> sleeps_;
  std::size_t foregroundCalls_ = 0;
  int isWindowCalls_ = 0;
};

// The front stays 0x100 for three 100 ms polls and is 0x200 at the fourth query. The fifth query,
// clamped to the last entry, notes 0x200, which lives through two 1000 ms checks and is gone at
// the third.
TEST_F(DocumentTest, WaitsForTheForegroundToChangeThenForThatWindowToGo) {
  Script({Window(0x100), Window(0x100), Window(0x100), Window(0x200)}, Window(0x200), 2);
  EXPECT_EQ(RunAndCode(&kl::RunCommand), 0u);
  EXPECT_EQ(sleeps_, (std::vector<plat::DWORD>{100, 100, 100, 1000, 1000}));
  EXPECT_EQ(foregroundCalls_, 5u);  // before, three polls, and the one noted
  EXPECT_EQ(isWindowCalls_, 3);
  EXPECT_EQ(EventsOf("ShellExecuteExA"), std::vector<std::string>{"ShellExecuteExA|" + (dir_ / "readme.txt").string()});
  EXPECT_TRUE(EventsOf("CreateProcessA").empty());
}

// The first poll finds no window in front, which counts as a change. The noted window is null, so
// its first check ends the wait without any 1000 ms sleep.
TEST_F(DocumentTest, NoWindowInFrontAfterTheChangeEndsTheSecondWaitAtOnce) {
  Script({Window(0x100), nullptr}, Window(0x200), 5);
  EXPECT_EQ(RunAndCode(&kl::RunCommand), 0u);
  EXPECT_EQ(sleeps_, std::vector<plat::DWORD>{100});
  EXPECT_EQ(isWindowCalls_, 1);
}

// After a failed shell call RunCommand returns normally without polling, having queried the front
// window only once.
TEST_F(DocumentTest, FailedShellCallReturnsQuietly) {
  Script({Window(0x100), Window(0x200)}, Window(0x200), 5);
  ASSERT_TRUE(plat::testing::InjectFaults("ShellExecuteExA=1155"));
  EXPECT_EQ(RunAndCode(&kl::RunCommand), 0u);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(foregroundCalls_, 1u);
  // The shell's own box, captioned with the document's name; none of the launcher's.
  EXPECT_EQ(MessageBoxes(),
            std::vector<std::string>{"MessageBoxA|readme.txt|No program is set up to open this kind of file.\r\n|16"});
}

// With real sleeps and the layer's own foreground model, the opener receives the document's path
// without the '#'.
TEST_F(DocumentTest, TheOpenerIsTheWindowThatComesToTheFront) {
  plat::testing::SetSleepHook(nullptr);  // the layer's own model and real sleeps
  SetEnv("OPENED_FILE", (dir_ / "opened").string());
  EXPECT_EQ(RunAndCode(&kl::RunCommand), 0u);
  EXPECT_EQ(ReadFile(dir_ / "opened"), (dir_ / "readme.txt").string() + "\n");
}

}  // namespace
}  // namespace launcher_test

// End to end: a launcher file made with kelvast-pack that carries the real
// install and a recording engine, started as a user would.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "run_program.h"
#include "support.h"

namespace bootstrap_test {
namespace {

// temp_, root_, windows_ and engineCopy_ come from the BootstrapTest fixture.
TEST_F(BootstrapTest, LauncherFileRunsInstallWhichRunsTheEngineCopy) {
#if defined(PACK_TOOL) && defined(STUB_PROGRAM)
  const fs::path payload = temp_ / "payload";
  // The blank checks that the engine gets the work folder unquoted and whole.
  const fs::path userTemp = temp_ / "user temp";  // a blank in the work folder's path
  fs::create_directories(payload);
  fs::create_directories(userTemp);
  fs::copy_file(INSTALL_PROGRAM, payload / "INSTALL.EXE");
  fs::copy_file(SHIPPED_MESSAGE_FILE, payload / "INSTALL.MSG");
  WriteFile(payload / "INSTALL.001", "opaque data of the engine\n");
  // The recording engine is stored compressed as INSTALL.EX2, and that is the form in which the
  // launcher carries it.
  ASSERT_EQ(
      testsupport::RunProgram({PACK_TOOL, "compress", RECORD_ENGINE, (payload / "INSTALL.EX2").string()}).exitCode, 0);
  const fs::path launcher = temp_ / "setup.exe";
  ASSERT_EQ(testsupport::RunProgram({PACK_TOOL, "create", "--stub", STUB_PROGRAM, "--command", "%s\\install.exe",
                                     "--output", launcher.string(), (payload / "INSTALL.001").string(),
                                     (payload / "INSTALL.EX2").string(), (payload / "INSTALL.EXE").string(),
                                     (payload / "INSTALL.MSG").string()})
                .exitCode,
            0);

  const fs::path record = temp_ / "record.txt";
  const fs::path log = temp_ / "engine.log";
  testsupport::RunOptions environment;
  // KELVAST_FAULTS is removed so that faults set in the test's own environment do not reach the
  // launcher, install or engine.
  environment.unset = {"KELVAST_FAULTS"};
  // With a 640x480 screen and 200x16 text, the banner box starts at ((640-204)/2, (480-20)/2) =
  // (218, 230), and the text sits 5 further in, at (223, 235), as checked below.
  environment.set = {{"KELVAST_ROOT", root_.string()},
                     {"TMP", userTemp.string()},
                     {"TEMP", userTemp.string()},
                     {"KELVAST_RECORD", record.string()},
                     {"KELVAST_TEST_ENGINE_LOG", log.string()},
                     {"KELVAST_SCREEN", "640x480"},
                     {"KELVAST_TEXT_EXTENT", "200x16"}};
  // The second run starts over an engine copy and a log left by the first, so it checks that a
  // repeated install still works and that the log grows.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(testsupport::RunProgram({launcher.string()}, environment).exitCode, 0);
    // The work folder is the canonical user temp folder plus Kelvast.tmp, and it must be gone once
    // the launcher ends.
    const fs::path work = fs::canonical(userTemp) / "Kelvast.tmp";
    EXPECT_FALSE(fs::exists(work));

    // The engine copy is the recording engine, expanded into the Windows folder.
    EXPECT_EQ(ReadFile(engineCopy_), ReadFile(RECORD_ENGINE));
    // It ran once per run with the work folder, blank and trailing separator
    // included, as its arguments.
    std::string expectedLog;
    for (int i = 0; i < run; ++i) {
      // Each engine run logs two lines: its argument, which is the work folder with a trailing
      // '/', then its current folder; after run 2 that is four lines.
      expectedLog += work.string() + "/\n" + fs::current_path().string() + "\n";
    }
    EXPECT_EQ(ReadFile(log), expectedLog);

    const auto events = plat::testing::ReadRecordFile(record.string());
    // No message box is shown on a successful run.
    EXPECT_TRUE(Boxes(events).empty());
    EXPECT_EQ(Count(events, "TextOutA|223|235|Initializing installation. Please wait !"), run);
    EXPECT_EQ(Count(events, "CreateProcessA|Quorvant.exe " + work.string() + "/"), run);
    // The bootstrap's repaint comes before the engine's start.
    const long repaint = Find(events, "RedrawWindow|0x85");
    // A missing repaint yields a negative index; this assertion stops the check before the order
    // comparison would be made against it.
    ASSERT_GE(repaint, 0);
    EXPECT_LT(repaint, Find(events, "CreateProcessA|Quorvant.exe"));
  }
#else
  GTEST_SKIP() << "kelvast-pack or KelvastStub is not part of this build";
#endif
}

// What the caller of a launcher file learns: the engine's exit code through
// install and the launcher, or a non-zero code when a stage fails itself.
TEST_F(BootstrapTest, TheOutcomeOfTheWholeChainReachesTheCaller) {
#if defined(PACK_TOOL) && defined(STUB_PROGRAM)
  // Each kind of damage breaks a different stage: the compressed engine, the launcher file itself,
  // or the command the launcher runs.
  enum class Damage { None, CompressedEngine, LauncherFile, MissingCommand };
  const struct {
    const char* name;
    const char* engineExit;  // null: the engine exits with 0
    Damage damage;
    int expected;
    const char* box;  // the one box shown, its text's start; null: none
  } cases[] = {
      {"the engine succeeds", nullptr, Damage::None, 0, nullptr},
      {"the engine exits with 3", "3", Damage::None, 3, nullptr},
      {"the engine exits with 200", "200", Damage::None, 200, nullptr},
      {"a failed refresh (damaged engine file)", nullptr, Damage::CompressedEngine, 1, "Bad crc in file: "},
      {"a damaged launcher file (1392, too large for an exit status)", "3", Damage::LauncherFile, 1,
       "The file or folder is damaged and cannot be read."},
      {"a command that cannot be found (2)", "3", Damage::MissingCommand, 2, "The file could not be found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path payload = temp_ / "payload";
    const fs::path userTemp = temp_ / "user temp";
    // Each case rebuilds the payload and the Windows folder, so an engine copy left by an earlier
    // case cannot change the result.
    fs::remove_all(payload);
    fs::remove_all(root_ / "WINDOWS");
    fs::create_directories(windows_);
    fs::create_directories(payload);
    fs::create_directories(userTemp);
    fs::copy_file(INSTALL_PROGRAM, payload / "INSTALL.EXE");
    fs::copy_file(SHIPPED_MESSAGE_FILE, payload / "INSTALL.MSG");
    WriteFile(payload / "INSTALL.EX2", Deflate(ReadFile(RECORD_ENGINE)));
    if (c.damage == Damage::CompressedEngine) {
      // Cutting the compressed engine to 200 bytes makes its expansion fail, so the case expects
      // exit code 1 and a "Bad crc in file: " box.
      WriteFile(payload / "INSTALL.EX2", ReadFile(payload / "INSTALL.EX2").substr(0, 200));
    }
    const fs::path launcher = temp_ / "setup.exe";
    fs::remove(launcher);
    const char* command = c.damage == Damage::MissingCommand ? "kelvast-absent-program %s" : "%s\\install.exe";
    ASSERT_EQ(testsupport::RunProgram({PACK_TOOL, "create", "--stub", STUB_PROGRAM, "--command", command, "--output",
                                       launcher.string(), (payload / "INSTALL.EX2").string(),
                                       (payload / "INSTALL.EXE").string(), (payload / "INSTALL.MSG").string()})
                  .exitCode,
              0);
    if (c.damage == Damage::LauncherFile) {
      std::string bytes = ReadFile(launcher);
      // XOR with 0x55 changes the byte 8 from the end; the case expects exit code 1 and the
      // damaged-file box.
      bytes[bytes.size() - 8] = static_cast<char>(bytes[bytes.size() - 8] ^ 0x55);  // the stream's check value
      WriteFile(launcher, bytes);
    }

    const fs::path record = temp_ / "record.txt";
    const fs::path log = temp_ / "engine.log";
    fs::remove(record);
    fs::remove(log);
    testsupport::RunOptions environment;
    // KELVAST_TEST_ENGINE_EXIT is removed first, so only cases with an engineExit value set it,
    // and the engine otherwise exits with 0.
    environment.unset = {"KELVAST_FAULTS", "KELVAST_TEST_ENGINE_EXIT"};
    environment.set = {{"KELVAST_ROOT", root_.string()},
                       {"TMP", userTemp.string()},
                       {"TEMP", userTemp.string()},
                       {"KELVAST_RECORD", record.string()},
                       {"KELVAST_TEST_ENGINE_LOG", log.string()}};
    if (c.engineExit != nullptr) environment.set.emplace_back("KELVAST_TEST_ENGINE_EXIT", c.engineExit);
    const auto run = testsupport::RunProgram({launcher.string()}, environment);
    EXPECT_EQ(run.signal, 0);
    // The run's error output is printed only when the exit code differs from the expected one.
    EXPECT_EQ(run.exitCode, c.expected) << run.err;
    // The engine ran exactly when no stage before it failed.
    EXPECT_EQ(fs::exists(log), c.damage == Damage::None);
    const auto boxes = Boxes(plat::testing::ReadRecordFile(record.string()));
    if (c.box == nullptr) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      // rfind with position 0 matches only at the start, which makes this a prefix test on the
      // box's text.
      EXPECT_EQ(boxes[0].text.rfind(c.box, 0), 0u) << boxes[0].text;
    }
    // The user temp folder must be empty after every case, the failing ones included.
    EXPECT_TRUE(fs::is_empty(userTemp));
  }
#else
  GTEST_SKIP() << "kelvast-pack or KelvastStub is not part of this build";
#endif
}

}  // namespace
}  // namespace bootstrap_test

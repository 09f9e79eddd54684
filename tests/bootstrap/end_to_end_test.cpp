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

TEST_F(BootstrapTest, LauncherFileRunsInstallWhichRunsTheEngineCopy) {
#if defined(PACK_TOOL) && defined(STUB_PROGRAM)
  const fs::path payload = temp_ / "payload";
  const fs::path userTemp = temp_ / "user temp";  // a blank in the work folder's path
  fs::create_directories(payload);
  fs::create_directories(userTemp);
  fs::copy_file(INSTALL_PROGRAM, payload / "INSTALL.EXE");
  fs::copy_file(SHIPPED_MESSAGE_FILE, payload / "INSTALL.MSG");
  WriteFile(payload / "INSTALL.001", "opaque data of the engine\n");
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
  environment.unset = {"KELVAST_FAULTS"};
  environment.set = {{"KELVAST_ROOT", root_.string()},
                     {"TMP", userTemp.string()},
                     {"TEMP", userTemp.string()},
                     {"KELVAST_RECORD", record.string()},
                     {"KELVAST_TEST_ENGINE_LOG", log.string()},
                     {"KELVAST_SCREEN", "640x480"},
                     {"KELVAST_TEXT_EXTENT", "200x16"}};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(testsupport::RunProgram({launcher.string()}, environment).exitCode, 0);
    const fs::path work = fs::canonical(userTemp) / "Kelvast.tmp";
    EXPECT_FALSE(fs::exists(work));

    // The engine copy is the recording engine, expanded into the Windows folder.
    EXPECT_EQ(ReadFile(engineCopy_), ReadFile(RECORD_ENGINE));
    // It ran once per run with the work folder, blank and trailing separator
    // included, as its arguments.
    std::string expectedLog;
    for (int i = 0; i < run; ++i) {
      expectedLog += work.string() + "/\n" + fs::current_path().string() + "\n";
    }
    EXPECT_EQ(ReadFile(log), expectedLog);

    const auto events = plat::testing::ReadRecordFile(record.string());
    EXPECT_TRUE(Boxes(events).empty());
    EXPECT_EQ(Count(events, "TextOutA|223|235|Initializing installation. Please wait !"), run);
    EXPECT_EQ(Count(events, "CreateProcessA|Quorvant.exe " + work.string() + "/"), run);
    // The bootstrap's repaint comes before the engine's start.
    const long repaint = Find(events, "RedrawWindow|0x81");
    ASSERT_GE(repaint, 0);
    EXPECT_LT(repaint, Find(events, "CreateProcessA|Quorvant.exe"));
  }
#else
  GTEST_SKIP() << "kelvast-pack or KelvastStub is not part of this build";
#endif
}

}  // namespace
}  // namespace bootstrap_test

// The real KelvastStub program, with a payload appended, run as a process.
#include <cstdlib>
#include <string>

#include "fixture.h"
#include "run_program.h"

namespace launcher_test {
namespace {

namespace fs = std::filesystem;

// Runs the packed real stub as a child process; the events it records land in record_ and are read
// back with ReadRecordFile.
class ProgramTest : public LauncherTest {
 protected:
  int Run() {
    testsupport::RunOptions o;
    // TMP decides the work folder, KELVAST_RECORD the event log, and PROBE_OUT where the probe
    // script lists the work folder.
    o.set = {{"TMP", tmp_.string()},
             {"KELVAST_ROOT", root_.string()},
             {"KELVAST_RECORD", record_.string()},
             {"PROBE_OUT", (dir_ / "probe.txt").string()}};
    return testsupport::RunProgram({exe_.string()}, o).exitCode;
  }
  void Pack(const std::string& stream) {
    // KELVAST_STUB is the built stub's path; the size floor rejects an empty or tiny file.
    const std::string stub = ReadFile(KELVAST_STUB);
    ASSERT_GT(stub.size(), 1000u);
    WriteLauncherFile(exe_, stub, stream);
    // The packed file must be executable to be run.
    fs::permissions(exe_, fs::perms::owner_all);
  }
  fs::path record_;
  void SetUp() override {
    LauncherTest::SetUp();
    record_ = dir_ / "record.txt";
  }
};

// The command sees every file in the work folder while it runs.
const char kProbe[] = "#!/bin/sh\nls \"$TMP/Kelvast.tmp\" > \"$PROBE_OUT\"\n";

TEST_F(ProgramTest, RunsTheCommandFromTheWorkFolderAndRemovesIt) {
  // %s expands to the work folder, as the CreateProcessA event below confirms; the 300000-byte
  // file makes reading span more than one chunk.
  Pack(Deflate(Records("%s\\probe.sh", {{"probe.sh", kProbe}, {"data.bin", Bytes(300000)}})));
  EXPECT_EQ(Run(), 0);
  // ls prints the names sorted, one per line.
  EXPECT_EQ(ReadFile(dir_ / "probe.txt"), "data.bin\nprobe.sh\n");
  EXPECT_FALSE(fs::exists(WorkFolder()));
  const auto events = plat::testing::ReadRecordFile(record_.string());
  const std::string work = WorkFolderText();
  EXPECT_NE(IndexOf(events, "CreateProcessA|" + work + "\\probe.sh"), -1);
  EXPECT_NE(IndexOf(events, "RemoveDirectoryA|" + work), -1);
  EXPECT_EQ(IndexOf(events, "InitCommonControls"), 0);
  for (const std::string& event : events) {
    EXPECT_NE(event.rfind("MessageBoxA", 0), 0u) << event;
  }
}

// The launcher ends as its command did; a failure of its own is never success.
TEST_F(ProgramTest, EndsWithTheCommandsExitCode) {
  // 255 is the largest status an exit can carry.
  for (const int code : {0, 3, 255}) {
    SCOPED_TRACE(code);
    Pack(Deflate(Records("%s\\probe.sh", {{"probe.sh", "#!/bin/sh\nexit " + std::to_string(code) + "\n"}})));
    EXPECT_EQ(Run(), code);
    EXPECT_FALSE(fs::exists(WorkFolder()));
  }
}

TEST_F(ProgramTest, DamagedPayloadShowsOneBoxRunsNothingAndExitsNonZero) {
  std::string stream = Stored(Records("%s\\probe.sh", {{"probe.sh", kProbe}}));
  stream.back() = static_cast<char>(stream.back() ^ 0x55);  // wrong Adler-32
  Pack(stream);
  EXPECT_EQ(Run(), 1);  // 1392 does not fit an exit status
  EXPECT_FALSE(fs::exists(dir_ / "probe.txt"));
  EXPECT_FALSE(fs::exists(WorkFolder()));
  std::vector<std::string> boxes;
  // Nothing is started, and the only box is the corrupt-data one.
  for (const std::string& event : plat::testing::ReadRecordFile(record_.string())) {
    EXPECT_NE(event.rfind("CreateProcessA", 0), 0u) << event;
    if (event.rfind("MessageBoxA", 0) == 0) {
      boxes.push_back(event);
    }
  }
  EXPECT_EQ(boxes, std::vector<std::string>{"MessageBoxA|Kelvast|" + SystemText(1392) + "|16"});
}

}  // namespace
}  // namespace launcher_test

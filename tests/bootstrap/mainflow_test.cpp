// The entry point: own folder, temporary folder, the engine's command line,
// the start and the wait, and what happens after each kind of failure.
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "platform/testing.h"
#include "support.h"

namespace bootstrap_test {
namespace {

// ---------------------------------------------------------------- own and temporary folder

TEST_F(BootstrapTest, OwnFolderIsDriveAndFolderOfTheProgram) {
  // A path of 259 characters fits the 260-byte buffer; one more is cut.
  const std::string folder255 = "C:" + std::string(254, 'd') + "\\";
  const std::string folder256 = "C:" + std::string(255, 'd') + "\\";
  const std::string fits259 = "C:\\" + std::string(240, 'p') + "\\" + std::string(15, 'n');
  const std::string cut260 = fits259 + "x";
  const struct {
    std::string module;
    bool trusted;
    std::string folder;  // empty when not trusted
  } cases[] = {
      {"C:\\TEMP\\Kelvast.tmp\\install.exe", true, "C:\\TEMP\\Kelvast.tmp\\"},
      {"/tmp/own folder/install", true, "/tmp/own folder/"},
      {"C:/mixed\\seps/install.exe", true, "C:/mixed\\seps/"},
      {"\\\\server\\share\\setup\\install.exe", true, "\\\\server\\share\\setup\\"},
      {"C:install.exe", true, "C:"},
      {folder255 + "i", true, folder255},
      {fits259, true, "C:\\" + std::string(240, 'p') + "\\"},
      // No folder part, a folder part over 255 characters, a path that was cut.
      {"install.exe", false, ""},
      {folder256 + "i", false, ""},
      {cut260, false, ""},
      {cut260 + std::string(300, 'y'), false, ""},
  };
  for (const auto& c : cases) {
    plat::testing::SetModuleFileName(c.module);
    std::strcpy(OwnFolder, "stale");
    EXPECT_EQ(GetOwnFolder(), c.trusted) << c.module;
    EXPECT_EQ(std::string(OwnFolder), c.folder) << c.module;
  }
}

TEST_F(BootstrapTest, TempFolderEndsInOneSeparatorAndFallsBackToTheRoot) {
  const std::string fits258(258, 't');
  const std::string fits259 = std::string(258, 't') + "\\";
  const std::string tooLong259(259, 't');
  const struct {
    const char* value;  // null: unset
    std::string folder;
  } cases[] = {
      {nullptr, "C:\\"},
      {"", "C:\\"},
      {"C:\\TEMP", "C:\\TEMP\\"},
      {"C:\\TEMP\\", "C:\\TEMP\\"},
      {"/tmp/with blank", "/tmp/with blank\\"},
      {fits258.c_str(), fits258 + "\\"},
      {fits259.c_str(), fits259},
      {tooLong259.c_str(), "C:\\"},
  };
  const std::string longer(400, 'x');
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("TEMP");
    } else {
      ::setenv("TEMP", c.value, 1);
    }
    std::strcpy(TempFolder, "stale");
    GetTempFolder();
    EXPECT_EQ(std::string(TempFolder), c.folder) << (c.value ? c.value : "(unset)");
  }
  ::setenv("TEMP", longer.c_str(), 1);
  GetTempFolder();
  EXPECT_STREQ(TempFolder, "C:\\");
  ::unsetenv("TEMP");
}

// ---------------------------------------------------------------- the whole entry point

// The rename that puts the new copy in place: from a temporary file beside it.
bool IsMoveToTheCopy(const std::string& event) {
  const auto fields = plat::testing::SplitEvent(event);
  return fields.size() == 3 && fields[0] == "MoveFileExA" && IsTemporaryCopyName(fields[1]) &&
         fields[2] == "C:\\WINDOWS\\Quorvant.exe";
}

class MainFlowTest : public BootstrapTest {
 protected:
  void SetUp() override {
    BootstrapTest::SetUp();
    UseOwnFolder(temp_ / "own folder");  // a blank in the own folder
    OwnFolder[0] = '\0';                 // the entry point finds it itself
    plat::testing::SetModuleFileName((own_ / "install.exe").string());
    InstallShippedMessages();
    WriteFile(own_ / "INSTALL.EX2", Deflate(ReadFile(RECORD_ENGINE)));
    log_ = temp_ / "engine.log";
    ::setenv("KELVAST_TEST_ENGINE_LOG", log_.c_str(), 1);
    plat::testing::ClearFaults();
    plat::testing::ClearEvents();
  }
  void TearDown() override {
    ::unsetenv("KELVAST_TEST_ENGINE_LOG");
    BootstrapTest::TearDown();
  }
  // Runs the entry point, which must return `exitCode`: the engine's, or 1
  // when install fails itself.
  std::vector<std::string> RunEntryPoint(const char* commandLine, int exitCode = 0) {
    std::string line = commandLine;
    EXPECT_EQ(WinMain(nullptr, nullptr, line.data(), plat::SW_SHOWNORMAL), exitCode);
    return plat::testing::Events();
  }
  fs::path log_;
};

TEST_F(MainFlowTest, StartsTheEngineWithTheOwnFolderUnquotedAndWaits) {
  std::vector<std::string> first;
  for (const char* commandLine : {"", "/S \"C:\\Other Folder\" --quiet"}) {
    SCOPED_TRACE(commandLine);
    fs::remove(engineCopy_);
    fs::remove(log_);
    test_hooks::ResetState();
    plat::testing::ClearEvents();

    const auto events = RunEntryPoint(commandLine);
    EXPECT_EQ(OwnFolder, ownText_);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "SetCursor|IDC_WAIT");
    EXPECT_TRUE(Boxes(events).empty());

    const long banner = Find(events, "TextOutA|");
    const long repaint = Find(events, "RedrawWindow|0x85");
    const long start = Find(events, "CreateProcessA|");
    const long wait = Find(events, "WaitForSingleObject");
    ASSERT_GE(banner, 0);
    EXPECT_LT(banner, repaint);
    EXPECT_LT(repaint, start);
    EXPECT_LT(start, wait);
    // "Quorvant.exe", one blank, the own folder with its blank and its
    // trailing separator, no quotes.
    EXPECT_EQ(events[start], "CreateProcessA|Quorvant.exe " + ownText_);

    // The engine copy in the Windows folder ran and saw the whole folder as
    // its arguments, in the bootstrap's current folder.
    EXPECT_EQ(ReadFile(log_), ownText_ + "\n" + fs::current_path().string() + "\n");
    // The new copy took the copy's name from a temporary file beside it.
    const long move = Find(events, "MoveFileExA|");
    ASSERT_GE(move, 0);
    EXPECT_LT(move, repaint);
    EXPECT_TRUE(IsMoveToTheCopy(events[move])) << events[move];
    std::vector<std::string> normalized = events;
    normalized[move] = "MoveFileExA";
    // The bootstrap's own command line changes nothing.
    if (first.empty()) {
      first = normalized;
    } else {
      EXPECT_EQ(normalized, first);
    }
  }
}

struct RefreshFailureCase {
  const char* name;
  bool removeSource;  // else the source holds damaged data
  bool olderCopy;     // a good older copy is in place
  const char* key;
  bool removesTemp;  // the refresh had made its temporary file
};
void PrintTo(const RefreshFailureCase& c, std::ostream* os) { *os << c.name; }

class MainFlowRefreshFailureTest : public MainFlowTest, public ::testing::WithParamInterface<RefreshFailureCase> {};

TEST_P(MainFlowRefreshFailureTest, CleansUpThenRepaintsAndNeverStartsTheEngine) {
  const auto& c = GetParam();
  if (c.removeSource) {
    fs::remove(own_ / "INSTALL.EX2");
  } else {
    WriteFile(own_ / "INSTALL.EX2", "\x78\x9C this is not deflate data");
    SetStamp(own_ / "INSTALL.EX2", kSourceStamp);
  }
  const std::string olderBytes = "#!/bin/sh\nexit 0\n";
  if (c.olderCopy) {
    WriteFile(engineCopy_, olderBytes);
    SetStamp(engineCopy_, kSourceStamp - 1);
  }
  plat::testing::ClearEvents();
  const auto events = RunEntryPoint("", 1);
  const auto boxes = Boxes(events);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind(c.key, 0), 0u) << boxes[0].text;
  EXPECT_EQ(Find(events, "CreateProcessA|"), -1);
  EXPECT_FALSE(fs::exists(log_));
  if (c.olderCopy) {
    EXPECT_EQ(ReadFile(engineCopy_), olderBytes);
    EXPECT_EQ(GetStamp(engineCopy_), kSourceStamp - 1);
  } else {
    EXPECT_FALSE(fs::exists(engineCopy_));
  }
  // Nothing of this run stays in the Windows folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(windows_), fs::directory_iterator()), c.olderCopy ? 1 : 0);

  // The repaint is the very last step, after the box and the clean-up.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "RedrawWindow|0x85");
  EXPECT_EQ(Count(events, "RedrawWindow|"), 1);
  const long box = Find(events, "MessageBoxA|");
  const long removal = Find(events, "DeleteFileA|");
  if (c.removesTemp) {
    ASSERT_GE(removal, 0);
    EXPECT_LT(box, removal);
    EXPECT_EQ(events[removal].rfind("DeleteFileA|", 0), 0u);
    EXPECT_TRUE(IsTemporaryCopyName(events[removal].substr(12))) << events[removal];
  } else {
    EXPECT_EQ(removal, -1);
  }
  EXPECT_EQ(Count(events, "DeleteFileA|"), c.removesTemp ? 1 : 0);
  EXPECT_EQ(Find(events, "MoveFileExA|"), -1);
}

INSTANTIATE_TEST_SUITE_P(
    MainFlow, MainFlowRefreshFailureTest,
    ::testing::Values(RefreshFailureCase{"NoCompressedEngine", true, false, "Unable to read file: ", false},
                      RefreshFailureCase{"DamagedCompressedEngine", false, false, "Bad crc in file: ", true},
                      RefreshFailureCase{"DamagedCompressedEngineOverAnOlderCopy", false, true,
                                         "Bad crc in file: ", true}),
    [](const ::testing::TestParamInfo<RefreshFailureCase>& info) { return info.param.name; });

TEST_F(MainFlowTest, UntrustedOwnPathReadsWritesAndStartsNothing) {
  // The own folder lies deep enough that install's path does not fit, or
  // that its folder part is longer than 255 characters. Cut to fit, the path
  // would name the parent folder, where decoys wait.
  const fs::path cutParent = temp_ / "parent";
  const std::string cutParentText = cutParent.string() + "/";
  const fs::path longParent = temp_ / std::string(255 - temp_.string().size() - 2, 'p');
  ASSERT_EQ(longParent.string().size() + 1, 255u);
  const struct {
    const char* name;
    fs::path parent;
    std::string module;
  } cases[] = {
      {"path cut to the buffer", cutParent,
       cutParentText + std::string(260 - cutParentText.size(), 'c') + "/install.exe"},
      {"folder part over 255", longParent, longParent.string() + "/x/i"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.parent);
    WriteFile(c.parent / "INSTALL.EX2", Deflate(ReadFile(RECORD_ENGINE)));
    WriteFile(c.parent / "INSTALL.MSG", "[Install]\r\nTitle=Decoy\r\nReadErr=decoy text %s\r\nProlog=decoy\r\n");
    plat::testing::SetModuleFileName(c.module);
    plat::testing::ClearEvents();
    const auto events = RunEntryPoint("", 1);
    const auto boxes = Boxes(events);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Install error");
    EXPECT_EQ(boxes[0].text,
              "An error has occured, but the message file (INSTALL.MSG) containing errors are missing. "
              "The error id is: ReadErr");
    EXPECT_STREQ(OwnFolder, "");
    EXPECT_EQ(Find(events, "TextOutA|"), -1);
    EXPECT_EQ(Find(events, "CreateProcessA|"), -1);
    EXPECT_EQ(Find(events, "DeleteFileA|"), -1);
    EXPECT_TRUE(fs::is_empty(windows_));
    EXPECT_FALSE(fs::exists(log_));
  }
}

struct StartFailureCase {
  const char* name;
  bool notAProgram;   // the expanded copy is no program
  const char* fault;  // or the start fails through the seam
};
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class MainFlowStartFailureTest : public MainFlowTest, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(MainFlowStartFailureTest, ShowsRunErrOnceAndKeepsTheFinishedCopy) {
  const auto& c = GetParam();
  if (c.notAProgram) {
    WriteFile(own_ / "INSTALL.EX2", Deflate("just some text, no program at all\n"));
  }
  if (c.fault != nullptr) {
    ASSERT_TRUE(plat::testing::InjectFaults(c.fault));
  }
  const auto events = RunEntryPoint("", 1);
  const auto boxes = Boxes(events);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Kelvast 1.0");
  EXPECT_EQ(boxes[0].text, "Unable to run program");
  EXPECT_LT(Find(events, "RedrawWindow|0x85"), Find(events, "MessageBoxA|"));
  EXPECT_EQ(Count(events, "RedrawWindow|"), 1);
  EXPECT_EQ(Find(events, "WaitForSingleObject"), -1);
  EXPECT_EQ(Count(events, "DeleteFileA|"), 0);
  EXPECT_TRUE(fs::exists(engineCopy_));
  EXPECT_FALSE(fs::exists(log_));
}

INSTANTIATE_TEST_SUITE_P(MainFlow, MainFlowStartFailureTest,
                         ::testing::Values(StartFailureCase{"CopyIsNoProgram", true, nullptr},
                                           StartFailureCase{"StartRefused", false, "CreateProcessA=2"}),
                         [](const ::testing::TestParamInfo<StartFailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace bootstrap_test

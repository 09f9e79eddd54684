// The refresh of the engine copy: the freshness decision, every failure with
// its box, the replacement of the copy in one rename, and the clean-up of
// the temporary file that a failed run leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "bootstrap/bootstrap.h"
#include "engine/engine.h"
#include "platform/testing.h"
#include "support.h"

namespace bootstrap_test {
namespace {

const std::string kOldCopy = "an older engine copy";

// 2 seconds later and earlier than kSourceStamp (s2 is the low five bits).
constexpr std::uint32_t kTwoSecondsLater = kSourceStamp + 1;
constexpr std::uint32_t kTwoSecondsEarlier = kSourceStamp - 1;

class RefreshTest : public BootstrapTest {
 protected:
  void SetUp() override {
    BootstrapTest::SetUp();
    InstallShippedMessages();
    program_ = SampleProgramBytes();
    WriteFile(source(), Deflate(program_));
    SetStamp(source(), kSourceStamp);
    plat::testing::ClearFaults();
    plat::testing::ClearEvents();
  }
  fs::path source() const { return own_ / "INSTALL.EX2"; }
  std::string SourceText() const { return ownText_ + "INSTALL.EX2"; }
  void PlaceCopy(std::uint32_t stamp) const {
    WriteFile(engineCopy_, kOldCopy);
    SetStamp(engineCopy_, stamp);
  }
  // The names in the Windows folder.
  std::set<std::string> WindowsFolderEntries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(windows_)) names.insert(entry.path().filename().string());
    return names;
  }
  std::string program_;
};

// ---------------------------------------------------------------- decisions

struct FreshCase {
  const char* name;
  std::optional<std::uint32_t> copyStamp;  // nullopt: no copy
  bool expands;
};
void PrintTo(const FreshCase& c, std::ostream* os) { *os << c.name; }

class RefreshDecisionTest : public RefreshTest, public ::testing::WithParamInterface<FreshCase> {};

TEST_P(RefreshDecisionTest, ExpandsOnlyAMissingOrOlderCopy) {
  const FreshCase& c = GetParam();
  if (c.copyStamp) {
    PlaceCopy(*c.copyStamp);
  }
  ASSERT_TRUE(RefreshEngine());
  EXPECT_TRUE(Boxes(plat::testing::Events()).empty());
  EXPECT_STREQ(test_hooks::PendingEngineCopy(), "");
  if (c.expands) {
    EXPECT_EQ(ReadFile(engineCopy_), program_);
    EXPECT_EQ(GetStamp(engineCopy_), kSourceStamp);
  } else {
    EXPECT_EQ(ReadFile(engineCopy_), kOldCopy);
    EXPECT_EQ(GetStamp(engineCopy_), *c.copyStamp);
  }
  // A finished copy survives the clean-up.
  DeleteEngineCopy();
  EXPECT_TRUE(fs::exists(engineCopy_));
}

INSTANTIATE_TEST_SUITE_P(
    Refresh, RefreshDecisionTest,
    ::testing::Values(FreshCase{"NoCopy", std::nullopt, true}, FreshCase{"EqualStamp", kSourceStamp, false},
                      FreshCase{"TwoSecondsNewer", kTwoSecondsLater, false},
                      FreshCase{"TwoSecondsOlder", kTwoSecondsEarlier, true},
                      FreshCase{"YearsOlder", (std::uint32_t{1} << 25) | (1 << 21) | (1 << 16), true},
                      FreshCase{"NextMidnightIsNewer", (std::uint32_t{21} << 25) | (6 << 21) | (16 << 16), false}),
    [](const ::testing::TestParamInfo<FreshCase>& info) { return info.param.name; });

TEST_F(RefreshTest, SecondRunFindsTheStampedCopyUpToDate) {
  ASSERT_TRUE(RefreshEngine());
  ASSERT_EQ(ReadFile(engineCopy_), program_);
  // Change the copy behind the bootstrap's back, keeping its stamp: a second
  // run must leave it alone.
  WriteFile(engineCopy_, "changed");
  SetStamp(engineCopy_, kSourceStamp);
  plat::testing::ClearEvents();
  ASSERT_TRUE(RefreshEngine());
  EXPECT_EQ(ReadFile(engineCopy_), "changed");
  EXPECT_TRUE(Boxes(plat::testing::Events()).empty());
}

// Something at the copy's name that is neither a file nor a folder cannot be
// an engine: it is not opened (a pipe would hold the refresh for ever), and
// the new copy takes its place as it takes a missing copy's. A pipe that a
// link leads to stays where it is.
TEST_F(RefreshTest, CopyThatIsNeitherFileNorFolderIsReplacedLikeAMissingOne) {
  ::alarm(60);  // a wait on the pipe ends the test program: the test fails
  const fs::path elsewhere = temp_ / "elsewhere.pipe";
  ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0644), 0);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> place;
  } cases[] = {
      {"pipe", [](const fs::path& copy) { ASSERT_EQ(::mkfifo(copy.c_str(), 0644), 0); }},
      {"link to a pipe", [&](const fs::path& copy) { fs::create_symlink(elsewhere, copy); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(engineCopy_);
    plat::testing::ClearEvents();
    c.place(engineCopy_);
    ASSERT_TRUE(RefreshEngine());
    EXPECT_TRUE(Boxes(plat::testing::Events()).empty());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(engineCopy_)));
    EXPECT_EQ(ReadFile(engineCopy_), program_);
    EXPECT_EQ(GetStamp(engineCopy_), kSourceStamp);
    EXPECT_EQ(WindowsFolderEntries(), std::set<std::string>{"Quorvant.exe"});
    EXPECT_TRUE(fs::is_fifo(elsewhere));
  }
  ::alarm(0);
}

// ---------------------------------------------------------------- leftovers of killed refreshes

// A refresh removes the temporary files that refreshes killed in their middle
// left beside the copy once they are stale, and nothing else: not a name of
// another form or letter case, not a folder, link, pipe or read-only file,
// and not a temporary file that has changed lately.
TEST_F(RefreshTest, RemovesOnlyItsOwnStaleTemporaries) {
  // A refresh that fails in the middle of its writing and is never cleaned
  // up, as when install is killed there, leaves its file.
  ASSERT_TRUE(plat::testing::InjectFaults("_lwrite@2=112"));
  ASSERT_FALSE(RefreshEngine());
  plat::testing::ClearFaults();
  const std::string pending = test_hooks::PendingEngineCopy();
  ASSERT_TRUE(IsTemporaryCopyName(pending)) << pending;
  const std::string leftover = pending.substr(pending.find_last_of('\\') + 1);
  ASSERT_TRUE(fs::exists(windows_ / leftover));

  const fs::path elsewhere = temp_ / "elsewhere.bin";
  WriteFile(elsewhere, "not ours");
  WriteFile(windows_ / "Quo0A1B.TMP", "a partial engine");
  const std::set<std::string> others = {"QUO0A1C.TMP", "Quo12345.TMP", "QuoGHIJ.TMP", "Quoa1b2.TMP", "Other.TMP",
                                        "Quo0A1E.TMP", "Quo0A1F.TMP",  "Quo0A20.TMP", "Quo0A21.TMP", "Quo0A22.TXT"};
  for (const char* name : {"QUO0A1C.TMP", "Quo12345.TMP", "QuoGHIJ.TMP", "Quoa1b2.TMP", "Other.TMP", "Quo0A22.TXT"}) {
    WriteFile(windows_ / name, "someone else's");
  }
  fs::create_directory(windows_ / "Quo0A1E.TMP");
  fs::create_symlink(elsewhere, windows_ / "Quo0A1F.TMP");
  WriteFile(windows_ / "Quo0A20.TMP", "read-only");
  fs::permissions(windows_ / "Quo0A20.TMP", fs::perms::owner_read);
  ASSERT_EQ(::mkfifo((windows_ / "Quo0A21.TMP").c_str(), 0644), 0);

  // Not stale yet under the program's own time: everything stays.
  plat::testing::ClearEvents();
  ASSERT_TRUE(RefreshEngine());
  std::set<std::string> expected = others;
  expected.insert({"Quorvant.exe", leftover, "Quo0A1B.TMP"});
  EXPECT_EQ(WindowsFolderEntries(), expected);

  // Stale at once: the two temporary files of the refresh's own form go. The
  // file system's clock may tell apart only changes some milliseconds apart.
  test_hooks::SetStaleAfter(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SetStamp(engineCopy_, kTwoSecondsEarlier);
  ASSERT_TRUE(RefreshEngine());
  EXPECT_TRUE(Boxes(plat::testing::Events()).empty());
  expected = others;
  expected.insert("Quorvant.exe");
  EXPECT_EQ(WindowsFolderEntries(), expected);
  EXPECT_EQ(ReadFile(engineCopy_), program_);
  EXPECT_EQ(ReadFile(elsewhere), "not ours");
  EXPECT_EQ(ReadFile(windows_ / "Quo0A20.TMP"), "read-only");
  EXPECT_TRUE(fs::is_fifo(windows_ / "Quo0A21.TMP"));
  EXPECT_TRUE(fs::is_symlink(windows_ / "Quo0A1F.TMP"));
}

// ---------------------------------------------------------------- failures

enum class Arg { Source, Copy, None };
enum class After { Missing, OldCopy, UpToDateCopy, Folder };  // the copy after the failure

class RefreshFailureTest;

struct FailCase {
  const char* name;
  std::function<void(RefreshFailureTest&)> arrange;
  const char* key;
  std::string text;  // shipped text; "%s" replaced by the path
  Arg arg;
  After after;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class RefreshFailureTest : public RefreshTest, public ::testing::WithParamInterface<FailCase> {
 public:
  // Accessors for the arrangements.
  void Copy(std::uint32_t stamp) { PlaceCopy(stamp); }
  fs::path Source() const { return source(); }
  fs::path EngineCopy() const { return engineCopy_; }
};

DataEngine* NoMemory() { throw std::bad_alloc(); }

// An engine whose run fails with the library exception E.
template <typename E>
class FailingEngine : public DataEngine {
 public:
  void Run(EngineInput&, EngineOutput&) override { throw E(); }
};
// A failure of the library that is none of the families the refresh names.
class XstrangeFailure : public xmsg {
 public:
  XstrangeFailure() : xmsg("something the library never threw before") {}
};
DataEngine* StrangeFailure() { return new FailingEngine<XstrangeFailure>; }
DataEngine* ShortWrite() { return new FailingEngine<DataEngine::XshortWrite>; }

TEST_P(RefreshFailureTest, ShowsOneBoxAndCleansUpOnlyWhatItBeganToWrite) {
  const FailCase& c = GetParam();
  c.arrange(*this);
  EXPECT_FALSE(RefreshEngine());
  plat::testing::ClearFaults();

  const auto boxes = Boxes(plat::testing::Events());
  ASSERT_EQ(boxes.size(), 1u);
  std::string expected = c.text;
  if (c.arg != Arg::None) {
    expected.replace(expected.find("%s"), 2, c.arg == Arg::Source ? SourceText() : kCopyPath);
  }
  EXPECT_EQ(boxes[0].caption, "Kelvast 1.0");
  EXPECT_EQ(boxes[0].text, expected);

  // The copy is never written by a refresh that fails: an older one keeps
  // its bytes and its stamp, before and after the clean-up.
  const auto checkCopy = [&] {
    switch (c.after) {
      case After::Missing:
        EXPECT_FALSE(fs::exists(engineCopy_));
        break;
      case After::OldCopy:
        EXPECT_EQ(ReadFile(engineCopy_), kOldCopy);
        EXPECT_EQ(GetStamp(engineCopy_), kTwoSecondsEarlier);
        break;
      case After::UpToDateCopy:
        EXPECT_EQ(ReadFile(engineCopy_), kOldCopy);
        EXPECT_EQ(GetStamp(engineCopy_), kTwoSecondsLater);
        break;
      case After::Folder:
        EXPECT_TRUE(fs::is_directory(engineCopy_));
        break;
    }
  };
  checkCopy();
  DeleteEngineCopy();
  checkCopy();
  EXPECT_STREQ(test_hooks::PendingEngineCopy(), "");
  // The clean-up leaves nothing of this run in the Windows folder.
  EXPECT_EQ(WindowsFolderEntries(),
            c.after == After::Missing ? std::set<std::string>{} : std::set<std::string>{"Quorvant.exe"});
}

const char* const kReadErr = "Unable to read file: %s";
const char* const kWriteErr = "Unable to write to file: %s";
const char* const kBadData = "Bad crc in file: %s";

// Arms one fault, counting calls from now on.
void Fault(const char* spec) {
  plat::testing::ClearFaults();
  ASSERT_TRUE(plat::testing::InjectFaults(spec)) << spec;
}

INSTANTIATE_TEST_SUITE_P(
    Refresh, RefreshFailureTest,
    ::testing::Values(
        // The compressed engine file cannot be opened or its stamp read.
        FailCase{"SourceMissing", [](RefreshFailureTest& t) { fs::remove(t.Source()); }, "ReadErr", kReadErr,
                 Arg::Source, After::Missing},
        FailCase{"SourceMissingEvenWithAnUpToDateCopy",
                 [](RefreshFailureTest& t) {
                   fs::remove(t.Source());
                   t.Copy(kTwoSecondsLater);
                 },
                 "ReadErr", kReadErr, Arg::Source, After::UpToDateCopy},
        FailCase{"SourceStampUnreadable", [](RefreshFailureTest&) { Fault("GetFileTime@1=5"); }, "ReadErr", kReadErr,
                 Arg::Source, After::Missing},
        FailCase{"SourceOlderThan1980",
                 [](RefreshFailureTest& t) {
                   // 1 January 1975, 12:00 UTC: no DOS stamp exists for it.
                   SetRawFileTime(t.Source(), (11644473600ULL + 157809600ULL) * 10000000ULL);
                 },
                 "ReadErr", kReadErr, Arg::Source, After::Missing},
        // The existing copy cannot be opened or its stamp read.
        FailCase{"CopyIsAFolder", [](RefreshFailureTest& t) { fs::create_directory(t.EngineCopy()); }, "ReadErr",
                 kReadErr, Arg::Copy, After::Folder},
        FailCase{"CopyCannotBeOpened",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("CreateFileA@2=5");
                 },
                 "ReadErr", kReadErr, Arg::Copy, After::OldCopy},
        FailCase{"CopyStampUnreadable",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("GetFileTime@2=5");
                 },
                 "ReadErr", kReadErr, Arg::Copy, After::OldCopy},
        // The expansion: input side, output side, damaged data, memory.
        FailCase{"ExpansionCannotOpenTheSource",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("_lopen=5");
                 },
                 "ReadErr", kReadErr, Arg::Source, After::OldCopy},
        FailCase{"ExpansionCannotReadTheSource",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("_lread=30");
                 },
                 "ReadErr", kReadErr, Arg::Source, After::OldCopy},
        FailCase{"ExpansionCannotWriteTheCopy", [](RefreshFailureTest&) { Fault("_lwrite=112"); }, "WriteErr",
                 kWriteErr, Arg::Copy, After::Missing},
        FailCase{"ExpansionWritesOnlyPartOfABlock", [](RefreshFailureTest&) { Fault("_lwrite@2=short:100"); },
                 "WriteErr", kWriteErr, Arg::Copy, After::Missing},
        FailCase{"ExpansionCannotCreateTheCopy",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("_lcreat=5");
                 },
                 "WriteErr", kWriteErr, Arg::Copy, After::OldCopy},
        FailCase{"SourceIsNotAZlibStream", [](RefreshFailureTest& t) { WriteFile(t.Source(), "plain text, not zlib"); },
                 "BadData", kBadData, Arg::Source, After::Missing},
        FailCase{"SourceDataDamaged",
                 [](RefreshFailureTest& t) {
                   const fs::path source = t.Source();
                   std::string bytes = ReadFile(source);
                   bytes[bytes.size() - 2] ^= 0x55;  // the check value at the end
                   WriteFile(source, bytes);
                   t.Copy(kTwoSecondsEarlier);
                   SetStamp(source, kSourceStamp);
                 },
                 "BadData", kBadData, Arg::Source, After::OldCopy},
        FailCase{"SourceCutShort",
                 [](RefreshFailureTest& t) {
                   const fs::path source = t.Source();
                   WriteFile(source, ReadFile(source).substr(0, 40));
                   SetStamp(source, kSourceStamp);
                 },
                 "BadData", kBadData, Arg::Source, After::Missing},
        FailCase{"NoMemoryForTheEngine",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   test_hooks::SetEngineMaker(&NoMemory);
                 },
                 "MemErr", "Not enough free memory", Arg::None, After::OldCopy},
        // zlib cannot have its working memory at the stream's start, or its
        // window once inflating has begun: no memory, not damaged data.
        FailCase{"NoMemoryForZlibsStart",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("LocalAlloc@1=8");
                 },
                 "MemErr", "Not enough free memory", Arg::None, After::OldCopy},
        FailCase{"NoMemoryForZlibsWindow", [](RefreshFailureTest&) { Fault("LocalAlloc@2=throw"); }, "MemErr",
                 "Not enough free memory", Arg::None, After::Missing},
        // Any other failure of the engine library ends in a box, never the program.
        FailCase{"AnyOtherLibraryFailure",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   test_hooks::SetEngineMaker(&StrangeFailure);
                 },
                 "BadData", kBadData, Arg::Source, After::OldCopy},
        FailCase{"EngineOutputTookFewerBytes", [](RefreshFailureTest&) { test_hooks::SetEngineMaker(&ShortWrite); },
                 "WriteErr", kWriteErr, Arg::Copy, After::Missing},
        // After the expansion: the copy cannot be opened to stamp it, or stamped.
        FailCase{"CopyCannotBeOpenedForStamping", [](RefreshFailureTest&) { Fault("CreateFileA@2=32"); }, "WriteErr",
                 kWriteErr, Arg::Copy, After::Missing},
        FailCase{"CopyCannotBeStamped", [](RefreshFailureTest&) { Fault("SetFileTime=5"); }, "WriteErr", kWriteErr,
                 Arg::Copy, After::Missing},
        // Every step of the replacement, with a good older copy in place.
        FailCase{"NoTemporaryFileBesideTheCopy",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("GetTempFileNameA=5");
                 },
                 "WriteErr", kWriteErr, Arg::Copy, After::OldCopy},
        FailCase{"ExpansionCannotWriteBesideAnOlderCopy",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("_lwrite@2=112");
                 },
                 "WriteErr", kWriteErr, Arg::Copy, After::OldCopy},
        FailCase{"WrittenFileCannotBeClosed",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("_lclose@1=112");  // the written file is closed first
                 },
                 "WriteErr", kWriteErr, Arg::Copy, After::OldCopy},
        FailCase{"WrittenFileCannotBeClosedWithoutAnOlderCopy", [](RefreshFailureTest&) { Fault("_lclose@1=112"); },
                 "WriteErr", kWriteErr, Arg::Copy, After::Missing},
        FailCase{"StampedFileCannotBeFlushed",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("FlushFileBuffers=112");
                 },
                 "WriteErr", kWriteErr, Arg::Copy, After::OldCopy},
        FailCase{"StampedFileCannotBeClosed",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("CloseHandle@3=112");  // source, older copy, then the new file
                 },
                 "WriteErr", kWriteErr, Arg::Copy, After::OldCopy},
        FailCase{"NewFileCannotTakeTheCopysName",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("MoveFileExA=5");
                 },
                 "WriteErr", kWriteErr, Arg::Copy, After::OldCopy},
        FailCase{"StampedFileCannotBeOpenedBesideAnOlderCopy",
                 [](RefreshFailureTest& t) {
                   t.Copy(kTwoSecondsEarlier);
                   Fault("CreateFileA@3=32");  // source, older copy, then the new file
                 },
                 "WriteErr", kWriteErr, Arg::Copy, After::OldCopy}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return info.param.name; });

TEST_F(RefreshTest, ReadOnlyOlderCopyGivesWriteErrAndStays) {
  // Whoever runs the test, the superuser included: the layer refuses to
  // replace a file without write permission.
  PlaceCopy(kTwoSecondsEarlier);
  fs::permissions(engineCopy_, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_FALSE(RefreshEngine());
  const auto boxes = Boxes(plat::testing::Events());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, std::string("Unable to write to file: ") + kCopyPath);
  DeleteEngineCopy();
  EXPECT_EQ(ReadFile(engineCopy_), kOldCopy);
  EXPECT_EQ(GetStamp(engineCopy_), kTwoSecondsEarlier);
  EXPECT_EQ(WindowsFolderEntries(), std::set<std::string>{"Quorvant.exe"});
}

TEST_F(RefreshTest, FailedRunLeavesNothingThatALaterRunTakesAsUpToDate) {
  // A write failure after the first block: the partial bytes are in a
  // temporary file of their own, which the clean-up removes; the next run
  // expands afresh.
  Fault("_lwrite@2=112");
  EXPECT_FALSE(RefreshEngine());
  const std::string pending = test_hooks::PendingEngineCopy();
  EXPECT_TRUE(IsTemporaryCopyName(pending)) << pending;
  EXPECT_FALSE(fs::exists(engineCopy_));
  DeleteEngineCopy();
  EXPECT_TRUE(WindowsFolderEntries().empty());
  EXPECT_STREQ(test_hooks::PendingEngineCopy(), "");
  EXPECT_EQ(Count(plat::testing::Events(), "DeleteFileA|" + pending), 1);
  plat::testing::ClearFaults();
  plat::testing::ClearEvents();
  ASSERT_TRUE(RefreshEngine());
  EXPECT_EQ(ReadFile(engineCopy_), program_);
  EXPECT_EQ(GetStamp(engineCopy_), kSourceStamp);
  EXPECT_TRUE(Boxes(plat::testing::Events()).empty());
  EXPECT_EQ(WindowsFolderEntries(), std::set<std::string>{"Quorvant.exe"});
}

TEST_F(RefreshTest, NewCopyTakesTheCopysNameInOneRename) {
  PlaceCopy(kTwoSecondsEarlier);
  ASSERT_TRUE(RefreshEngine());
  EXPECT_EQ(ReadFile(engineCopy_), program_);
  EXPECT_EQ(GetStamp(engineCopy_), kSourceStamp);
  EXPECT_EQ(WindowsFolderEntries(), std::set<std::string>{"Quorvant.exe"});
  const auto events = plat::testing::Events();
  const long move = Find(events, "MoveFileExA|");
  ASSERT_GE(move, 0);
  const auto fields = plat::testing::SplitEvent(events[move]);
  ASSERT_EQ(fields.size(), 3u) << events[move];
  EXPECT_TRUE(IsTemporaryCopyName(fields[1])) << events[move];
  EXPECT_EQ(fields[2], kCopyPath);
  EXPECT_EQ(Count(events, "DeleteFileA|"), 0);
}

TEST_F(RefreshTest, LinkAtTheCopysNameIsReplacedNotWrittenThrough) {
  // A link in place of the copy, leading to an older file elsewhere: the
  // refresh puts a real copy in the link's place and leaves the file that
  // the link led to as it was.
  const fs::path elsewhere = temp_ / "elsewhere.exe";
  WriteFile(elsewhere, kOldCopy);
  SetStamp(elsewhere, kTwoSecondsEarlier);
  fs::create_symlink(elsewhere, engineCopy_);
  ASSERT_TRUE(RefreshEngine());
  EXPECT_FALSE(fs::is_symlink(engineCopy_));
  EXPECT_EQ(ReadFile(engineCopy_), program_);
  EXPECT_EQ(GetStamp(engineCopy_), kSourceStamp);
  EXPECT_EQ(ReadFile(elsewhere), kOldCopy);
  EXPECT_EQ(GetStamp(elsewhere), kTwoSecondsEarlier);
}

// ---------------------------------------------------------------- pieces

TEST(DosStampKeyTest, OrdersStampsByTime) {
  const struct {
    std::uint32_t stamp;
    std::uint32_t key;
  } cases[] = {
      {0x26CF63CA, 648304210},                             // 15 June 1999, 12:30:20
      {0x26CF63CB, 648304211},                             // two seconds later
      {0x26D00000, 648345600},                             // 16 June 1999, 00:00:00
      {0x00000000, 0},         {0xFFFFFFFF, 4257821011u},  // the largest any bit pattern gives
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DosStampKey(c.stamp), c.key) << std::hex << c.stamp;
  }
  EXPECT_LT(DosStampKey(0x26CF63CA), DosStampKey(0x26CF63CB));
  EXPECT_LT(DosStampKey(0x26CFBF7D), DosStampKey(0x26D00000));  // 23:59:58 before midnight
}

TEST(FormEngineCopyPathTest, AddsOneSeparatorOnly) {
  const struct {
    const char* folder;
    const char* path;
  } cases[] = {
      {"C:\\WINDOWS", "C:\\WINDOWS\\Quorvant.exe"},
      {"C:\\", "C:\\Quorvant.exe"},
      {"D:\\WIN95\\", "D:\\WIN95\\Quorvant.exe"},
      {"", "\\Quorvant.exe"},
  };
  for (const auto& c : cases) {
    char path[plat::MAX_PATH];
    FormEngineCopyPath(c.folder, path);
    EXPECT_STREQ(path, c.path) << c.folder;
  }
}

}  // namespace
}  // namespace bootstrap_test

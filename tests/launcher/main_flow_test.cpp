/*
 * Runs the launcher end to end against crafted launcher files and injected platform faults, and
 * judges it by the recorded platform calls. A table of failure rows feeds one parameterised test.
 * Each row's setup writes a broken file or arms a fault, then the event log is cleared and
 * RunLauncher runs. The test then demands exactly one error box with the system text for the row's
 * code, the matching exit status, the window closed after the box, and an empty TMP. The remaining
 * tests pin the exact call order of a good run, the ordering when a record breaks mid-extraction,
 * a run without a window, and a repeated close.
 */
#include <functional>
#include <ostream>
#include <string>

#include "fixture.h"

namespace launcher_test {
namespace {

namespace fs = std::filesystem;
namespace kl = kelvast::launcher;

// Carries the fixture's paths into the setup and check lambdas, which run outside the fixture;
// Launcher writes the four-byte stub "STUB" and lets WriteLauncherFile append the trailer.
struct Ctx {
  fs::path dir, tmp, exe, work;
  void Launcher(const std::string& stream) const { WriteLauncherFile(exe, "STUB", stream); }
};

// One row of the failure table. commandStarted decides whether CreateProcessA must appear and
// whether the window-order check applies. keepsTmp skips the empty-TMP check. check, when set,
// adds row-specific assertions after the common ones.
struct FailureCase {
  const char* label;
  std::function<void(const Ctx&)> setup;
  plat::DWORD code;
  bool commandStarted = false;  // the failure comes from or after the command
  bool keepsTmp = false;        // something of another owner stays in TMP
  std::function<void(const Ctx&)> check = nullptr;
  // Lets gtest print a row by its label instead of its raw bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }
};

// A name of exactly `length` bytes, used to hit name and path limits at a known size.
std::string Name(std::size_t length) { return std::string(length, 'n'); }

std::vector<FailureCase> FailureCases() {
  // A well-formed payload with one small file; rows that must fail elsewhere reuse it, so the
  // payload itself is never the cause.
  const std::string ok = Records("/bin/true", {{"a.txt", "alpha"}});
  std::vector<FailureCase> cases = {
      {"MissingExecutable", [](const Ctx& c) { plat::testing::SetModuleFileName((c.dir / "missing.exe").string()); },
       plat::ERROR_FILE_NOT_FOUND},
      {"FileShorterThanTrailer", [](const Ctx& c) { WriteFile(c.exe, "ab"); }, plat::ERROR_HANDLE_EOF},
      {"StubBeyondTrailer", [ok](const Ctx& c) { WriteFile(c.exe, "STUB" + Deflate(ok) + Le32(1000)); },
       plat::ERROR_HANDLE_EOF},
      {"NoCompressedBytes", [](const Ctx& c) { WriteFile(c.exe, "STUB" + Le32(4)); }, plat::ERROR_HANDLE_EOF, false,
       false, [](const Ctx&) { EXPECT_TRUE(ProgressValues().empty()); }},
      {"StreamCutShort",
       [](const Ctx& c) {
         // The content is pseudo-random, so its compressed form stays long, and cutting the stream
         // at 150000 bytes leaves zlib unfinished. The reader runs out of file, which gives
         // end-of-file rather than corruption.
         const std::string stream = Deflate(Records("/bin/true", {{"a.bin", Bytes(300000)}}));
         c.Launcher(stream.substr(0, 150000));
       },
       plat::ERROR_HANDLE_EOF},
      {"StreamEndsBeforeTheRecords",
       [](const Ctx& c) {
         // The file record announces 100 bytes, but the complete zlib stream holds only ten after
         // the name. The stream thus ends cleanly inside the records, which is corruption, unlike
         // the cut stream above.
         c.Launcher(
             Deflate(HeaderRecord("/bin/true") + Magic() + Le32(100) + "a.txt" + std::string(1, '\0') + "only ten b"));
       },
       plat::ERROR_FILE_CORRUPT},
      {"InvalidZlibHeader", [](const Ctx& c) { c.Launcher("\x12\x34 not a zlib stream"); }, plat::ERROR_FILE_CORRUPT},
      {"DamagedDeflateData",
       [ok](const Ctx& c) {
         std::string stream = Deflate(ok);
         // Index 2 is the first byte after the two-byte zlib header, so it carries the first
         // block's header bits.
         stream[2] = '\xFF';  // block type 3 does not exist
         c.Launcher(stream);
       },
       plat::ERROR_FILE_CORRUPT},
      {"PresetDictionary", [ok](const Ctx& c) { c.Launcher(DeflateWithDictionary(ok, "dictionary")); },
       plat::ERROR_FILE_CORRUPT},
      {"HeaderWithoutMagic",
       [](const Ctx& c) { c.Launcher(Deflate(Le32(0x12345678) + "x" + std::string(1, '\0') + EndRecord())); },
       plat::ERROR_FILE_CORRUPT},
      {"FileRecordWithoutMagicAfterAFile",
       [](const Ctx& c) {
         // After a valid header and one file record, the next record starts with 7 where the magic
         // belongs; the check proves the file already written is removed on the way out.
         c.Launcher(Deflate(HeaderRecord("/bin/true") + FileRecord("first.txt", "1") + Le32(7) + Le32(0)));
       },
       plat::ERROR_FILE_CORRUPT, false, false,
       [](const Ctx& c) {
         // The file before the bad record was written, then removed.
         EXPECT_EQ(EventsOf("DeleteFileA"),
                   std::vector<std::string>{"DeleteFileA|" + c.tmp.string() + "\\Kelvast.tmp\\first.txt"});
       }},
      {"BaseWritableByOthersWithoutStickyBit",
       [ok](const Ctx& c) {
         // Makes TMP writable by everyone without the sticky bit; the launcher refuses this before
         // it creates the work folder, as the check confirms.
         fs::permissions(c.tmp, fs::perms::all);
         c.Launcher(Deflate(ok));
       },
       plat::ERROR_ACCESS_DENIED, false, false, [](const Ctx&) { EXPECT_TRUE(EventsOf("CreateDirectoryA").empty()); }},
      {"CloseFailsWithTheLastBytes",
       [ok](const Ctx& c) {
         c.Launcher(Deflate(ok));
         // The fault spec names a platform call and the error it returns. Here only the final
         // close reports the error, and that must still fail the run.
         ASSERT_TRUE(plat::testing::InjectFaults("fclose=112"));
       },
       plat::ERROR_DISK_FULL},
      {"DiskFull",
       [ok](const Ctx& c) {
         c.Launcher(Deflate(ok));
         // Here the write itself fails, giving the same disk-full code before any close.
         ASSERT_TRUE(plat::testing::InjectFaults("fwrite=112"));
       },
       plat::ERROR_DISK_FULL},
      {"ProgramMissing", [](const Ctx& c) { c.Launcher(Deflate(Records((c.dir / "nothing.exe").string(), {}))); },
       plat::ERROR_FILE_NOT_FOUND, true},
      {"FirstRemovalFails",
       [ok](const Ctx& c) {
         c.Launcher(Deflate(ok));
         // The removal comes after the command, so commandStarted is set; the check expects two
         // DeleteFileA events for the single file.
         ASSERT_TRUE(plat::testing::InjectFaults("DeleteFileInFolder@1=32"));
       },
       plat::ERROR_SHARING_VIOLATION, true, false, [](const Ctx&) { EXPECT_EQ(EventsOf("DeleteFileA").size(), 2u); }},
      // Payloads outside the data model.
      {"TemplateLongerThanItsBuffer",
       [](const Ctx& c) { c.Launcher(Deflate(Magic() + std::string(600, 't') + std::string(1, '\0'))); },
       plat::ERROR_FILE_CORRUPT},
      {"NameLongerThanItsBuffer",
       [](const Ctx& c) {
         // A 260-character name is longer than the launcher's name buffer, so reading it ends as
         // corruption.
         c.Launcher(Deflate(Records("/bin/true", {{Name(260), "x"}})));
       },
       plat::ERROR_FILE_CORRUPT},
      {"JoinedPathTooLong",
       [](const Ctx& c) {
         // 12 is the length of "\Kelvast.tmp", so folder is the work folder's length, and the
         // joined path is folder + 1 + (259 - folder) = 260 characters. With a 20-character TMP,
         // folder is 32 and the name 227, and the join is 32 + 1 + 227 = 260, one too many for a
         // 260-byte path with its NUL.
         const std::size_t folder = c.tmp.string().size() + 12;
         c.Launcher(Deflate(Records("/bin/true", {{Name(259 - folder), "x"}})));
       },
       plat::ERROR_FILE_CORRUPT},
      {"ExpandedCommandTooLong", [](const Ctx& c) { c.Launcher(Deflate(Records(std::string(500, 'x') + "%s", {}))); },
       plat::ERROR_FILE_CORRUPT},
      {"SizeOf2To31",
       [](const Ctx& c) {
         // The size field is exactly 2^31 with four content bytes after it; the row must end as
         // corruption.
         c.Launcher(
             Deflate(HeaderRecord("/bin/true") + Magic() + Le32(0x80000000u) + "big" + std::string(1, '\0') + "xxxx"));
       },
       plat::ERROR_FILE_CORRUPT},
      {"WrongAdler32",
       [ok](const Ctx& c) {
         std::string stream = Stored(ok);
         // Stored ends with the big-endian Adler-32, so flipping the low bit of the last byte
         // breaks only the check value while every block still inflates.
         stream.back() = static_cast<char>(stream.back() ^ 1);
         c.Launcher(stream);
       },
       plat::ERROR_FILE_CORRUPT},
      {"BytesBehindTheEndRecord", [ok](const Ctx& c) { c.Launcher(Deflate(ok + "extra")); }, plat::ERROR_FILE_CORRUPT},
      {"StreamThatNeverEnds", [ok](const Ctx& c) { c.Launcher(Stored(ok, 65535, false)); }, plat::ERROR_FILE_CORRUPT},
      {"BytesBetweenStreamAndTrailer", [ok](const Ctx& c) { c.Launcher(Deflate(ok) + "junk"); },
       plat::ERROR_FILE_CORRUPT},
  };
  // The own path does not fit in 260 bytes: refused, and the launcher file at
  // the path cut to 259 characters is never opened.
  cases.push_back({"OwnPathTooLong",
                   [ok](const Ctx& c) {
                     // 250 'p' characters plus ".exe" push the path past 259 characters. A working
                     // launcher sits at the path cut to 259, so the run would succeed if the
                     // launcher used the truncated path instead of refusing.
                     const std::string longPath = (c.dir / std::string(250, 'p')).string() + ".exe";
                     WriteLauncherFile(longPath.substr(0, 259), "STUB", Deflate(ok));
                     plat::testing::SetModuleFileName(longPath);
                   },
                   plat::ERROR_FILENAME_EXCED_RANGE, false, false,
                   [](const Ctx&) {
                     // The refusal comes before the work folder and before any payload read, so no
                     // folder is made and no progress is sent.
                     EXPECT_TRUE(EventsOf("CreateDirectoryA").empty());
                     EXPECT_TRUE(ProgressValues().empty());
                   }});
  cases.push_back({"OwnPathUnavailable",
                   [ok](const Ctx& c) {
                     c.Launcher(Deflate(ok));
                     // GetModuleFileNameA itself fails, with the code the row expects in the box.
                     ASSERT_TRUE(plat::testing::InjectFaults("GetModuleFileNameA=5"));
                   },
                   plat::ERROR_ACCESS_DENIED});
  // Hostile names: refused before anything is created for them.
  for (const char* name : {"", ".", "..", "a\\b", "a/b", "C:x", "..\\escape", "../escape"}) {
    // Every row here has the same label; the index appended at instantiation keeps the test names
    // distinct.
    cases.push_back({"HostileName",
                     [name](const Ctx& c) {
                       c.Launcher(Deflate(Records("/bin/true", {{name, "evil"}})));
                     },
                     plat::ERROR_FILE_CORRUPT, false, false,
                     [](const Ctx& c) {
                       // No DeleteFileA means no file was created for the name, and neither escape
                       // target exists beside the test folder or in TMP.
                       EXPECT_TRUE(EventsOf("DeleteFileA").empty());
                       EXPECT_FALSE(fs::exists(c.dir / "escape"));
                       EXPECT_FALSE(fs::exists(c.tmp / "escape"));
                     }});
  }
  // Templates the formatter must never see: refused before the work folder.
  for (const char* bad : {"%d", "%5s", "%-s", "%s%s%s%s", "tail%", "%x%s"}) {
    // Each template has a conversion other than one plain %s, more than one %s, or a trailing lone
    // %; the check shows the refusal precedes CreateDirectoryA.
    cases.push_back({"BadTemplate",
                     [bad](const Ctx& c) {
                       c.Launcher(Deflate(Records(bad, {{"a.txt", "a"}})));
                     },
                     plat::ERROR_FILE_CORRUPT, false, false,
                     [](const Ctx&) { EXPECT_TRUE(EventsOf("CreateDirectoryA").empty()); }});
  }
  return cases;
}

class FailureTest : public LauncherTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, OneBoxWithTheCodeThenCleanUp) {
  const FailureCase& c = GetParam();
  const Ctx ctx{dir_, tmp_, exe_, WorkFolder()};
  // setup runs before the log is cleared, so the test's own file writing and fault arming never
  // count as launcher events.
  c.setup(ctx);
  plat::testing::ClearEvents();
  // The code of the box where an exit status can carry it; 1 otherwise.
  EXPECT_EQ(kl::RunLauncher(nullptr), c.code <= 255 ? static_cast<int>(c.code) : 1);

  // Stops an unknown code whose empty text would let the box comparison pass on a blank message.
  ASSERT_FALSE(SystemText(c.code).empty());
  EXPECT_EQ(MessageBoxes(), std::vector<std::string>{"MessageBoxA|Kelvast|" + SystemText(c.code) + "|16"});
  // CreateProcessA appears exactly when the row says the command started.
  EXPECT_EQ(EventsOf("CreateProcessA").empty(), !c.commandStarted);
  const auto events = plat::testing::Events();
  // The position of the single box in the full log, used for the ordering check below.
  const long box = IndexOf(events, MessageBoxes().at(0));
  if (!c.commandStarted) {
    // The window was still open while the box was shown, and went last.
    EXPECT_GT(IndexOf(events, "DestroyWindow|102"), box);
    EXPECT_EQ(EventsOf("DestroyWindow").size(), 1u);
  }
  if (!c.keepsTmp) {
    // The streamed message is built only when the assertion fails, so the iterator is dereferenced
    // only when TMP holds something.
    EXPECT_TRUE(fs::is_empty(tmp_)) << "left in TMP: " << fs::directory_iterator(tmp_)->path();
  }
  // The progress window handle must be cleared after every failure.
  EXPECT_EQ(kl::ProgressWindow(), nullptr);
  if (c.check) {
    c.check(ctx);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           // gtest needs distinct names, so the row index is appended; the first
                           // hostile-name row becomes HostileName27.
                           return info.param.label + std::to_string(info.index);
                         });

using MainFlowTest = LauncherTest;

// Pins the whole good run. The window opens with the clip, and the bar goes straight to 100
// because the small stream is read in one refill. The wait cursor covers extraction, and the
// window is destroyed before CreateProcessA. Removal runs under the wait cursor after the command
// returns.
TEST_F(MainFlowTest, SuccessfulRunInOrder) {
  UseLauncherFile(Deflate(Records("/bin/true", {{"a.txt", "alpha"}})));
  // WinMain ends with the command's exit status, 0 for /bin/true.
  EXPECT_EQ(kl::WinMain(nullptr, nullptr, nullptr, 1), 0);
  const std::string work = WorkFolderText();
  EXPECT_EQ(plat::testing::Events(),
            (std::vector<std::string>{
                "InitCommonControls", "CreateDialogParamA|102", "ShowWindow|102|1", "SendMessageA|1001|ACM_OPENA|0|104",
                "SendMessageA|1001|ACM_PLAY|-1|0xFFFF0000", "UpdateWindow|102", "SetCursor|IDC_WAIT",
                "SendMessageA|1002|PBM_SETPOS|100|0", "CreateDirectoryA|" + work, "SetCursor|IDC_ARROW",
                "DestroyWindow|102", "CreateProcessA|/bin/true", "WaitForSingleObject", "SetCursor|IDC_WAIT",
                "DeleteFileA|" + work + "\\a.txt", "RemoveDirectoryA|" + work, "SetCursor|IDC_ARROW"}));
  EXPECT_FALSE(fs::exists(WorkFolder()));
  // The payload reader must be closed once the run is over.
  EXPECT_FALSE(kl::GetReaderState().open);
}

TEST_F(MainFlowTest, DamagedRecordDuringExtractionBoxWhileWindowOpenThenRemovalThenClose) {
  // Two good file records, then 0xBAD where the next record's magic belongs.
  UseLauncherFile(Deflate(HeaderRecord("/bin/true") + FileRecord("one.txt", "1") + FileRecord("two.txt", "2") +
                          Le32(0xBAD) + Le32(0)));
  kl::RunLauncher(nullptr);
  const auto events = plat::testing::Events();
  const std::string work = WorkFolderText();
  // 1392 is the same code ReadPayloadString raises for an overlong string in the reader tests.
  const long box = IndexOf(events, "MessageBoxA|Kelvast|" + SystemText(1392) + "|16");
  ASSERT_NE(box, -1);
  // The arrow cursor is restored just before the box, so the box is never shown under the wait
  // cursor.
  EXPECT_EQ(events.at(static_cast<std::size_t>(box - 1)), "SetCursor|IDC_ARROW");
  const long first = IndexOf(events, "DeleteFileA|" + work + "\\one.txt");
  const long second = IndexOf(events, "DeleteFileA|" + work + "\\two.txt");
  const long folder = IndexOf(events, "RemoveDirectoryA|" + work);
  const long closed = IndexOf(events, "DestroyWindow|102");
  // Both files and then the folder are removed only after the box, and the window closes last,
  // after the removals.
  EXPECT_GT(first, box);
  EXPECT_GT(second, box);
  EXPECT_GT(folder, std::max(first, second));
  EXPECT_GT(closed, folder);
  EXPECT_EQ(events.back(), "DestroyWindow|102");
  EXPECT_FALSE(fs::exists(WorkFolder()));
}

// CreateDialogParamA fails, so no window exists. The run must still finish silently: no box, no
// progress, no close, yet the command writes its marker and the work folder is removed.
TEST_F(MainFlowTest, WithoutAWindowTheRunStillCompletes) {
  const fs::path marker = dir_ / "ran";
  UseLauncherFile(Deflate(Records("/bin/sh -c \"echo ran > " + marker.string() + "\"", {{"a", "a"}})));
  ASSERT_TRUE(plat::testing::InjectFaults("CreateDialogParamA=8"));
  kl::RunLauncher(nullptr);
  EXPECT_TRUE(MessageBoxes().empty());
  EXPECT_TRUE(EventsOf("ShowWindow").empty());
  EXPECT_TRUE(EventsOf("DestroyWindow").empty());
  EXPECT_TRUE(ProgressValues().empty());
  EXPECT_EQ(ReadFile(marker), "ran\n");
  EXPECT_FALSE(fs::exists(WorkFolder()));
}

// A second close must add no DestroyWindow. The dialog procedure answers TRUE to WM_INITDIALOG and
// FALSE to another message.
TEST_F(MainFlowTest, ClosingTwiceDoesNothingTheSecondTime) {
  kl::OpenProgressWindow(nullptr);
  ASSERT_NE(kl::ProgressWindow(), nullptr);
  kl::CloseProgressWindow();
  kl::CloseProgressWindow();
  EXPECT_EQ(EventsOf("DestroyWindow"), std::vector<std::string>{"DestroyWindow|102"});
  EXPECT_EQ(kl::ProgressDialogProc(nullptr, plat::WM_INITDIALOG, 0, 0), plat::TRUE);
  EXPECT_EQ(kl::ProgressDialogProc(nullptr, 0x0010, 0, 0), plat::FALSE);
}

}  // namespace
}  // namespace launcher_test

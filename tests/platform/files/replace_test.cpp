// Temporary file names, renaming with replacement, and flushing a file to the
// disk: the pieces of replacing a file in one step.
#include <cstring>
#include <set>
#include <string>

#include "core_fixture.h"

namespace platform_test {
namespace {

using namespace plat;

// Forty calls each make a new empty file. The folder is given alternately with and without a
// trailing backslash, and both forms must give a name with a single separator.
TEST_F(CoreTest, TempFileNamesAreNewEmptyFilesMadeExclusively) {
  fs::create_directories(Root() / "Dir");
  std::set<std::string> names;
  for (int i = 0; i < 40; ++i) {
    char name[MAX_PATH];
    // Filling the buffer with 'Z' first means that a missing terminator or stray leftover bytes
    // would show up in the string comparison below.
    std::memset(name, 'Z', sizeof name);
    SetLastError(0);
    // With unique set to 0 the call picks the number itself and creates the file; a nonzero value
    // would only form the name, as the next test shows.
    const UINT number = GetTempFileNameA(i % 2 == 0 ? "C:\\Dir" : "C:\\Dir\\", "Quorvant", 0, name);
    ASSERT_NE(number, 0u) << GetLastError();
    char hex[8];
    // The returned number is printed as at least four upper-case hex digits, so a return of 0x1A
    // gives "001A" and the expected name "C:\Dir\Quo001A.TMP".
    std::snprintf(hex, sizeof hex, "%04X", number);
    // One separator, three characters of the prefix, the number, ".TMP".
    EXPECT_EQ(std::string(name), std::string("C:\\Dir\\Quo") + hex + ".TMP");
    // A set insert that finds the name already present means the call handed out the same name
    // twice.
    EXPECT_TRUE(names.insert(name).second) << name << " given twice";
    const fs::path host = root_ / "Dir" / (std::string("Quo") + hex + ".TMP");
    ASSERT_TRUE(fs::is_regular_file(host)) << name;
    EXPECT_EQ(fs::file_size(host), 0u);
  }
  // Exactly forty entries means every call left its one file and nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "Dir"), fs::directory_iterator()), 40);
}

TEST_F(CoreTest, TempFileNameWithAGivenNumberOnlyFormsTheName) {
  fs::create_directories(Root() / "Dir");
  char name[MAX_PATH];
  // A given number keeps only its low four hex digits in the name, so 0x12345 gives "2345", yet
  // the call returns 0x12345 unchanged.
  EXPECT_EQ(GetTempFileNameA("C:\\Dir", "ab", 0x12345, name), 0x12345u);
  EXPECT_STREQ(name, "C:\\Dir\\ab2345.TMP");
  // A null prefix puts no prefix characters before the number.
  EXPECT_EQ(GetTempFileNameA("C:\\Dir", nullptr, 0xBEEF, name), 0xBEEFu);
  EXPECT_STREQ(name, "C:\\Dir\\BEEF.TMP");
  EXPECT_TRUE(fs::is_empty(root_ / "Dir"));
}

TEST_F(CoreTest, TempFileNameFailures) {
  WriteFile(Root() / "File", "x");
  // The folder alone is 253 characters. With the separator, three prefix characters, four digits
  // and ".TMP", the name would reach 265.
  const std::string longFolder = "C:\\" + std::string(250, 'f');
  const struct {
    std::string folder;
    DWORD error;
  } table[] = {
      {"C:\\Missing", ERROR_PATH_NOT_FOUND},
      {"C:\\File", ERROR_PATH_NOT_FOUND},
      {"E:\\Dir", ERROR_PATH_NOT_FOUND},
      {longFolder, ERROR_FILENAME_EXCED_RANGE},
  };
  // A plain file where the folder should be and an unknown drive letter both fail the same way as
  // a missing folder.
  for (const auto& c : table) {
    char name[MAX_PATH] = "";
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(c.folder.c_str(), "tmp", 0, name), 0u) << c.folder;
    EXPECT_EQ(GetLastError(), c.error) << c.folder;
  }
  plat::testing::ClearFaults();  // counts calls afresh
  // The number injected for this seam comes back unchanged as the last error.
  ASSERT_TRUE(plat::testing::InjectFaults("GetTempFileNameA=112"));
  char name[MAX_PATH] = "";
  EXPECT_EQ(GetTempFileNameA("C:\\", "tmp", 0, name), 0u);
  EXPECT_EQ(GetLastError(), 112u);
  // No failed call may leave a .TMP file anywhere under the root.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    EXPECT_NE(entry.path().extension(), ".TMP") << entry.path();
  }
}

// What stands at the new name before a move.
enum class At { Nothing, File, Link, Folder, ReadOnlyFile };

TEST_F(CoreTest, MoveFileExTable) {
  const struct {
    const char* name;
    At at;
    DWORD flags;
    const char* to;
    DWORD error;  // 0: moved
  } table[] = {
      {"to a new name", At::Nothing, 0, "C:\\New.bin", 0},
      {"to a new name, replacing allowed", At::Nothing, MOVEFILE_REPLACE_EXISTING, "C:\\New.bin", 0},
      {"onto a file", At::File, 0, "C:\\New.bin", ERROR_ALREADY_EXISTS},
      {"onto a file, replacing", At::File, MOVEFILE_REPLACE_EXISTING, "C:\\new.BIN", 0},
      {"onto a file, to the disk", At::File, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, "C:\\New.bin", 0},
      {"onto a link", At::Link, 0, "C:\\New.bin", ERROR_ALREADY_EXISTS},
      {"onto a link, replacing", At::Link, MOVEFILE_REPLACE_EXISTING, "C:\\New.bin", 0},
      {"onto a folder, replacing", At::Folder, MOVEFILE_REPLACE_EXISTING, "C:\\New.bin", ERROR_ACCESS_DENIED},
      {"onto a read-only file, replacing", At::ReadOnlyFile, MOVEFILE_REPLACE_EXISTING, "C:\\New.bin",
       ERROR_ACCESS_DENIED},
      {"into a missing folder", At::Nothing, MOVEFILE_REPLACE_EXISTING, "C:\\Gone\\New.bin", ERROR_PATH_NOT_FOUND},
      {"with an unknown flag", At::Nothing, 0x2, "C:\\New.bin", ERROR_INVALID_PARAMETER},
  };
  const fs::path target = Root() / "Target.bin";  // what the link leads to
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // Each row rebuilds the tree from scratch, Target.bin included, so no row sees what an earlier
    // one left.
    testsupport::RemoveTree(root_);
    fs::create_directories(root_);
    WriteFile(root_ / "Old.bin", "moving");
    WriteFile(target, "link target");
    switch (c.at) {
      case At::Nothing:
        break;
      case At::File:
        WriteFile(root_ / "New.bin", "standing");
        break;
      case At::Link:
        fs::create_symlink(target, root_ / "New.bin");
        break;
      case At::Folder:
        fs::create_directory(root_ / "New.bin");
        break;
      case At::ReadOnlyFile:
        WriteFile(root_ / "New.bin", "standing");
        // With only owner_read set, replacing this file is refused with access denied.
        fs::permissions(root_ / "New.bin", fs::perms::owner_read);
        break;
    }
    plat::testing::ClearEvents();
    SetLastError(0);
    // The source is spelled "c:\old.BIN" against the Old.bin on disk. In the replacing row the
    // target "C:\new.BIN" still ends at New.bin, since the success check reads New.bin and allows
    // no other name.
    const BOOL moved = MoveFileExA("c:\\old.BIN", c.to, c.flags);
    EXPECT_EQ(moved != FALSE, c.error == 0);
    // Each event holds the call, the source and the target as given; a failure appends "|failed|"
    // and the code.
    const std::string event = std::string("MoveFileExA|c:\\old.BIN|") + c.to;
    if (c.error == 0) {
      EXPECT_FALSE(fs::exists(root_ / "Old.bin"));
      EXPECT_FALSE(fs::is_symlink(root_ / "New.bin"));
      EXPECT_EQ(ReadFile(root_ / "New.bin"), "moving");
      std::set<std::string> left;
      for (const auto& entry : fs::directory_iterator(root_)) left.insert(entry.path().filename().string());
      // An entry named WINDOWS is left out of the comparison, so only the two files have to
      // remain.
      left.erase("WINDOWS");
      EXPECT_EQ(left, (std::set<std::string>{"New.bin", "Target.bin"}));
      EXPECT_EQ(plat::testing::Events(), std::vector<std::string>{event});
    } else {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(ReadFile(root_ / "Old.bin"), "moving");
      EXPECT_EQ(plat::testing::Events(), std::vector<std::string>{event + "|failed|" + std::to_string(c.error)});
    }
    // A link at the new name is replaced itself, never written through.
    EXPECT_EQ(ReadFile(target), "link target");
  }
}

TEST_F(CoreTest, MoveFileExFailuresOfTheSourceAndTheSeam) {
  WriteFile(Root() / "Old.bin", "x");
  SetLastError(0);
  // A missing source reports file not found even when replacing is allowed.
  EXPECT_FALSE(MoveFileExA("C:\\Missing.bin", "C:\\New.bin", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  plat::testing::ClearFaults();
  // The injected fault fails the move before anything happens: Old.bin stays and New.bin never
  // appears.
  ASSERT_TRUE(plat::testing::InjectFaults("MoveFileExA=5"));
  EXPECT_FALSE(MoveFileExA("C:\\Old.bin", "C:\\New.bin", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_TRUE(fs::exists(root_ / "Old.bin"));
  EXPECT_FALSE(fs::exists(root_ / "New.bin"));
}

TEST_F(CoreTest, FlushFileBuffersNeedsAWritableHandle) {
  WriteFile(Root() / "Data.bin", "x");
  // Both opens use share mode 0, and both must still succeed.
  HANDLE writable = CreateFileA("C:\\Data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE readable = CreateFileA("C:\\Data.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writable, INVALID_HANDLE_VALUE);
  ASSERT_NE(readable, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FlushFileBuffers(writable));
  SetLastError(0);
  // A handle opened for reading only cannot be flushed.
  EXPECT_FALSE(FlushFileBuffers(readable));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(FlushFileBuffers(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  plat::testing::ClearFaults();
  ASSERT_TRUE(plat::testing::InjectFaults("FlushFileBuffers=112"));
  EXPECT_FALSE(FlushFileBuffers(writable));
  EXPECT_EQ(GetLastError(), 112u);
  CloseHandle(writable);
  CloseHandle(readable);
}

// A temporary file whose making fails after its name was taken goes again:
// a failed call leaves no file behind.
TEST_F(CoreTest, ATempFileNameThatFailsAfterMakingItsFileLeavesNoFile) {
  fs::create_directories(Root() / "Dir");
  // A "host." fault fails the host call with the host's number, and the layer reports it in its
  // own terms as ERROR_IO_DEVICE. This differs from the seam faults above, which pass their number
  // through unchanged.
  ASSERT_TRUE(plat::testing::InjectFaults("host.fstat=5"));
  char name[MAX_PATH] = {};
  SetLastError(0);
  EXPECT_EQ(GetTempFileNameA("C:\\Dir", "Quo", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
  EXPECT_TRUE(fs::is_empty(root_ / "Dir"));
}

// A move that must reach the disk fails when the flush of the folder does,
// with the host's reason.
TEST_F(CoreTest, AMoveWrittenThroughFailsWhenTheFolderCannotBeFlushed) {
  WriteFile(Root() / "Old.bin", "x");
  // This move returns failure, yet the next one starts from C:\New.bin and succeeds, so the rename
  // had already taken place when the flush failed.
  ASSERT_TRUE(plat::testing::InjectFaults("host.fsync=5"));
  SetLastError(0);
  EXPECT_FALSE(MoveFileExA("C:\\Old.bin", "C:\\New.bin", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
  // The failure is recorded in the same event format as in the table, with the code the layer
  // reported.
  EXPECT_EQ(plat::testing::Events(), std::vector<std::string>{"MoveFileExA|C:\\Old.bin|C:\\New.bin|failed|1117"});
  // Without the flush nothing fails.
  EXPECT_TRUE(MoveFileExA("C:\\New.bin", "C:\\Newer.bin", MOVEFILE_REPLACE_EXISTING));
}

}  // namespace
}  // namespace platform_test

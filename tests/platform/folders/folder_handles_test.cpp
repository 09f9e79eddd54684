// Folder handles: entries reached through an open folder, never through a
// link, and the folder events they record.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>

#include "core_fixture.h"
#include "run_program.h"

namespace platform_test {
namespace {

using namespace plat;

class FolderHandleTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    base_ = Root() / "Base";
    fs::create_directory(base_);
    fs::create_directory(temp_ / "outside");
    WriteFile(temp_ / "outside" / "target.txt", "outside");
    handle_ = OpenFolderHandle("C:\\Base");
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    CoreTest::TearDown();
  }
  // The last error of an open, or 0 when it gave a handle (closed again).
  static DWORD OpenError(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(handle);
    return 0;
  }
  fs::path base_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST_F(FolderHandleTest, OpeningAFolderInAFolderTellsWhatStandsAtTheName) {
  fs::create_directory(base_ / "dir");
  WriteFile(base_ / "file", "f");
  fs::create_directory_symlink(temp_ / "outside", base_ / "link");
  const struct {
    const char* name;
    DWORD flags;
    DWORD error;
  } table[] = {
      {"dir", 0, 0},
      {"dir", FOLDER_LOCK, 0},
      {"missing", 0, ERROR_FILE_NOT_FOUND},
      {"missing", FOLDER_LOCK, ERROR_FILE_NOT_FOUND},
      {"file", 0, ERROR_DIRECTORY},
      {"link", 0, ERROR_CANT_RESOLVE_FILENAME},
      {"link", FOLDER_CREATE, ERROR_ALREADY_EXISTS},
      {"dir", FOLDER_CREATE, ERROR_ALREADY_EXISTS},
      {"DIR", 0, ERROR_FILE_NOT_FOUND},  // exact names only
      {"a\\b", 0, ERROR_INVALID_NAME},
      {"..", 0, ERROR_INVALID_NAME},
      {"", 0, ERROR_INVALID_NAME},
      {"dir", 0x8, ERROR_INVALID_PARAMETER},
  };
  for (const auto& row : table) {
    SetLastError(0);
    EXPECT_EQ(OpenError(OpenFolderInFolder(handle_, row.name, row.flags)), row.error) << row.name << " " << row.flags;
  }
  EXPECT_EQ(OpenError(OpenFolderHandle("C:\\Base\\file")), ERROR_DIRECTORY);
  EXPECT_EQ(OpenError(OpenFolderInFolder(nullptr, "dir", 0)), ERROR_INVALID_HANDLE);
  // Only the refused creations were recorded.
  EXPECT_EQ(plat::testing::Events(), (std::vector<std::string>{"CreateDirectoryA|C:\\Base\\link|failed|183",
                                                               "CreateDirectoryA|C:\\Base\\dir|failed|183"}));
}

TEST_F(FolderHandleTest, ALockIsHeldUntilItsHandleCloses) {
  const HANDLE first = OpenFolderInFolder(handle_, "Run", FOLDER_CREATE | FOLDER_LOCK);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs::status(base_ / "Run").permissions(), fs::perms::owner_all);
  EXPECT_EQ(OpenError(OpenFolderInFolder(handle_, "Run", FOLDER_LOCK)), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(OpenError(OpenFolderInFolder(handle_, "Run", 0)), 0u);  // opening without the lock is fine
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_EQ(OpenError(OpenFolderInFolder(handle_, "Run", FOLDER_LOCK)), 0u);
  EXPECT_EQ(plat::testing::Events(), std::vector<std::string>{"CreateDirectoryA|C:\\Base\\Run"});
}

TEST_F(FolderHandleTest, UniqueFoldersArePrivateLockedAndNamedWithTheirPrefix) {
  char first[MAX_PATH];
  char second[MAX_PATH];
  const HANDLE a = CreateUniqueFolderInFolder(handle_, "Run.", first, sizeof first);
  const HANDLE b = CreateUniqueFolderInFolder(handle_, "Run.", second, sizeof second);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  for (const char* name : {first, second}) {
    EXPECT_EQ(std::string(name).size(), 4 + kUniqueFolderSuffixLength) << name;
    EXPECT_EQ(std::string(name).rfind("Run.", 0), 0u) << name;
    EXPECT_EQ(fs::status(base_ / name).permissions(), fs::perms::owner_all);
    EXPECT_EQ(OpenError(OpenFolderInFolder(handle_, name, FOLDER_LOCK)), ERROR_SHARING_VIOLATION);
  }
  EXPECT_STRNE(first, second);
  EXPECT_EQ(plat::testing::Events(), (std::vector<std::string>{std::string("CreateDirectoryA|C:\\Base\\") + first,
                                                               std::string("CreateDirectoryA|C:\\Base\\") + second}));
  char small[8];
  EXPECT_EQ(OpenError(CreateUniqueFolderInFolder(handle_, "Run.", small, sizeof small)), ERROR_INSUFFICIENT_BUFFER);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(FolderHandleTest, AccessTellsOwnerOthersAndStickyBit) {
  const struct {
    fs::perms mode;
    DWORD access;
  } table[] = {
      {fs::perms::owner_all, FOLDER_OWNED_BY_USER},
      {fs::perms::owner_all | fs::perms::group_write, FOLDER_OWNED_BY_USER | FOLDER_WRITABLE_BY_OTHERS},
      {fs::perms::all, FOLDER_OWNED_BY_USER | FOLDER_WRITABLE_BY_OTHERS},
      {fs::perms::all | fs::perms::sticky_bit, FOLDER_OWNED_BY_USER | FOLDER_WRITABLE_BY_OTHERS | FOLDER_STICKY},
  };
  for (const auto& row : table) {
    fs::permissions(base_, row.mode);
    EXPECT_EQ(GetFolderHandleAccess(handle_), row.access) << static_cast<int>(row.mode);
  }
  EXPECT_EQ(GetFolderHandleAccess(nullptr), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Who may change the folders from the root down to Base: Base itself and C:
// above it (the folders above C: are the test's own and the host's).
TEST_F(FolderHandleTest, APathIsPrivateOnlyWhereNoOneButTheUserAndRootCanChangeAFolderOnIt) {
  constexpr uid_t kOwn = static_cast<uid_t>(-1);
  constexpr uid_t kOther = 65534;  // "nobody"
  const fs::perms shared = fs::perms::all | fs::perms::sticky_bit;
  const fs::perms plain = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
  const struct {
    const char* label;
    fs::perms base;
    uid_t baseOwner;
    fs::perms above;
    uid_t aboveOwner;
    bool privatePath;
  } table[] = {
      {"the user's own", fs::perms::owner_all, kOwn, plain, kOwn, true},
      {"base open to the group", fs::perms::owner_all | fs::perms::group_all, kOwn, plain, kOwn, false},
      {"base open to all", fs::perms::all, kOwn, plain, kOwn, false},
      {"base open to all with the sticky bit", shared, kOwn, plain, kOwn, true},
      {"folder above open to others", fs::perms::owner_all, kOwn, plain | fs::perms::others_write, kOwn, false},
      {"folder above open to all with the sticky bit", fs::perms::owner_all, kOwn, shared, kOwn, true},
      {"another user's base", plain, kOther, plain, kOwn, false},
      {"another user's sticky base open to all", shared, kOther, plain, kOwn, false},
      {"another user's folder above", fs::perms::owner_all, kOwn, plain, kOther, false},
      {"root's folder above", fs::perms::owner_all, kOwn, plain, 0, true},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.label);
    const bool owners = row.baseOwner != kOwn || row.aboveOwner != kOwn;
    if (owners && ::geteuid() != 0) continue;  // only the superuser gives folders away
    ASSERT_EQ(::chown(base_.c_str(), row.baseOwner, kOwn), 0);
    ASSERT_EQ(::chown(root_.c_str(), row.aboveOwner, kOwn), 0);
    fs::permissions(base_, row.base);
    fs::permissions(root_, row.above);
    SetLastError(0);
    EXPECT_EQ(IsFolderPathPrivate(handle_), row.privatePath ? TRUE : FALSE);
    EXPECT_EQ(GetLastError(), row.privatePath ? 0u : ERROR_ACCESS_DENIED);
    ASSERT_EQ(::chown(base_.c_str(), ::geteuid(), kOwn), 0);
    ASSERT_EQ(::chown(root_.c_str(), ::geteuid(), kOwn), 0);
  }
  fs::permissions(root_, fs::perms::owner_all);
  fs::permissions(base_, fs::perms::owner_all);
  // The folder is judged where it hangs now, not by the path it was opened by.
  fs::create_directory(temp_ / "open");
  fs::permissions(temp_ / "open", fs::perms::all);
  fs::rename(base_, temp_ / "open" / "Base");
  EXPECT_EQ(IsFolderPathPrivate(handle_), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  fs::rename(temp_ / "open" / "Base", base_);
  EXPECT_EQ(IsFolderPathPrivate(handle_), TRUE);
  EXPECT_EQ(IsFolderPathPrivate(nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FolderHandleTest, SearchAndDeletionWorkOnTheEntriesThemselves) {
  WriteFile(base_ / "b.txt", "b");
  WriteFile(base_ / "ro.txt", "r");
  fs::permissions(base_ / "ro.txt", fs::perms::owner_read);
  fs::create_symlink(temp_ / "outside" / "target.txt", base_ / "a.lnk");
  fs::create_directory(base_ / "sub");
  WIN32_FIND_DATAA data;
  const HANDLE search = FindFirstFileInFolder(handle_, &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  std::vector<std::pair<std::string, DWORD>> found;
  do {
    found.emplace_back(data.cFileName, data.dwFileAttributes);
  } while (FindNextFileA(search, &data));
  EXPECT_TRUE(FindClose(search));
  // Names and entry types only: the read-only file is not told apart, and
  // the link is not followed to what it leads to.
  EXPECT_EQ(found,
            (std::vector<std::pair<std::string, DWORD>>{{".", FILE_ATTRIBUTE_DIRECTORY},
                                                        {"..", FILE_ATTRIBUTE_DIRECTORY},
                                                        {"a.lnk", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL},
                                                        {"b.txt", FILE_ATTRIBUTE_NORMAL},
                                                        {"ro.txt", FILE_ATTRIBUTE_NORMAL},
                                                        {"sub", FILE_ATTRIBUTE_DIRECTORY}}));

  plat::testing::ClearEvents();
  EXPECT_TRUE(DeleteFileInFolder(handle_, "a.lnk"));
  EXPECT_TRUE(DeleteFileInFolder(handle_, "b.txt"));
  EXPECT_FALSE(DeleteFileInFolder(handle_, "ro.txt"));
  EXPECT_FALSE(DeleteFileInFolder(handle_, "sub"));
  EXPECT_FALSE(DeleteFileInFolder(handle_, "gone"));
  EXPECT_EQ(plat::testing::Events(),
            (std::vector<std::string>{"DeleteFileA|C:\\Base\\a.lnk", "DeleteFileA|C:\\Base\\b.txt",
                                      "DeleteFileA|C:\\Base\\ro.txt|failed|5", "DeleteFileA|C:\\Base\\sub|failed|5",
                                      "DeleteFileA|C:\\Base\\gone|failed|2"}));
  EXPECT_EQ(ReadFile(temp_ / "outside" / "target.txt"), "outside");
  EXPECT_FALSE(fs::exists(fs::symlink_status(base_ / "a.lnk")));
}

TEST_F(FolderHandleTest, AFolderIsRemovedByItsNameOnlyWhileTheNameLeadsToIt) {
  const HANDLE run = OpenFolderInFolder(handle_, "Run", FOLDER_CREATE | FOLDER_LOCK);
  ASSERT_NE(run, INVALID_HANDLE_VALUE);
  // Moved away, with a link to another folder in its place.
  fs::rename(base_ / "Run", base_ / "Moved");
  fs::create_directory_symlink(temp_ / "outside", base_ / "Run");
  plat::testing::ClearEvents();
  EXPECT_FALSE(RemoveFolderInFolder(handle_, "Run", run));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(fs::is_symlink(base_ / "Run"));
  EXPECT_TRUE(fs::is_directory(base_ / "Moved"));
  // Back at its name, not empty, then empty.
  fs::remove(base_ / "Run");
  fs::rename(base_ / "Moved", base_ / "Run");
  WriteFile(base_ / "Run" / "x", "x");
  EXPECT_FALSE(RemoveFolderInFolder(handle_, "Run", run));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_TRUE(DeleteFileInFolder(run, "x"));
  EXPECT_TRUE(RemoveFolderInFolder(handle_, "Run", run));
  EXPECT_FALSE(fs::exists(base_ / "Run"));
  // A removed folder lists nothing.
  WIN32_FIND_DATAA data;
  EXPECT_EQ(FindFirstFileInFolder(run, &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(
      plat::testing::Events(),
      (std::vector<std::string>{"RemoveDirectoryA|C:\\Base\\Run|failed|2", "RemoveDirectoryA|C:\\Base\\Run|failed|145",
                                "DeleteFileA|C:\\Base\\Run\\x", "RemoveDirectoryA|C:\\Base\\Run"}));
  CloseHandle(run);
}

TEST_F(FolderHandleTest, StreamsOpenedInAFolderReplaceOtherEntriesAndNeverFollowLinks) {
  WriteFile(base_ / "old.txt", "a much longer old content");
  fs::permissions(base_ / "old.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(temp_ / "outside" / "target.txt", base_ / "link.txt");
  WriteFile(base_ / "ro.txt", "r");
  fs::permissions(base_ / "ro.txt", fs::perms::owner_read);
  fs::create_directory(base_ / "dir.txt");
  const struct {
    const char* name;
    const char* mode;
    DWORD error;
  } table[] = {
      {"new.txt", "wb", 0},
      {"old.txt", "wb", 0},
      {"link.txt", "wb", 0},
      {"ro.txt", "wb", ERROR_ACCESS_DENIED},
      {"dir.txt", "wb", ERROR_ACCESS_DENIED},
      {"new.txt", "rb", ERROR_INVALID_PARAMETER},
      {"..", "wb", ERROR_INVALID_NAME},
  };
  for (const auto& row : table) {
    SetLastError(0);
    crt::FILE* file = crt::fopenat(handle_, row.name, row.mode);
    if (row.error != 0) {
      EXPECT_EQ(file, nullptr) << row.name;
      EXPECT_EQ(GetLastError(), row.error) << row.name;
      continue;
    }
    ASSERT_NE(file, nullptr) << row.name;
    EXPECT_EQ(crt::fwrite("new", 3, 1, file), 1u);
    EXPECT_EQ(crt::fclose(file), 0);
    const fs::path path = base_ / row.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << row.name;
    EXPECT_EQ(ReadFile(path), "new") << row.name;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_all, fs::perms::owner_all) << row.name;
  }
  EXPECT_EQ(ReadFile(temp_ / "outside" / "target.txt"), "outside");
  EXPECT_EQ(ReadFile(base_ / "ro.txt"), "r");
  plat::testing::ClearFaults();  // counts calls from here
  ASSERT_TRUE(plat::testing::InjectFaults("fopenat=112"));
  EXPECT_EQ(crt::fopenat(handle_, "new.txt", "wb"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
}

// The stream goes straight to its descriptor: a write the host cuts short
// moves the whole items it took and reports the host's failure.
TEST_F(FolderHandleTest, StreamsOpenedInAFolderReportWhatTheHostTookAndRefused) {
  crt::FILE* file = crt::fopenat(handle_, "big.dat", "wb");
  ASSERT_NE(file, nullptr);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const rlimit small{12, before.rlim_max};
  auto* const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  SetLastError(0);
  const std::size_t written = crt::fwrite("0123456789ABCDEFGHIJ", 5, 4, file);
  const DWORD error = GetLastError();
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(written, 2u);  // 12 bytes went: two whole items
  EXPECT_EQ(error, 223u);  // a file over the size limit: ERROR_FILE_TOO_LARGE
  EXPECT_EQ(crt::ftell(file), 12);
  EXPECT_EQ(crt::fseek(file, -1, SEEK_SET), -1);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(crt::fseek(file, 4, SEEK_SET), 0);
  EXPECT_EQ(crt::fwrite("xy", 1, 2, file), 2u);
  char byte = 0;
  EXPECT_EQ(crt::fread(&byte, 1, 1, file), 0u);  // a stream for writing only
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(crt::fclose(file), 0);
  EXPECT_EQ(ReadFile(base_ / "big.dat"), "0123xy6789AB");
}

// A name that differs only in letter case from an entry is that entry, as for
// every other service of the layer: in a small folder, which is read, and in
// a large one, which is indexed.
TEST_F(FolderHandleTest, StreamsOpenedInAFolderTakeANameThatDiffersOnlyInCase) {
  for (const int others : {0, 400}) {
    fs::remove_all(base_);
    fs::create_directory(base_);
    CloseHandle(handle_);
    handle_ = OpenFolderHandle("C:\\Base");
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
    for (int i = 0; i < others; ++i) WriteFile(base_ / ("other" + std::to_string(i)), "");
    for (const char* name : {"Setup.Dat", "SETUP.DAT", "readme.txt"}) {
      // Made by another process after the layer has looked into the folder
      // (and indexed it).
      if (std::strcmp(name, "readme.txt") == 0) {
        const auto made = testsupport::RunProgram({"/bin/sh", "-c", "echo behind > ReadMe.TXT"}, {base_, {}, {}});
        ASSERT_EQ(made.exitCode, 0) << made.err;
      }
      crt::FILE* file = crt::fopenat(handle_, name, "wb");
      ASSERT_NE(file, nullptr) << name << " among " << others;
      EXPECT_EQ(crt::fwrite(name, std::strlen(name), 1, file), 1u);
      EXPECT_EQ(crt::fclose(file), 0);
    }
    EXPECT_EQ(ReadFile(base_ / "Setup.Dat"), "SETUP.DAT") << others;
    EXPECT_FALSE(fs::exists(base_ / "SETUP.DAT")) << others;
    EXPECT_EQ(ReadFile(base_ / "ReadMe.TXT"), "readme.txt") << others;
    EXPECT_FALSE(fs::exists(base_ / "readme.txt")) << others;
  }
}

// The entries of the base folder, by name.
std::vector<std::string> EntriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder that a call has just made goes again when opening or locking it
// fails afterwards: no folder stays that no run knows of. Only when another
// has taken its lock meanwhile does it stay: it is that one's folder then,
// and a unique folder is sought under another name.
TEST_F(FolderHandleTest, AFolderMadeByACallThatThenFailsIsRemovedAgain) {
  const struct {
    const char* faults;
    DWORD error;        // of OpenFolderInFolder
    DWORD uniqueError;  // of CreateUniqueFolderInFolder
    std::size_t left;   // folders left in the base by either
  } table[] = {
      {"host.openat=24", ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES, 0},  // EMFILE, as under "ulimit -n"
      {"host.flock=37", ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, 0},                   // ENOLCK
      {"host.fstat=5", ERROR_IO_DEVICE, ERROR_IO_DEVICE, 0},                        // the check after the lock
      {"host.fstatat=5", ERROR_IO_DEVICE, ERROR_IO_DEVICE, 0},
      {"host.flock=11", ERROR_SHARING_VIOLATION, 0, 1},  // EWOULDBLOCK: another holds it
  };
  for (const auto& row : table) {
    for (const bool unique : {false, true}) {
      plat::testing::ClearFaults();
      ASSERT_TRUE(plat::testing::InjectFaults(row.faults)) << row.faults;
      SetLastError(0);
      char name[MAX_PATH] = {};
      const HANDLE made = unique ? CreateUniqueFolderInFolder(handle_, "Run.", name, sizeof name)
                                 : OpenFolderInFolder(handle_, "Run", FOLDER_CREATE | FOLDER_LOCK);
      const DWORD error = OpenError(made);
      EXPECT_EQ(error, unique ? row.uniqueError : row.error) << row.faults << (unique ? " unique" : "");
      // A unique folder that the call did get is there besides.
      EXPECT_EQ(EntriesOf(base_).size(), row.left + (error == 0 ? 1 : 0)) << row.faults << (unique ? " unique" : "");
      for (const auto& entry : EntriesOf(base_)) fs::remove(base_ / entry);
    }
  }
  // Without a fault both make their folder as before.
  plat::testing::ClearFaults();
  EXPECT_EQ(OpenError(OpenFolderInFolder(handle_, "Run", FOLDER_CREATE | FOLDER_LOCK)), 0u);
  EXPECT_EQ(EntriesOf(base_), std::vector<std::string>{"Run"});
}

// Another run may take away an empty folder that no one holds, as a killed
// run leaves its own: one gone right after its making is no failure of the
// making. The call's own open then finds what became of the name; here the
// first look at the new folder fails as its removal would, and the folder is
// had all the same.
TEST_F(FolderHandleTest, AFolderGoneRightAfterItsMakingIsNoFailureOfTheMaking) {
  for (const bool unique : {false, true}) {
    plat::testing::ClearFaults();
    ASSERT_TRUE(plat::testing::InjectFaults("host.openat=2"));
    char name[MAX_PATH] = {};
    const HANDLE made = unique ? CreateUniqueFolderInFolder(handle_, "Run.", name, sizeof name)
                               : OpenFolderInFolder(handle_, "Run", FOLDER_CREATE | FOLDER_LOCK);
    EXPECT_EQ(OpenError(made), 0u) << (unique ? "unique" : "named");
    EXPECT_EQ(EntriesOf(base_), std::vector<std::string>{unique ? std::string(name) : std::string("Run")});
    for (const auto& entry : EntriesOf(base_)) fs::remove(base_ / entry);
  }
  plat::testing::ClearFaults();
}

// A folder that is there stays whatever fails on it; only a name that is gone
// or leads elsewhere says that the folder went (2 or 3). A check that fails is
// the call's own failure, never taken for a folder already gone.
TEST_F(FolderHandleTest, ACheckThatFailsIsTheCallsFailureNotAFolderGone) {
  fs::create_directory(base_ / "Old");
  const HANDLE old = OpenFolderInFolder(handle_, "Old", 0);
  ASSERT_NE(old, INVALID_HANDLE_VALUE);
  WIN32_FIND_DATAA data;
  const struct {
    const char* what;
    const char* faults;
    std::function<bool()> call;  // true: the call succeeded
  } table[] = {
      {"lock", "host.fstatat=5", [&] { return OpenError(OpenFolderInFolder(handle_, "Old", FOLDER_LOCK)) == 0; }},
      {"lock", "host.fstat=5", [&] { return OpenError(OpenFolderInFolder(handle_, "Old", FOLDER_LOCK)) == 0; }},
      {"search", "host.fstat=5",
       [&] {
         const HANDLE search = FindFirstFileInFolder(old, &data);
         if (search == INVALID_HANDLE_VALUE) return false;
         FindClose(search);
         return true;
       }},
      {"removal", "host.fstat=5", [&] { return RemoveFolderInFolder(handle_, "Old", old) != FALSE; }},
      {"removal", "host.fstatat=5", [&] { return RemoveFolderInFolder(handle_, "Old", old) != FALSE; }},
  };
  for (const auto& row : table) {
    plat::testing::ClearFaults();
    ASSERT_TRUE(plat::testing::InjectFaults(row.faults));
    SetLastError(0);
    EXPECT_FALSE(row.call()) << row.what << " " << row.faults;
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE) << row.what << " " << row.faults;
    EXPECT_TRUE(fs::is_directory(base_ / "Old")) << row.what << " " << row.faults;
  }
  plat::testing::ClearFaults();
  EXPECT_TRUE(RemoveFolderInFolder(handle_, "Old", old));
  EXPECT_FALSE(fs::exists(base_ / "Old"));
  CloseHandle(old);
}

// An existing file that a stream opened in a folder takes over is emptied and
// given a new file's mode; when the host refuses either, the open fails with
// the host's reason and hands out no stream.
TEST_F(FolderHandleTest, StreamsOpenedInAFolderFailWhenEmptyingOrResettingTheOldFileFails) {
  const struct {
    const char* faults;
    DWORD error;
    const char* left;  // what the old file then holds
  } table[] = {
      {"host.ftruncate=28", ERROR_DISK_FULL, "old content"},
      {"host.fchmod=1", ERROR_ACCESS_DENIED, ""},
  };
  for (const auto& row : table) {
    WriteFile(base_ / "data.bin", "old content");
    plat::testing::ClearFaults();
    ASSERT_TRUE(plat::testing::InjectFaults(row.faults));
    SetLastError(0);
    EXPECT_EQ(crt::fopenat(handle_, "data.bin", "wb"), nullptr) << row.faults;
    EXPECT_EQ(GetLastError(), row.error) << row.faults;
    EXPECT_EQ(ReadFile(base_ / "data.bin"), row.left) << row.faults;
  }
}

}  // namespace
}  // namespace platform_test

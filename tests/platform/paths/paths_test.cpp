// Windows paths to host paths: drive C:, separators, letter case, limits.
#include <unistd.h>

#include "common/internal.h"
#include "core_fixture.h"

namespace platform_test {
namespace {

using plat::detail::PathUse;
using plat::detail::ToHostPath;

// One translation case: a Windows path, whether it must already exist or is about to be made, and
// the expected host path or error.
struct PathCase {
  const char* path;  // "@" stands for the temporary folder as an absolute POSIX path
  PathUse use;
  const char* expected;  // relative to drive C:'s folder ("/..." relative to the temporary folder)
  plat::DWORD error;     // when expected is null
};

// Gives gtest a readable name for each parameter: the use, followed by the path with forward
// slashes.
void PrintTo(const PathCase& c, std::ostream* os) {
  std::string shown = c.path;  // ctest names do not keep backslashes
  for (char& ch : shown) ch = ch == '\\' ? '/' : ch;
  *os << (c.use == PathUse::Create ? "create " : "open ") << shown;
}

// SetUp builds Work with mixed-case names, a plain file, and a drive C: file at the place that
// ".." steps above the drive root would lead to.
class PathTest : public CoreTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fs::create_directories(Root() / "Work" / "Sub");
    WriteFile(Root() / "Work" / "INSTALL.EXE", "x");
    WriteFile(Root() / "Work" / "readme.txt", "x");
    WriteFile(Root() / "plain", "x");
    // Drive C:'s own file of the name that a path climbing out of it would reach.
    fs::create_directories(Root() / "etc");
    WriteFile(Root() / "etc" / "passwd", "drive C:'s");
    // A host folder outside drive C:, reached through an absolute POSIX path by the "@" rows.
    fs::create_directories(temp_ / "posix");
  }
};

TEST_P(PathTest, Translates) {
  const auto& c = GetParam();
  std::string path = c.path;
  // "@" is replaced by the temporary folder's absolute path before translation.
  if (path[0] == '@') path = temp_.string() + path.substr(1);
  plat::SetLastError(0);
  const auto host = ToHostPath(path.c_str(), c.use);
  if (c.expected == nullptr) {
    // value_or shows the unexpected host path when a translation that should fail succeeds.
    EXPECT_FALSE(host.has_value()) << path << " gave " << host.value_or("");
    EXPECT_EQ(plat::GetLastError(), c.error) << path;
    return;
  }
  ASSERT_TRUE(host.has_value()) << path << " error " << plat::GetLastError();
  std::string expected = c.expected;
  // "/..." expectations resolve under temp_, and the rest under root_. An empty expectation stands
  // for root_ itself.
  expected = expected[0] == '/' ? temp_.string() + expected : (root_ / expected).string();
  while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
  EXPECT_EQ(*host, expected) << path;
}

// Existing needs the final name to exist: 2 when it is missing, 3 when a folder on the way is
// missing. Create needs only the parent. Case comes from the names on disk, ".." stops at the
// drive root, and other drive letters and the empty path give 3.
INSTANTIATE_TEST_SUITE_P(Table, PathTest,
                         ::testing::Values(PathCase{"C:\\Work\\INSTALL.EXE", PathUse::Existing, "Work/INSTALL.EXE", 0},
                                           PathCase{"c:/work/install.exe", PathUse::Existing, "Work/INSTALL.EXE", 0},
                                           PathCase{"C:\\WORK\\Readme.TXT", PathUse::Existing, "Work/readme.txt", 0},
                                           PathCase{"C:\\Work\\\\Sub\\", PathUse::Existing, "Work/Sub", 0},
                                           PathCase{"C:\\", PathUse::Existing, "", 0},
                                           PathCase{"C:\\Work\\.\\..\\Work", PathUse::Existing, "Work", 0},
                                           PathCase{"C:\\Work\\Sub\\..", PathUse::Existing, "Work", 0},
                                           // ".." at the drive's root stays there.
                                           PathCase{"C:\\..\\..\\etc\\passwd", PathUse::Existing, "etc/passwd", 0},
                                           PathCase{"c:/../../../ETC/PASSWD", PathUse::Existing, "etc/passwd", 0},
                                           PathCase{"C:\\Work\\..\\..\\..\\plain", PathUse::Existing, "plain", 0},
                                           PathCase{"C:..\\plain", PathUse::Existing, "plain", 0},
                                           PathCase{"C:\\..", PathUse::Existing, "", 0},
                                           PathCase{"C:\\..\\..\\usr\\new.txt", PathUse::Create, nullptr, 3},
                                           PathCase{"C:\\windows", PathUse::Existing, "WINDOWS", 0},
                                           PathCase{"C:\\Work\\missing.txt", PathUse::Existing, nullptr, 2},
                                           PathCase{"C:\\Nowhere\\a.txt", PathUse::Existing, nullptr, 3},
                                           PathCase{"C:\\Nowhere\\a.txt", PathUse::Create, nullptr, 3},
                                           PathCase{"C:\\plain\\a.txt", PathUse::Create, nullptr, 3},
                                           PathCase{"C:\\Work\\install.exe", PathUse::Create, "Work/INSTALL.EXE", 0},
                                           PathCase{"C:\\work\\NewFile.Dat", PathUse::Create, "Work/NewFile.Dat", 0},
                                           PathCase{"D:\\Work\\INSTALL.EXE", PathUse::Existing, nullptr, 3},
                                           PathCase{"z:\\", PathUse::Create, nullptr, 3},
                                           PathCase{"@/posix", PathUse::Existing, "/posix", 0},
                                           PathCase{"@/POSIX/new", PathUse::Create, "/posix/new", 0},
                                           PathCase{"", PathUse::Existing, nullptr, 3}));

TEST_F(CoreTest, AFileReachedByClimbingAboveDriveCIsDriveCsOwn) {
  fs::create_directories(Root() / "etc");
  WriteFile(Root() / "etc" / "passwd", "drive C:'s");
  // More ".." than any temporary folder is deep: on the host they would end at "/".
  std::string path = "C:";
  // Forty ".." steps are each held at the drive root, so the path ends at Root()/etc/passwd and
  // reads drive C:'s content.
  for (int i = 0; i < 40; ++i) path += "\\..";
  path += "\\etc\\passwd";
  const plat::HFILE file = plat::_lopen(path.c_str(), plat::OF_READ);
  ASSERT_NE(file, plat::HFILE_ERROR) << plat::GetLastError();
  char bytes[64] = {};
  const plat::UINT got = plat::_lread(file, bytes, sizeof bytes - 1);
  plat::_lclose(file);
  // A return of (UINT)-1 is taken as zero bytes, so a failed read shows up as a plain mismatch.
  EXPECT_EQ(std::string(bytes, got == static_cast<plat::UINT>(-1) ? 0 : got), "drive C:'s");
}

TEST_F(CoreTest, TooLongPathGives206) {
  // "C:\" plus 256 characters makes 259, which is still accepted. One more character gives 206.
  // Create is used so that nothing needs to exist.
  const std::string within = "C:\\" + std::string(256, 'a');  // 259 characters
  const std::string beyond = within + "b";
  EXPECT_TRUE(ToHostPath(within.c_str(), PathUse::Create).has_value());
  EXPECT_FALSE(ToHostPath(beyond.c_str(), PathUse::Create).has_value());
  EXPECT_EQ(plat::GetLastError(), 206u);
}

TEST_F(CoreTest, DriveRootFollowsKelvastRootAndHasWindowsFolder) {
  // The drive root is taken from KELVAST_ROOT, and its WINDOWS folder exists with owner-only
  // permissions.
  const auto first = plat::detail::DriveRoot();
  EXPECT_EQ(first, root_.string());
  EXPECT_TRUE(fs::is_directory(root_ / "WINDOWS"));
  EXPECT_EQ(fs::status(root_ / "WINDOWS").permissions() & fs::perms::all, fs::perms::owner_all);

  const auto other = temp_ / "other" / "root";
  ::setenv("KELVAST_ROOT", other.c_str(), 1);
  // A changed KELVAST_ROOT is followed on the next call. The new root and its WINDOWS folder are
  // made on the spot, the root with owner-only permissions.
  EXPECT_EQ(plat::detail::DriveRoot(), other.string());
  EXPECT_TRUE(fs::is_directory(other / "WINDOWS"));
  EXPECT_EQ(fs::status(other).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Drive C: is never where others can change it: its root and its Windows
// folder must be the user's with no write permission for the group or others,
// and no one but the user and the superuser may change a folder above it.
// Otherwise every path on the drive is refused with 5 and nothing is made.
TEST_F(CoreTest, DriveCIsRefusedWhereOthersCouldChangeIt) {
  constexpr uid_t kOther = 65534;  // "nobody"
  // Makes the folder, sets its mode and hands it to owner. Handing it to another user needs the
  // superuser.
  const auto folder = [](const fs::path& path, fs::perms mode, uid_t owner) {
    fs::create_directories(path);
    fs::permissions(path, mode);
    EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
    return path;
  };
  const struct {
    const char* label;
    fs::perms root;
    uid_t rootOwner;
    fs::perms windows;
    fs::perms above;
    uid_t aboveOwner;
    bool refused;
  } table[] = {
      {"the user's own", fs::perms::owner_all, ::geteuid(), fs::perms::owner_all, fs::perms::owner_all, ::geteuid(),
       false},
      {"root open to the group", fs::perms::owner_all | fs::perms::group_all, ::geteuid(), fs::perms::owner_all,
       fs::perms::owner_all, ::geteuid(), true},
      {"root open to all with the sticky bit", fs::perms::all | fs::perms::sticky_bit, ::geteuid(),
       fs::perms::owner_all, fs::perms::owner_all, ::geteuid(), true},
      {"Windows folder open to all", fs::perms::owner_all, ::geteuid(), fs::perms::all, fs::perms::owner_all,
       ::geteuid(), true},
      {"folder above open to all", fs::perms::owner_all, ::geteuid(), fs::perms::owner_all, fs::perms::all, ::geteuid(),
       true},
      {"another user's root", fs::perms::owner_all, kOther, fs::perms::owner_all, fs::perms::owner_all, ::geteuid(),
       true},
      {"another user's folder above", fs::perms::owner_all, ::geteuid(), fs::perms::owner_all,
       fs::perms::owner_all | fs::perms::others_exec, kOther, true},
  };
  int n = 0;
  for (const auto& row : table) {
    SCOPED_TRACE(row.label);
    // Rows that need another owner run only as the superuser; for other users those rows are
    // skipped.
    if ((row.rootOwner != ::geteuid() || row.aboveOwner != ::geteuid()) && ::geteuid() != 0) continue;
    // Each row gets its own folder above and its own root, so modes set by earlier rows do not
    // carry over.
    const fs::path above = folder(temp_ / ("above" + std::to_string(++n)), row.above, row.aboveOwner);
    const fs::path root = folder(above / "c", row.root, row.rootOwner);
    folder(root / "WINDOWS", row.windows, ::geteuid());
    ::setenv("KELVAST_ROOT", root.c_str(), 1);
    plat::SetLastError(0);
    // A lookup and a create both run, so a refusal must hold for reading as well as for making
    // files.
    const plat::DWORD attributes = plat::GetFileAttributesA("C:\\WINDOWS");
    const plat::HANDLE made = plat::CreateFileA("C:\\WINDOWS\\Quorvant.exe", plat::GENERIC_WRITE, 0, nullptr,
                                                plat::CREATE_ALWAYS, 0, nullptr);
    // A created file's handle is closed at once, so no descriptor stays open between rows.
    if (made != INVALID_HANDLE_VALUE) plat::CloseHandle(made);
    if (row.refused) {
      EXPECT_EQ(attributes, plat::INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(made, INVALID_HANDLE_VALUE);
      EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
      // A refused create must leave nothing on disk.
      EXPECT_FALSE(fs::exists(root / "WINDOWS" / "Quorvant.exe"));
    } else {
      EXPECT_NE(attributes & plat::FILE_ATTRIBUTE_DIRECTORY, 0u);
      EXPECT_NE(made, INVALID_HANDLE_VALUE);
      EXPECT_TRUE(fs::exists(root / "WINDOWS" / "Quorvant.exe"));
    }
  }
}

// A relative path resolves against the process's current folder. The case is matched ("data"
// becomes "Data"), and the result stays relative.
TEST_F(CoreTest, RelativePathUsesCurrentFolder) {
  fs::create_directories(temp_ / "cwd" / "Data");
  const auto saved = fs::current_path();
  fs::current_path(temp_ / "cwd");
  const auto host = ToHostPath("data\\File.txt", PathUse::Create);
  const auto dot = ToHostPath(".", PathUse::Existing);
  // The saved folder is restored before any ASSERT, since a failing ASSERT returns early and would
  // leave the current folder changed.
  fs::current_path(saved);
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(*host, "Data/File.txt");
  ASSERT_TRUE(dot.has_value());
  EXPECT_EQ(*dot, ".");
}

// ---------------------------------------------------------------- letter case

// The host name the layer picks for `path` in the folder `folder` (relative to
// drive C:), or "error N".
std::string Pick(const fs::path& folder, const std::string& path, PathUse use) {
  // The last-error value is reset so that "error N" shows the code of this lookup only.
  plat::SetLastError(0);
  const auto host = ToHostPath(path.c_str(), use);
  if (!host) return "error " + std::to_string(plat::GetLastError());
  const fs::path picked(*host);
  // A result outside the folder is shown with its full path, so the mismatch is visible.
  if (picked.parent_path() != folder) return "elsewhere: " + *host;
  return picked.filename().string();
}

// When no name matches exactly, the first match in byte order wins: "README.txt" before
// "ReadMe.txt" ('E' 0x45 < 'e' 0x65) before "readme.TXT". An exact match wins over that. A name
// that is missing keeps its spelling for Create.
TEST_F(CoreTest, SeveralMatchesGiveTheFirstInByteOrderAndTheNameAsWrittenWins) {
  const fs::path work = Root() / "Many";
  fs::create_directories(work);
  for (const char* name : {"readme.TXT", "ReadMe.txt", "README.txt", "a.txt", "A.TXT", "A.txt"}) {
    WriteFile(work / name, name);
  }
  const struct {
    const char* path;
    PathUse use;
    const char* picked;
  } table[] = {
      {"C:\\Many\\readme.txt", PathUse::Existing, "README.txt"},
      {"C:\\Many\\rEADME.tXT", PathUse::Create, "README.txt"},
      {"C:\\Many\\ReadMe.txt", PathUse::Existing, "ReadMe.txt"},  // there as written
      {"C:\\Many\\readme.TXT", PathUse::Create, "readme.TXT"},
      {"C:\\Many\\a.TXT", PathUse::Existing, "A.TXT"},
      {"C:\\Many\\a.txt", PathUse::Existing, "a.txt"},
      {"C:\\Many\\b.txt", PathUse::Existing, "error 2"},
      {"C:\\Many\\B.TXT", PathUse::Create, "B.TXT"},
  };
  for (int round = 0; round < 2; ++round) {  // the second round asks the folder's index
    for (const auto& c : table) {
      EXPECT_EQ(Pick(work, c.path, c.use), c.picked) << c.path << " round " << round;
    }
  }
}

// Fills `folder` with `count` more files, so that it is no small folder.
void AddFiller(const fs::path& folder, int count) {
  // The fillers are empty files with names no row asks for.
  for (int i = 0; i < count; ++i) WriteFile(folder / ("filler" + std::to_string(i) + ".bin"), "");
}

// Another program changes a folder that the layer has already looked into,
// a small one and one of many entries. Right after each change the folder's
// modification time is set back to what it was, as when the change falls into
// the same tick of the file system's clock: the layer must not take the
// unchanged time for an unchanged folder.
TEST_F(CoreTest, ChangesBehindTheLayersBackAreSeenAtOnce) {
  enum class Action { Create, Rename, Delete, MakeFolder };
  const struct {
    const char* what;
    std::vector<const char*> before;  // files in the folder at the start
    const char* primed;               // looked up (Existing) first: "C:\\Work\\" + this
    const char* primedAs;             // what that gives
    Action action;
    const char* from;   // renamed or deleted
    const char* to;     // created or renamed to
    const char* asked;  // then looked up: "C:\\Work\\" + this
    PathUse use;
    const char* picked;
  } table[] = {
      {"new name in another case",
       {"a.dat"},
       "foo.txt",
       "error 2",
       Action::Create,
       "",
       "FOO.txt",
       "foo.txt",
       PathUse::Existing,
       "FOO.txt"},
      {"new name reused by a create",
       {"a.dat"},
       "foo.txt",
       "error 2",
       Action::Create,
       "",
       "Foo.TXT",
       "foo.txt",
       PathUse::Create,
       "Foo.TXT"},
      {"renamed into a match",
       {"a.dat"},
       "FOO.TXT",
       "error 2",
       Action::Rename,
       "a.dat",
       "Foo.Txt",
       "foo.txt",
       PathUse::Existing,
       "Foo.Txt"},
      {"renamed away",
       {"Foo.txt"},
       "foo.txt",
       "Foo.txt",
       Action::Rename,
       "Foo.txt",
       "bar.txt",
       "FOO.TXT",
       PathUse::Existing,
       "error 2"},
      {"renamed to another case",
       {"Foo.txt"},
       "foo.txt",
       "Foo.txt",
       Action::Rename,
       "Foo.txt",
       "FOO.TXT",
       "foo.txt",
       PathUse::Existing,
       "FOO.TXT"},
      {"deleted",
       {"Foo.txt"},
       "FOO.TXT",
       "Foo.txt",
       Action::Delete,
       "Foo.txt",
       "",
       "FOO.TXT",
       PathUse::Existing,
       "error 2"},
      {"deleted, then created anew",
       {"Foo.txt"},
       "FOO.TXT",
       "Foo.txt",
       Action::Delete,
       "Foo.txt",
       "",
       "FOO.TXT",
       PathUse::Create,
       "FOO.TXT"},
      {"an earlier match in byte order",
       {"foo.txt"},
       "FOO.txt",
       "foo.txt",
       Action::Create,
       "",
       "Foo.txt",
       "FOO.txt",
       PathUse::Existing,
       "Foo.txt"},
      {"a folder",
       {"a.dat"},
       "data",
       "error 2",
       Action::MakeFolder,
       "",
       "Data",
       "DATA\\new.txt",
       PathUse::Create,
       "Data/new.txt"},
  };
  // Each row runs once in a small folder and once with 600 extra entries.
  for (const int filler : {0, 600}) {
    for (const auto& c : table) {
      const fs::path work = Root() / "Work";
      // Each row starts from a fresh folder, so changes made by earlier rows do not remain.
      fs::remove_all(work);
      fs::create_directories(work);
      AddFiller(work, filler);
      for (const char* name : c.before) WriteFile(work / name, name);
      // The layer looks into the folder, so that it knows it.
      EXPECT_EQ(Pick(work, std::string("C:\\Work\\") + c.primed, PathUse::Existing), c.primedAs) << c.what;
      // A Create lookup also runs before the change, so the folder has been looked into for both
      // uses.
      EXPECT_EQ(Pick(work, "C:\\Work\\unrelated.new", PathUse::Create), "unrelated.new") << c.what;

      // The folder's time is saved here and restored right after the change, so only the contents
      // differ.
      const auto seen = fs::last_write_time(work);
      switch (c.action) {
        case Action::Create:
          WriteFile(work / c.to, "behind");
          break;
        case Action::Rename:
          fs::rename(work / c.from, work / c.to);
          break;
        case Action::Delete:
          fs::remove(work / c.from);
          break;
        case Action::MakeFolder:
          fs::create_directory(work / c.to);
          break;
      }
      fs::last_write_time(work, seen);

      const std::string asked = std::string("C:\\Work\\") + c.asked;
      std::string picked;
      plat::SetLastError(0);
      if (const auto host = ToHostPath(asked.c_str(), c.use)) {
        // Taken relative to work, so a result inside a subfolder shows as "Data/new.txt".
        picked = fs::relative(*host, work).string();
      } else {
        picked = "error " + std::to_string(plat::GetLastError());
      }
      EXPECT_EQ(picked, c.picked) << c.what << " among " << filler << " more";
    }
  }
}

// The layer keeps the index of a few folders only; a folder whose index it
// dropped is read anew, changes made meanwhile included.
TEST_F(CoreTest, ManyFoldersStayCorrectBeyondTheIndexedFew) {
  // Twenty folders of 300 files each. Round 0 creates them, and each round writes one new name per
  // folder behind the layer's back.
  constexpr int kFolders = 20;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kFolders; ++i) {
      const fs::path folder = Root() / ("F" + std::to_string(i));
      if (round == 0) {
        fs::create_directories(folder);
        AddFiller(folder, 300);
      }
      const std::string name = "File" + std::to_string(round) + ".Txt";
      // The name is missing when asked for, and is then written directly on the host, after the
      // layer has looked into the folder.
      EXPECT_EQ(Pick(folder, "C:\\f" + std::to_string(i) + "\\" + name, PathUse::Existing), "error 2");
      WriteFile(folder / name, "x");
    }
    for (int i = 0; i < kFolders; ++i) {
      const fs::path folder = root_ / ("F" + std::to_string(i));
      // Asked for again in another case, every folder must now yield the file written after the
      // first lookup.
      EXPECT_EQ(
          Pick(folder, "C:\\F" + std::to_string(i) + "\\FILE" + std::to_string(round) + ".TXT", PathUse::Existing),
          "File" + std::to_string(round) + ".Txt")
          << i;
    }
  }
}

// What the layer creates and deletes itself is seen as well, in a folder of
// many entries.
TEST_F(CoreTest, OwnCreatesAndDeletesInALargeFolder) {
  const fs::path work = Root() / "Big";
  fs::create_directories(work);
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "C:\\Big\\Name" + std::to_string(i) + ".Dat";
    // The files are made through the layer's own fopen, so the layer creates them itself.
    plat::crt::FILE* file = plat::crt::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    plat::crt::fclose(file);
  }
  int deleted = 0;
  // Every seventh name is checked. The even ones among them, the multiples of 14 from 0 to 2996,
  // are deleted: 215 names.
  for (int i = 0; i < kFiles; i += 7) {
    const std::string upper = "C:\\BIG\\NAME" + std::to_string(i) + ".DAT";
    EXPECT_EQ(Pick(work, upper, PathUse::Existing), "Name" + std::to_string(i) + ".Dat");
    if (i % 2 == 0) {
      EXPECT_TRUE(plat::DeleteFileA(upper.c_str())) << upper;
      ++deleted;
      EXPECT_EQ(Pick(work, upper, PathUse::Existing), "error 2");
      // After the deletion, Create takes the name as written, not the old host spelling.
      EXPECT_EQ(Pick(work, upper, PathUse::Create), "NAME" + std::to_string(i) + ".DAT");
    }
  }
  // 1 is not a multiple of 7, so Name1.Dat still exists, and its spelling on disk wins for Create.
  EXPECT_EQ(Pick(work, "C:\\Big\\name1.dat", PathUse::Create), "Name1.Dat");
  // 3000 files less the 215 deleted leaves 2785 entries.
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), kFiles - deleted);
}

}  // namespace
}  // namespace platform_test

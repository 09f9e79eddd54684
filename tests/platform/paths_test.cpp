// Windows paths to host paths: drive C:, separators, letter case, limits.
#include "core_fixture.h"
#include "internal.h"

namespace kelvast_test {
namespace {

using plat::detail::PathUse;
using plat::detail::ToHostPath;

// One row of the translation table: a row with a non-null expected checks the host path, and a row
// with a null expected checks that translation fails with the given error instead.
struct PathCase {
  const char* path;       // "@" stands for the temporary folder as an absolute POSIX path
  PathUse use;
  const char* expected;   // relative to drive C:'s folder ("/..." relative to the temporary folder)
  // In the table, 2 marks a missing last component, and 3 marks a missing folder, a drive other
  // than C:, or an empty path.
  plat::DWORD error;      // when expected is null
};

// Prints the parameter as "create " or "open " followed by the path, with backslashes turned into
// slashes; every use other than Create prints as "open".
void PrintTo(const PathCase& c, std::ostream* os) {
  std::string shown = c.path;  // ctest names do not keep backslashes
  for (char& ch : shown) ch = ch == '\\' ? '/' : ch;
  *os << (c.use == PathUse::Create ? "create " : "open ") << shown;
}

class PathTest : public CoreTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  // Builds the tree the table relies on: names in mixed letter case under Work, a Sub folder,
  // "plain" as a file so that creating beneath it fails with 3, and temp_/posix for the absolute
  // POSIX rows.
  void SetUp() override {
    CoreTest::SetUp();
    fs::create_directories(Root() / "Work" / "Sub");
    WriteFile(Root() / "Work" / "INSTALL.EXE", "x");
    WriteFile(Root() / "Work" / "readme.txt", "x");
    WriteFile(Root() / "plain", "x");
    fs::create_directories(temp_ / "posix");
  }
};

TEST_P(PathTest, Translates) {
  const auto& c = GetParam();
  std::string path = c.path;
  // For the empty row, path[0] reads the string's terminating null, so no substitution happens and
  // the empty path reaches ToHostPath unchanged.
  if (path[0] == '@') path = temp_.string() + path.substr(1);
  // Clearing the last error first means the check at the error branch sees only what ToHostPath
  // set.
  plat::SetLastError(0);
  const auto host = ToHostPath(path.c_str(), c.use);
  if (c.expected == nullptr) {
    EXPECT_FALSE(host.has_value()) << path << " gave " << host.value_or("");
    EXPECT_EQ(plat::GetLastError(), c.error) << path;
    return;
  }
  ASSERT_TRUE(host.has_value()) << path << " error " << plat::GetLastError();
  std::string expected = c.expected;
  // A leading '/' is appended to the temporary folder, and anything else is joined under root_;
  // the "C:\\" row gives (root_ / "").string(), which ends in a separator that the loop below
  // trims off.
  expected = expected[0] == '/' ? temp_.string() + expected : (root_ / expected).string();
  while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
  EXPECT_EQ(*host, expected) << path;
}


// On disk, existing names resolve to their stored spelling ("c:/work/install.exe" gives
// Work/INSTALL.EXE), a new file keeps its given spelling while its folders are resolved, and "."
// and ".." pass through untouched.
INSTANTIATE_TEST_SUITE_P(
    Table, PathTest,
    ::testing::Values(
        PathCase{"C:\\Work\\INSTALL.EXE", PathUse::Existing, "Work/INSTALL.EXE", 0},
        PathCase{"c:/work/install.exe", PathUse::Existing, "Work/INSTALL.EXE", 0},
        PathCase{"C:\\WORK\\Readme.TXT", PathUse::Existing, "Work/readme.txt", 0},
        PathCase{"C:\\Work\\\\Sub\\", PathUse::Existing, "Work/Sub", 0},
        PathCase{"C:\\", PathUse::Existing, "", 0},
        PathCase{"C:\\Work\\.\\..\\Work", PathUse::Existing, "Work/./../Work", 0},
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

// "C:\\" plus 256 letters is 259 characters and is accepted; one more makes 260, which fails with
// 206.
TEST_F(CoreTest, TooLongPathGives206) {
  const std::string within = "C:\\" + std::string(256, 'a');  // 259 characters
  const std::string beyond = within + "b";
  EXPECT_TRUE(ToHostPath(within.c_str(), PathUse::Create).has_value());
  EXPECT_FALSE(ToHostPath(beyond.c_str(), PathUse::Create).has_value());
  EXPECT_EQ(plat::GetLastError(), 206u);
}

// The first call gives root_ and leaves a WINDOWS folder readable only by its owner; after
// KELVAST_ROOT changes, the next call follows it and creates the new root and its WINDOWS folder.
TEST_F(CoreTest, DriveRootFollowsKelvastRootAndHasWindowsFolder) {
  const auto first = plat::detail::DriveRoot();
  EXPECT_EQ(first, root_.string());
  EXPECT_TRUE(fs::is_directory(root_ / "WINDOWS"));
  EXPECT_EQ(fs::status(root_ / "WINDOWS").permissions() & fs::perms::all, fs::perms::owner_all);

  const auto other = temp_ / "other" / "root";
  ::setenv("KELVAST_ROOT", other.c_str(), 1);
  EXPECT_EQ(plat::detail::DriveRoot(), other.string());
  EXPECT_TRUE(fs::is_directory(other / "WINDOWS"));
  EXPECT_EQ(fs::status(other).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A relative path is matched against the current folder and stays relative: "data\\File.txt"
// becomes "Data/File.txt", with the folder's stored case and the new file's given case.
TEST_F(CoreTest, RelativePathUsesCurrentFolder) {
  fs::create_directories(temp_ / "cwd" / "Data");
  const auto saved = fs::current_path();
  fs::current_path(temp_ / "cwd");
  const auto host = ToHostPath("data\\File.txt", PathUse::Create);
  const auto dot = ToHostPath(".", PathUse::Existing);
  // The folder is restored before any ASSERT, because a failing ASSERT returns at once and would
  // leave the process in the temporary folder.
  fs::current_path(saved);
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(*host, "Data/File.txt");
  ASSERT_TRUE(dot.has_value());
  EXPECT_EQ(*dot, ".");
}

}  // namespace
}  // namespace kelvast_test

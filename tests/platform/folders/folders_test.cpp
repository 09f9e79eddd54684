// Folder searches, folder creation and removal, deletion, attributes.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>

#include "core_fixture.h"

namespace platform_test {
namespace {

using namespace plat;

// Every name a search yields, in order, with its attributes.
std::vector<std::pair<std::string, DWORD>> Search(const char* pattern, DWORD* error) {
  // Entries are collected in the order FindNextFileA returns them. The caller's error receives the
  // last-error value after the final call: ERROR_NO_MORE_FILES when a search runs to its end, or
  // the failure code when FindFirstFileA matched nothing.
  std::vector<std::pair<std::string, DWORD>> found;
  WIN32_FIND_DATAA data;
  // The last-error value is cleared first, so a code left by an earlier call cannot pass for this
  // search's code.
  SetLastError(0);
  HANDLE h = FindFirstFileA(pattern, &data);
  // When FindFirstFileA fails there is no handle to close, and the returned list stays empty.
  // Callers tell "no match" apart from "no folder" only by the error.
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return found;
  }
  // This is a do-while because FindFirstFileA has already filled data with the first entry; a
  // plain while loop would drop that entry.
  do {
    found.emplace_back(data.cFileName, data.dwFileAttributes);
  } while (FindNextFileA(h, &data));
  *error = GetLastError();
  // The error is stored before FindClose runs, so the recorded code is the one the search left
  // behind.
  EXPECT_TRUE(FindClose(h));
  return found;
}

// Keeps only the names, in search order, so tables can compare against a plain list of strings.
std::vector<std::string> Names(const std::vector<std::pair<std::string, DWORD>>& found) {
  std::vector<std::string> names;
  for (const auto& f : found) names.push_back(f.first);
  return names;
}

// Each test starts with Work holding one subfolder and four files: an upper-case name, a
// lower-case name, a name without an extension and a name starting with a dot. The five bytes of
// INSTALL.EXE are the size that AttributesSizesAndTimes checks.
class FindTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fs::create_directories(Root() / "Work" / "Sub");
    WriteFile(root_ / "Work" / "INSTALL.EXE", "12345");
    WriteFile(root_ / "Work" / "readme.txt", "x");
    WriteFile(root_ / "Work" / "noext", "");
    WriteFile(root_ / "Work" / ".hidden", "");
  }
};

// Expected lists are in byte order: "." and ".." first, then ".hidden" ('.' 0x2E), "INSTALL.EXE"
// ('I' 0x49), "Sub" ('S' 0x53), and only then the lower-case "noext" and "readme.txt". "*.*" also
// matches names without a dot, and "*E*" matches a lower-case e in any name except Sub.
TEST_F(FindTest, WildcardsMatchIgnoringCase) {
  const struct {
    const char* pattern;
    std::vector<std::string> names;
  } table[] = {
      {"C:\\Work\\*.*", {".", "..", ".hidden", "INSTALL.EXE", "Sub", "noext", "readme.txt"}},
      {"C:\\work\\*", {".", "..", ".hidden", "INSTALL.EXE", "Sub", "noext", "readme.txt"}},
      {"c:/WORK/*.exe", {"INSTALL.EXE"}},
      {"C:\\Work\\?EADME.*", {"readme.txt"}},
      {"C:\\Work\\*E*", {".hidden", "INSTALL.EXE", "noext", "readme.txt"}},
      {"C:\\Work\\no???", {"noext"}},
      {"C:\\Work\\install.exe", {"INSTALL.EXE"}},  // no wildcard: that one entry
      {"C:\\work\\sub", {"Sub"}},
  };
  for (const auto& c : table) {
    DWORD error = 0;
    // Every row must end with ERROR_NO_MORE_FILES, including the lookups without wildcards that
    // return a single entry.
    EXPECT_EQ(Names(Search(c.pattern, &error)), c.names) << c.pattern;
    EXPECT_EQ(error, ERROR_NO_MORE_FILES) << c.pattern;
  }
}

// Removing every write bit must show as READONLY. A symbolic link must report REPARSE_POINT
// together with the kind of its target.
TEST_F(FindTest, AttributesSizesAndTimes) {
  fs::permissions(root_ / "Work" / "readme.txt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  // The links exist only in this test, and the table reaches them by lower-case names that differ
  // from the host names.
  fs::create_symlink(root_ / "Work" / "Sub", root_ / "Work" / "LinkDir");
  fs::create_symlink(root_ / "Work" / "noext", root_ / "Work" / "LinkFile");
  WIN32_FIND_DATAA data;
  const struct {
    const char* path;
    DWORD attributes;
  } table[] = {
      {"C:\\Work\\Sub", FILE_ATTRIBUTE_DIRECTORY},
      {"C:\\Work\\noext", FILE_ATTRIBUTE_NORMAL},
      {"C:\\Work\\readme.txt", FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY},
      {"C:\\Work\\linkdir", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
      {"C:\\Work\\linkfile", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL},
  };
  for (const auto& c : table) {
    // FindFirstFileA and GetFileAttributesA must report the same attributes for every row.
    HANDLE h = FindFirstFileA(c.path, &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(data.dwFileAttributes, c.attributes) << c.path;
    FindClose(h);
    EXPECT_EQ(GetFileAttributesA(c.path), c.attributes) << c.path;
  }

  // The time is set 400 days back so that it cannot match the time the file was written in SetUp.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(root_ / "Work" / "INSTALL.EXE", stamp);
  HANDLE h = FindFirstFileA("C:\\Work\\install.exe", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  // The size is the five bytes written in SetUp. The high word is zero because the size fits in 32
  // bits.
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // FILETIME holds 100 ns ticks counted since 1601, split into two 32-bit halves; they are joined
  // here into one 64-bit count.
  const std::uint64_t ticks =
      (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  // file_clock and the system clock need not share an epoch, so to_sys converts the stamp before
  // Unix seconds are taken.
  const auto unixSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(stamp).time_since_epoch())
          .count();
  // Dividing by 10,000,000 gives seconds since 1601, and subtracting 11,644,473,600 moves the
  // count to 1970. For example, 116444736000000000 ticks give 0. Integer division drops fractions
  // of a second on this side, and duration_cast truncates on the other.
  EXPECT_EQ(static_cast<long long>(ticks / 10000000ull) - 11644473600ll, unixSeconds);
}

// A pattern that matches nothing, or a missing file in an existing folder, gives FILE_NOT_FOUND. A
// missing folder, a file used as a folder, or a drive other than C: gives PATH_NOT_FOUND. A bare
// trailing separator gives FILE_NOT_FOUND.
TEST_F(FindTest, SearchErrors) {
  const struct {
    const char* pattern;
    DWORD error;
  } table[] = {
      {"C:\\Work\\*.zip", ERROR_FILE_NOT_FOUND},
      {"C:\\Work\\missing", ERROR_FILE_NOT_FOUND},
      {"C:\\Gone\\*.*", ERROR_PATH_NOT_FOUND},
      {"C:\\Gone\\file", ERROR_PATH_NOT_FOUND},
      {"C:\\Work\\readme.txt\\*", ERROR_PATH_NOT_FOUND},
      {"D:\\Work\\*.*", ERROR_PATH_NOT_FOUND},
      {"C:\\Work\\", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : table) {
    DWORD error = 0;
    EXPECT_TRUE(Search(c.pattern, &error).empty()) << c.pattern;
    EXPECT_EQ(error, c.error) << c.pattern;
  }
  WIN32_FIND_DATAA data;
  // An invalid handle makes FindNextFileA fail with ERROR_INVALID_HANDLE rather than report the
  // end of a search.
  EXPECT_FALSE(FindNextFileA(INVALID_HANDLE_VALUE, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindClose(nullptr));
}

// A close that fails is reported, yet the handle is gone all the same: what
// it held is released, for a file handle and for a search alike.
TEST_F(FindTest, AFailedCloseIsReportedAndStillReleasesTheHandle) {
  // Counts the process's open descriptors through /proc/self/fd. Each count includes the
  // iterator's own descriptor in the same way, so two counts can be compared.
  const auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  // Each row pairs a fault spec, written "service=code", with how to open and close the handle
  // that the fault hits.
  const struct {
    const char* fault;
    std::function<HANDLE()> open;
    std::function<BOOL(HANDLE)> close;
  } rows[] = {
      {"CloseHandle=112",
       [] {
         return CreateFileA("C:\\Work\\readme.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
       },
       [](HANDLE h) { return CloseHandle(h); }},
      {"FindClose=112",
       [] {
         WIN32_FIND_DATAA data;
         return FindFirstFileA("C:\\Work\\*", &data);
       },
       [](HANDLE h) { return FindClose(h); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    // The count is taken before the open, so an equal count afterwards shows that the handle's
    // descriptor went away despite the failed close.
    const auto before = openDescriptors();
    const HANDLE handle = row.open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Faults are armed only after the open succeeds, so the open itself cannot be hit.
    plat::testing::ClearFaults();
    ASSERT_TRUE(plat::testing::InjectFaults(row.fault));
    SetLastError(0);
    EXPECT_FALSE(row.close(handle));
    // The injected code must reach GetLastError unchanged.
    EXPECT_EQ(GetLastError(), 112u);
    // The fault is cleared before the descriptors are counted again and before the next row, so
    // nothing after the close sees it.
    plat::testing::ClearFaults();
    EXPECT_EQ(openDescriptors(), before);
  }
}

// Each call is recorded as an event. The expected list is built from the table in the same order,
// with failed calls ending in "|failed|" and their code.
TEST_F(CoreTest, CreateDeleteRemoveWithRecordedEvents) {
  WriteFile(Root() / "Ro.txt", "x");
  // Without owner write permission, DeleteFileA on Ro.txt is refused even though the folder itself
  // allows deletions.
  fs::permissions(root_ / "Ro.txt", fs::perms::owner_write, fs::perm_options::remove);
  struct Step {
    const char* service;
    const char* path;
    DWORD error;  // 0: succeeds
  };
  // Order matters. Inner is made before removing Work fails as not empty, and Inner is removed
  // before Work can be. The letter case of names varies from step to step to show that each
  // service matches names ignoring case.
  const Step steps[] = {
      {"CreateDirectoryA", "C:\\Work", 0},
      {"CreateDirectoryA", "C:\\WORK", ERROR_ALREADY_EXISTS},
      {"CreateDirectoryA", "C:\\No\\Sub", 3},
      {"CreateDirectoryA", "C:\\work\\Inner", 0},
      {"RemoveDirectoryA", "C:\\Work", ERROR_DIR_NOT_EMPTY},
      {"DeleteFileA", "C:\\Work\\inner", ERROR_ACCESS_DENIED},
      {"DeleteFileA", "C:\\Work\\none.txt", ERROR_FILE_NOT_FOUND},
      {"DeleteFileA", "C:\\ro.txt", ERROR_ACCESS_DENIED},
      {"RemoveDirectoryA", "C:\\ro.txt", ERROR_DIRECTORY},
      {"RemoveDirectoryA", "C:\\work\\INNER", 0},
      {"RemoveDirectoryA", "C:\\Work", 0},
  };
  std::vector<std::string> expected;
  for (const auto& s : steps) {
    SetLastError(0);
    const std::string service = s.service;
    // Chooses the service by its name; any name other than the first two runs RemoveDirectoryA.
    const BOOL ok = service == "CreateDirectoryA" ? CreateDirectoryA(s.path, nullptr)
                    : service == "DeleteFileA"    ? DeleteFileA(s.path)
                                                  : RemoveDirectoryA(s.path);
    // Only success against failure is compared. The error is checked just for failing rows,
    // because a successful call need not set it.
    EXPECT_EQ(ok != FALSE, s.error == 0) << s.service << " " << s.path;
    if (s.error != 0) {
      EXPECT_EQ(GetLastError(), s.error) << s.service << " " << s.path;
    }
    // The event format is "service|path", with "|failed|code" appended only for failing rows.
    expected.push_back(service + "|" + s.path + (s.error ? "|failed|" + std::to_string(s.error) : ""));
  }
  EXPECT_EQ(plat::testing::Events(), expected);
  EXPECT_FALSE(fs::exists(root_ / "Work"));
  // Ro.txt survives both its refused deletion and the refused folder removal.
  EXPECT_TRUE(fs::exists(root_ / "Ro.txt"));

  WriteFile(root_ / "Gone.txt", "x");
  // Deleting by a name in another case removes the host file. The attribute lookup that follows
  // must then fail with FILE_NOT_FOUND.
  EXPECT_TRUE(DeleteFileA("c:\\GONE.TXT"));
  EXPECT_FALSE(fs::exists(root_ / "Gone.txt"));
  EXPECT_EQ(GetFileAttributesA("C:\\Gone.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  plat::testing::ClearFaults();  // call counting starts again
  // The first CreateDirectoryA after the reset fails with the injected code. Nothing is created,
  // yet the failure is still recorded as the latest event.
  ASSERT_TRUE(plat::testing::InjectFaults("CreateDirectoryA=5"));
  EXPECT_FALSE(CreateDirectoryA("C:\\Denied", nullptr));
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_EQ(plat::testing::Events().back(), "CreateDirectoryA|C:\\Denied|failed|5");
  EXPECT_FALSE(fs::exists(root_ / "Denied"));
}

// Folders made through CreateDirectoryA get owner-only permissions. IsPrivateFolder accepts only
// such a folder itself: any group or others bit, a symbolic link, or a file fails with 5, and a
// missing folder fails with 2 or 3.
TEST_F(CoreTest, NewFoldersArePrivateAndIsPrivateFolderChecks) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Mine", nullptr));
  // Masking with perms::all compares only the nine permission bits and drops the sticky, set-user
  // and set-group bits.
  EXPECT_EQ(fs::status(root_ / "Mine").permissions() & fs::perms::all, fs::perms::owner_all);
  fs::create_directories(root_ / "Shared");
  fs::permissions(root_ / "Shared", fs::perms::owner_all | fs::perms::others_all);
  fs::create_directories(root_ / "Group");
  fs::permissions(root_ / "Group", fs::perms::owner_all | fs::perms::group_write);
  // The link points at the private folder Mine, yet its row expects a refusal.
  fs::create_directory_symlink(root_ / "Mine", root_ / "Link");
  WriteFile(root_ / "File", "x");
  const struct {
    const char* path;
    BOOL result;
    DWORD error;
  } table[] = {
      {"C:\\mine", TRUE, 0},  {"C:\\Shared", FALSE, 5}, {"C:\\Group", FALSE, 5},     {"C:\\Link", FALSE, 5},
      {"C:\\File", FALSE, 5}, {"C:\\Absent", FALSE, 2}, {"C:\\Absent\\x", FALSE, 3},
  };
  for (const auto& c : table) {
    // The last-error value is reset so that the successful row must actually leave 0.
    SetLastError(0);
    EXPECT_EQ(IsPrivateFolder(c.path), c.result) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST_F(CoreTest, WindowsFolder) {
  char buffer[MAX_PATH];
  // The return value is the length without the terminator: "C:\WINDOWS" has 10 characters.
  EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "C:\\WINDOWS");
  EXPECT_TRUE(fs::is_directory(root_ / "WINDOWS"));
  char small[10];
  std::memset(small, 'Z', sizeof small);
  // Ten bytes cannot hold 10 characters plus the terminator. The call returns 11, the size needed,
  // and the untouched 'Z' shows nothing was written.
  EXPECT_EQ(GetWindowsDirectoryA(small, sizeof small), 11u);
  EXPECT_EQ(small[0], 'Z');
  EXPECT_EQ(GetFileAttributesA(buffer), FILE_ATTRIBUTE_DIRECTORY);
}

// A large folder: every entry comes once, with its details, also while the
// entries already seen are deleted one by one. The layer's own window holds
// them all, and they come in byte order ("." and ".." first); a small window
// takes many passes, one of which ends among the names of one inode, and they
// come in the order of inode numbers (the names of one inode in byte order).
TEST_F(CoreTest, LargeFolderSearchYieldsEveryEntryOnceWhileDeleting) {
  const fs::path work = Root() / "Large";
  constexpr int kFiles = 2500;
  constexpr int kLinks = 80;  // more names for one file than a small window holds
  // Window 0 keeps the layer's own window size, which holds every entry. A window of 1000 forces
  // several passes over the 2583 entries.
  for (const std::size_t window : {std::size_t{0}, std::size_t{1000}}) {
    plat::testing::SetSearchWindow(window);
    for (const bool deleting : {false, true}) {
      fs::create_directories(work / "Sub");
      for (int i = 0; i < kFiles; ++i) {
        // Every third file ends in ".txt". The size i % 50 lets each entry's size be checked from
        // its name. Names that are fewer than 50 bytes long still differ from one another.
        WriteFile(work / ("n" + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".dat")), std::string(i % 50, 'x'));
      }
      // All 80 links share the inode of n7.dat, so 81 names belong to one inode. That is more than
      // one small window holds, so some pass ends partway through them.
      for (int i = 0; i < kLinks; ++i) fs::create_hard_link(work / "n7.dat", work / ("n7-" + std::to_string(i)));
      std::map<std::string, int> seen;
      // The first field -1 puts the starting key below every real key, whose first field is 0 or
      // 1.
      std::tuple<int, ino_t, std::string> last{-1, 0, ""};
      WIN32_FIND_DATAA data;
      HANDLE h = FindFirstFileA("C:\\large\\*.*", &data);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      do {
        const std::string name = data.cFileName;
        ++seen[name];
        struct stat info {};
        ASSERT_EQ(::lstat((work / name).c_str(), &info), 0) << name;
        const bool dots = name == "." || name == "..";
        // With window 0 the key is (0 for the dots, else 1; name), so the dots come first and then
        // byte order. With window 1000 the key is (inode, name). Strict growth rejects repeated
        // entries as well as order.
        const auto key = window == 0 ? std::tuple(dots ? 0 : 1, ino_t{0}, name) : std::tuple(0, info.st_ino, name);
        EXPECT_LT(last, key) << name << " after " << std::get<2>(last) << ", window " << window;
        last = key;
        // The dots and Sub are skipped for the size check and never deleted, which leaves Sub as
        // the only entry when deleting.
        if (name == "." || name == ".." || name == "Sub") {
          EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY) << name;
          continue;
        }
        // stoi reads digits only up to the first other character: "n12.txt" gives 12, and "n7-40"
        // gives 7, the number of the file the link shares, so the expected size matches.
        const int i = std::stoi(name.substr(1));
        EXPECT_EQ(data.nFileSizeLow, static_cast<DWORD>(i % 50)) << name;
        if (deleting) {
          // The entry just returned is deleted while the search is still open; every entry that
          // has not come yet must still come exactly once.
          EXPECT_TRUE(DeleteFileA(("C:\\Large\\" + name).c_str())) << name;
        }
      } while (FindNextFileA(h, &data));
      EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
      EXPECT_TRUE(FindClose(h));
      // 2500 files, 80 links, and ".", ".." and Sub make 2583 distinct names.
      EXPECT_EQ(seen.size(), kFiles + kLinks + 3u) << window;
      EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const auto& e) { return e.second == 1; })) << window;
      if (deleting) {
        // Only Sub remains; directory_iterator does not list "." or "..".
        EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1) << window;
      }
      // Removing the folder lets the next round start from the same contents.
      fs::remove_all(work);
    }
  }
  // The default window is restored so the rest of the test, and later tests, use the layer's own
  // size.
  plat::testing::SetSearchWindow(0);

  // With a pattern, only the matching entries count.
  fs::create_directories(work);
  // The files end in upper-case ".TXT" while the pattern is lower case, so only case-insensitive
  // matching finds them; other.dat is the only name that must not match.
  for (int i = 0; i < kFiles; ++i) WriteFile(work / ("n" + std::to_string(i) + ".TXT"), "");
  WriteFile(work / "other.dat", "");
  int matched = 0;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA("C:\\Large\\*.txt", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do {
    EXPECT_NE(std::string(data.cFileName), "other.dat");
    ++matched;
  } while (FindNextFileA(h, &data));
  EXPECT_TRUE(FindClose(h));
  EXPECT_EQ(matched, kFiles);
}

// The temporary folder: the first of TMP, TEMP and TMPDIR that names a
// folder, else /tmp, always ending in a separator; nothing is made for it.
TEST_F(CoreTest, TempPathTakesTheFirstOfTmpTempAndTmpdirThatNamesAFolder) {
  // Of these, only a and b and drive C:'s Temp name folders. The file, the missing path and the
  // overlong path must each be passed over.
  fs::create_directories(temp_ / "a");
  fs::create_directories(temp_ / "b");
  fs::create_directories(Root() / "Temp");
  WriteFile(temp_ / "file", "x");
  const std::string a = (temp_ / "a").string();
  const std::string b = (temp_ / "b").string();
  const std::string bSlash = b + "/";
  const std::string missing = (temp_ / "missing").string();
  const std::string file = (temp_ / "file").string();
  // Longer than MAX_PATH, and never created, so the row must fall through to TMPDIR.
  const std::string tooLong = a + "/" + std::string(MAX_PATH, 'x');
  const struct {
    const char* tmp;  // nullptr: unset
    const char* temp;
    const char* tmpdir;
    std::string expected;
  } table[] = {
      {a.c_str(), b.c_str(), b.c_str(), a + "\\"},
      {nullptr, bSlash.c_str(), a.c_str(), bSlash},
      {"", "", b.c_str(), b + "\\"},
      {missing.c_str(), file.c_str(), b.c_str(), b + "\\"},
      {"C:\\Temp", a.c_str(), nullptr, "C:\\Temp\\"},
      {tooLong.c_str(), nullptr, a.c_str(), a + "\\"},
      {nullptr, nullptr, nullptr, "/tmp\\"},
      {missing.c_str(), "", missing.c_str(), "/tmp\\"},
  };
  const char* names[] = {"TMP", "TEMP", "TMPDIR"};
  // The current values are kept so the process environment can be restored after the loop.
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
  }
  for (const auto& row : table) {
    const char* values[] = {row.tmp, row.temp, row.tmpdir};
    for (int i = 0; i < 3; ++i) {
      if (values[i] != nullptr) {
        ::setenv(names[i], values[i], 1);
      } else {
        ::unsetenv(names[i]);
      }
    }
    char buffer[MAX_PATH];
    std::memset(buffer, 'Z', sizeof buffer);
    // The return is the length without the terminator. A value that already ends in '/' gets no
    // backslash added, and the /tmp fallback gets "\" appended.
    EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), row.expected.size()) << row.expected;
    EXPECT_EQ(std::string(buffer), row.expected);
    // Too small a buffer: the size needed, and the buffer untouched.
    std::memset(buffer, 'Z', sizeof buffer);
    // The needed size counts the terminator. For "C:\Temp\", 8 characters, an 8-byte buffer gets 9
    // back and keeps its 'Z' fill.
    const auto needed = static_cast<DWORD>(row.expected.size() + 1);
    EXPECT_EQ(GetTempPathA(needed - 1, buffer), needed) << row.expected;
    EXPECT_EQ(buffer[0], 'Z');
  }
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  // Naming a missing folder in the variables must not create it.
  EXPECT_FALSE(fs::exists(temp_ / "missing"));
}

}  // namespace
}  // namespace platform_test

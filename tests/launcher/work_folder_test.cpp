/*
 * Tests how the launcher chooses, creates, fills and removes its work folder. CreateWorkFolder
 * takes a base from TMP, TEMP or TMPDIR and forms Kelvast.tmp under it, or a private folder with a
 * six-character suffix beside a Kelvast.tmp that is foreign, held or stuck. ExtractFiles writes
 * the payload's files into the chosen folder, and RemoveWorkFolder empties and deletes it. The
 * tests run on the LauncherTest fixture and read the platform layer's event log for the calls
 * made. They use its fault injection, where "Name@N=code" fails the Nth call to Name with that
 * code, counted from the last ClearFaults.
 */
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "fixture.h"
#include "run_program.h"

namespace launcher_test {
namespace {

namespace fs = std::filesystem;
namespace kl = kelvast::launcher;

// Turns a thrown kl::CError into its code and returns 0 when the action returns normally, so
// expected failures compare as plain numbers. Exceptions of other types pass through, and a CError
// whose code is 0 would look like success.
plat::DWORD CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const kl::CError& error) {
    return error.Code();
  }
  return 0;
}

// ---------------------------------------------------------------- folder choice
struct ChoiceCase {
  // Used both as the test name suffix, through the name lambda of the instantiation, and by
  // PrintTo, so it must stay a valid gtest name.
  const char* label;
  // Sets TMP, TEMP and TMPDIR; returns the expected work folder path.
  std::function<std::string(const fs::path& dir, const fs::path& tmp)> setup;
  // gtest prints a parameter with this hook in failure messages; without it, it would try to print
  // the std::function member.
  friend void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.label; }
};

class FolderChoiceTest : public LauncherTest, public ::testing::WithParamInterface<ChoiceCase> {};

// The setup runs before CreateWorkFolder so its environment changes are the ones read. The
// expected string pins the exact separator: a backslash is added before Kelvast.tmp unless the
// base already ends in a slash or backslash.
TEST_P(FolderChoiceTest, FormsThePathAndCreatesAPrivateFolder) {
  const std::string expected = GetParam().setup(dir_, tmp_);
  kl::CreateWorkFolder();
  EXPECT_EQ(std::string(kl::WorkFolderPath()), expected);
  EXPECT_TRUE(kl::OwnsWorkFolder());
  // The launcher joins with backslashes, which std::filesystem on this host does not take as
  // separators, so they are turned into slashes before the folder is looked up.
  std::string onDisk = kl::WorkFolderPath();
  std::replace(onDisk.begin(), onDisk.end(), '\\', '/');
  // Equality, not a mask: the folder must have every owner bit and no group or other bit.
  EXPECT_EQ(fs::status(onDisk).permissions(), fs::perms::owner_all);
  // Drive C: is no place for it: nothing is made there.
  EXPECT_TRUE(fs::is_empty(root_));
  // Exactly one directory creation is logged, for the expected path, so no parent or other
  // candidate folder was created along the way.
  EXPECT_EQ(EventsOf("CreateDirectoryA"), std::vector<std::string>{"CreateDirectoryA|" + expected});
  EXPECT_TRUE(kl::IsDirectory(expected.c_str()));
}

// Each case returns the path it expects; any environment it does not change is left as the fixture
// set it.
INSTANTIATE_TEST_SUITE_P(Bases, FolderChoiceTest,
                         ::testing::Values(ChoiceCase{"TmpFolder",
                                                      [](const fs::path&, const fs::path& tmp) {
                                                        // With the fixture's environment unchanged, the base
                                                        // the launcher picks is tmp_.
                                                        return tmp.string() + "\\Kelvast.tmp";
                                                      }},
                                           ChoiceCase{"TmpEndsInBackslash",
                                                      [](const fs::path&, const fs::path& tmp) {
                                                        // A base ending in a backslash gets no second one,
                                                        // so the expected path has a single backslash.
                                                        SetEnv("TMP", tmp.string() + "\\");
                                                        return tmp.string() + "\\Kelvast.tmp";
                                                      }},
                                           ChoiceCase{"TmpEndsInSlash",
                                                      [](const fs::path&, const fs::path& tmp) {
                                                        // A trailing slash is kept as the separator: the
                                                        // result is "<tmp>/Kelvast.tmp", with no backslash
                                                        // added.
                                                        SetEnv("TMP", tmp.string() + "/");
                                                        return tmp.string() + "/Kelvast.tmp";
                                                      }},
                                           ChoiceCase{"TempWhenTmpUnset",
                                                      [](const fs::path& dir, const fs::path&) {
                                                        // With TMP unset the choice falls to TEMP, which
                                                        // must name an existing folder, hence the
                                                        // create_directory first.
                                                        UnsetEnv("TMP");
                                                        fs::create_directory(dir / "temp");
                                                        SetEnv("TEMP", (dir / "temp").string());
                                                        return (dir / "temp").string() + "\\Kelvast.tmp";
                                                      }},
                                           // Neither names a folder: the system's temporary folder.
                                           ChoiceCase{"SystemTempWhenTmpEmptyAndTempAFile",
                                                      [](const fs::path& dir, const fs::path&) {
                                                        // An empty TMP and a TEMP naming a file are both
                                                        // passed over, so TMPDIR is used, still joined with
                                                        // a backslash.
                                                        SetEnv("TMP", "");
                                                        WriteFile(dir / "afile", "x");
                                                        SetEnv("TEMP", (dir / "afile").string());
                                                        fs::create_directory(dir / "tmpdir");
                                                        SetEnv("TMPDIR", (dir / "tmpdir").string());
                                                        return (dir / "tmpdir").string() + "\\Kelvast.tmp";
                                                      }},
                                           ChoiceCase{"TempWhenTmpHasWildcards",
                                                      [](const fs::path& dir, const fs::path&) {
                                                        // TMP holds a '?' pattern, which IsDirectory refuses
                                                        // even where it would match a folder, so TEMP wins.
                                                        SetEnv("TMP", (dir / "tm?").string());
                                                        fs::create_directory(dir / "temp");
                                                        SetEnv("TEMP", (dir / "temp").string());
                                                        return (dir / "temp").string() + "\\Kelvast.tmp";
                                                      }},
                                           ChoiceCase{"SystemTempWhenTmpMissing",
                                                      [](const fs::path& dir, const fs::path&) {
                                                        // TMP naming a missing folder is skipped; TMPDIR
                                                        // ends in a slash, so no backslash is added after
                                                        // it.
                                                        SetEnv("TMP", (dir / "nowhere").string());
                                                        fs::create_directory(dir / "tmpdir");
                                                        SetEnv("TMPDIR", (dir / "tmpdir").string() + "/");
                                                        return (dir / "tmpdir").string() + "/Kelvast.tmp";
                                                      }}),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.label; });

using WorkFolderTest = LauncherTest;

// IsDirectory is true only for an existing folder named literally, with or without a trailing
// backslash.
TEST_F(WorkFolderTest, IsDirectoryTellsFoldersFromFilesAndNothing) {
  WriteFile(dir_ / "file", "x");
  EXPECT_TRUE(kl::IsDirectory(tmp_.string().c_str()));
  EXPECT_TRUE(kl::IsDirectory((tmp_.string() + "\\").c_str()));
  EXPECT_FALSE(kl::IsDirectory((dir_ / "file").string().c_str()));
  EXPECT_FALSE(kl::IsDirectory((dir_ / "missing").string().c_str()));
  // Empty and null names are answered false rather than looked up.
  EXPECT_FALSE(kl::IsDirectory(""));
  EXPECT_FALSE(kl::IsDirectory(nullptr));
  // A 300-character name is refused as well.
  EXPECT_FALSE(kl::IsDirectory(std::string(300, 'a').c_str()));
  // A pattern names no folder, even where it matches one.
  EXPECT_FALSE(kl::IsDirectory((dir_ / "tm?").string().c_str()));
  EXPECT_FALSE(kl::IsDirectory((dir_ / "t*").string().c_str()));
  // A wildcard in a middle component is refused too, not only one in the last component.
  EXPECT_FALSE(kl::IsDirectory((dir_.string() + "*\\tmp").c_str()));
}

// Builds a real folder whose path is exactly 250 characters, short enough to be a valid base but
// too long once "\Kelvast.tmp" (12 characters) is appended.
TEST_F(WorkFolderTest, BaseTooLongForThePathIsRefusedAndNothingIsFormed) {
  fs::path deep = dir_;
  // Each step adds 11 characters (separator plus ten), so the loop stops somewhere between 230 and
  // 240. That keeps the subtraction below positive.
  while (deep.string().size() < 230) {
    deep /= "dddddddddd";
  }
  // Example: at 233 characters this adds a separator and 250 - 233 - 1 = 16 'e's, for 250 in all.
  deep /= std::string(250 - deep.string().size() - 1, 'e');  // 250 characters
  fs::create_directories(deep);
  SetEnv("TMP", deep.string());
  ASSERT_LT(deep.string().size(), 260u);
  // The refusal is raised by CreateWorkFolder itself, before any folder is created.
  EXPECT_EQ(CodeOf([] { kl::CreateWorkFolder(); }), plat::ERROR_FILENAME_EXCED_RANGE);
  EXPECT_STREQ(kl::WorkFolderPath(), "");
  // With no path formed, removal that ignores errors has nothing to act on, and the empty event
  // log shows that no platform call was made.
  kl::RemoveWorkFolder(true);
  EXPECT_TRUE(plat::testing::Events().empty());
}

// The payload is opened and its header read before the folder is created; this order is kept by
// most tests here.
TEST_F(WorkFolderTest, ExistingPrivateFolderIsReusedAndItsOtherFilesGoWithTheRemoval) {
  fs::create_directory(WorkFolder());
  fs::permissions(WorkFolder(), fs::perms::owner_all);
  WriteFile(WorkFolder() / "a.txt", "old content that is longer");
  WriteFile(WorkFolder() / "old.txt", "left from before");
  UseLauncherFile(Deflate(Records("x", {{"a.txt", "new"}})));
  kl::OpenPayload(nullptr);
  kl::ReadPayloadHeader();
  kl::CreateWorkFolder();
  // No CreateDirectoryA event is logged, so the existing private Kelvast.tmp is used as it is.
  kl::ExtractFiles();
  EXPECT_TRUE(EventsOf("CreateDirectoryA").empty());
  // The old a.txt was longer, so an exact "new" shows that the file is truncated, not overwritten
  // in place.
  EXPECT_EQ(ReadFile(WorkFolder() / "a.txt"), "new");
  // Extraction touches only the payload's names; other files survive it.
  EXPECT_EQ(ReadFile(WorkFolder() / "old.txt"), "left from before");
  // With errors counted, removal deletes files it did not write, then the folder itself.
  kl::RemoveWorkFolder(false);
  EXPECT_FALSE(fs::exists(WorkFolder()));
}

// Something that is not this user's alone, or another run's folder, has the
// name Kelvast.tmp: the run makes a private folder beside it instead.
struct ForeignCase {
  // Name of the case in test names and failure output.
  const char* label;
  // Puts it in place; returns what keeps it alive (a handle of "another run").
  std::function<plat::HANDLE(const fs::path& workFolder, const fs::path& dir)> setup;
  friend void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.label; }
};

class ForeignWorkFolderTest : public LauncherTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignWorkFolderTest, APrivateFolderBesideItIsUsedAndNothingOfItIsTouched) {
  const plat::HANDLE other = GetParam().setup(WorkFolder(), dir_);
  const fs::path inside = dir_ / "elsewhere" / "keep.txt";
  // fs::is_directory follows links, so for the link case this reads keep.txt in the folder the
  // link points at; for a file named Kelvast.tmp it stays empty.
  const std::string before = fs::is_directory(WorkFolder()) ? ReadFile(WorkFolder() / "keep.txt") : "";

  kl::CreateWorkFolder();
  const std::string path = kl::WorkFolderPath();
  // The private folder is the Kelvast.tmp path plus a dot and six characters.
  const std::string prefix = tmp_.string() + "\\Kelvast.tmp.";
  ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
  ASSERT_EQ(path.size(), prefix.size() + 6);
  // Rebuilds the private folder as a host path: the part after tmp_ and its backslash is appended
  // to tmp_ with std::filesystem's own separator.
  const fs::path own = tmp_ / path.substr(tmp_.string().size() + 1);
  EXPECT_TRUE(kl::OwnsWorkFolder());
  EXPECT_TRUE(fs::is_directory(own));
  // The private folder must be a real folder, not a link somewhere else.
  EXPECT_FALSE(fs::is_symlink(own));
  EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
  // The only creation logged is the private folder's, so nothing was made inside or in place of
  // the foreign Kelvast.tmp.
  EXPECT_EQ(EventsOf("CreateDirectoryA"), std::vector<std::string>{"CreateDirectoryA|" + path});

  // Here the payload is opened after the folder is made, so CreateWorkFolder does not depend on
  // the payload being open.
  UseLauncherFile(Deflate(Records("x", {{"keep.txt", "payload"}})));
  kl::OpenPayload(nullptr);
  kl::ReadPayloadHeader();
  // keep.txt shares its name with the planted file; it must land in the private folder only.
  kl::ExtractFiles();
  EXPECT_EQ(ReadFile(own / "keep.txt"), "payload");
  kl::RemoveWorkFolder(false);
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(kl::OwnsWorkFolder());
  // What has the name Kelvast.tmp is as it was.
  if (!before.empty()) {
    EXPECT_EQ(ReadFile(WorkFolder() / "keep.txt"), before);
  }
  // symlink_status does not follow links, so a link, a file or a folder named Kelvast.tmp all
  // count as still there.
  EXPECT_TRUE(fs::exists(fs::symlink_status(WorkFolder())));
  // Closing the held handle ends the other run's lock.
  if (other != nullptr) {
    plat::CloseHandle(other);
  }
}

// A folder of this user's own that no one else may write, "someone else's".
void PlantFolder(const fs::path& folder, fs::perms mode) {
  fs::create_directory(folder);
  fs::permissions(folder, mode);
  // The text checked after the run, to show that the file was left as it was.
  WriteFile(folder / "keep.txt", "someone else's");
}

INSTANTIATE_TEST_SUITE_P(Folders, ForeignWorkFolderTest,
                         ::testing::Values(ForeignCase{"LinkToAFolder",
                                                       [](const fs::path& work, const fs::path& dir) -> plat::HANDLE {
                                                         PlantFolder(dir / "elsewhere", fs::perms::owner_all);
                                                         // The argument order is target, then link:
                                                         // Kelvast.tmp becomes a link to the folder
                                                         // "elsewhere".
                                                         fs::create_directory_symlink(dir / "elsewhere", work);
                                                         return nullptr;
                                                       }},
                                           ForeignCase{"WritableByOthers",
                                                       [](const fs::path& work, const fs::path&) -> plat::HANDLE {
                                                         // perms::all gives group and others write access,
                                                         // which rules the folder out for the run.
                                                         PlantFolder(work, fs::perms::all);
                                                         return nullptr;
                                                       }},
                                           ForeignCase{"AFile",
                                                       [](const fs::path& work, const fs::path&) -> plat::HANDLE {
                                                         // A regular file takes the name, so no folder of
                                                         // that name can be opened or created.
                                                         WriteFile(work, "a file");
                                                         return nullptr;
                                                       }},
                                           ForeignCase{"HeldByAnotherRun",
                                                       [](const fs::path& work, const fs::path&) -> plat::HANDLE {
                                                         PlantFolder(work, fs::perms::owner_all);
                                                         // Opens the base folder first, so that Kelvast.tmp
                                                         // can be opened relative to it with a lock.
                                                         const plat::HANDLE base = plat::OpenFolderHandle(
                                                             work.parent_path().string().c_str());
                                                         EXPECT_NE(base, INVALID_HANDLE_VALUE);
                                                         // Keeping this locked handle open stands for another
                                                         // run that holds Kelvast.tmp.
                                                         const plat::HANDLE held = plat::OpenFolderInFolder(
                                                             base, "Kelvast.tmp", plat::FOLDER_LOCK);
                                                         EXPECT_NE(held, INVALID_HANDLE_VALUE);
                                                         // Only the lock on Kelvast.tmp needs to stay open;
                                                         // the base handle is closed at once.
                                                         plat::CloseHandle(base);
                                                         return held;
                                                       }}),
                         [](const ::testing::TestParamInfo<ForeignCase>& info) { return info.param.label; });

// While this run holds Kelvast.tmp, a locking open of it from outside fails with
// ERROR_SHARING_VIOLATION.
TEST_F(WorkFolderTest, AFolderHeldByThisRunIsLockedAgainstEveryOther) {
  kl::CreateWorkFolder();
  const plat::HANDLE base = plat::OpenFolderHandle(tmp_.string().c_str());
  ASSERT_NE(base, INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::OpenFolderInFolder(base, "Kelvast.tmp", plat::FOLDER_LOCK), INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_SHARING_VIOLATION);
  // Once the run has removed its folder, the name is free again.
  kl::RemoveWorkFolder(false);
  // After removal the name can be created and locked anew, so removal also drops the run's lock.
  const plat::HANDLE next = plat::OpenFolderInFolder(base, "Kelvast.tmp", plat::FOLDER_CREATE | plat::FOLDER_LOCK);
  EXPECT_NE(next, INVALID_HANDLE_VALUE);
  plat::CloseHandle(next);
  plat::CloseHandle(base);
}

// The folder is private and this user's, so after the retry it is used under its plain name.
TEST_F(WorkFolderTest, AKelvastTmpThatVanishesUnderTheLockIsLookedForAgain) {
  fs::create_directory(WorkFolder());
  fs::permissions(WorkFolder(), fs::perms::owner_all);
  // The first look finds it replaced; the creation then finds the name taken;
  // the second look has it.
  ASSERT_TRUE(plat::testing::InjectFaults("OpenFolderInFolder@1=2"));
  // The fault fails only the first OpenFolderInFolder call; the later calls run normally.
  kl::CreateWorkFolder();
  EXPECT_EQ(std::string(kl::WorkFolderPath()), WorkFolderText());
  // The creation is tried and logged as failed with code 183, and the run goes on to look again
  // instead of raising.
  EXPECT_EQ(EventsOf("CreateDirectoryA"),
            std::vector<std::string>{"CreateDirectoryA|" + WorkFolderText() + "|failed|183"});
  kl::RemoveWorkFolder(false);
  EXPECT_FALSE(fs::exists(WorkFolder()));
}

// Any failure to take Kelvast.tmp sends the run to a private folder beside
// it, never to a box: another run may lock a fresh Kelvast.tmp between its
// creation and this run's lock (32), and any other failure is no different.
struct TakeFailureCase {
  // Name of the case in test names and failure output.
  const char* label;
  // When false, Kelvast.tmp does not exist, so the first OpenFolderInFolder call is not the one
  // failed.
  bool present;  // Kelvast.tmp is there, this user's and private
  // Fault string handed to InjectFaults before CreateWorkFolder.
  const char* faults;
  friend void PrintTo(const TakeFailureCase& c, std::ostream* out) { *out << c.label; }
};

class TakeFailureTest : public LauncherTest, public ::testing::WithParamInterface<TakeFailureCase> {};

// CreateWorkFolder must return normally, with no error raised and no message box shown.
TEST_P(TakeFailureTest, TheRunUsesAPrivateFolderInstead) {
  if (GetParam().present) {
    fs::create_directory(WorkFolder());
    fs::permissions(WorkFolder(), fs::perms::owner_all);
  }
  ASSERT_TRUE(plat::testing::InjectFaults(GetParam().faults));
  EXPECT_EQ(CodeOf([] { kl::CreateWorkFolder(); }), 0u);
  // Faults are cleared so that the private folder's removal below runs without them.
  plat::testing::ClearFaults();
  const std::string path = kl::WorkFolderPath();
  const std::string prefix = WorkFolderText() + ".";
  ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
  EXPECT_EQ(path.size(), prefix.size() + 6);
  EXPECT_TRUE(kl::OwnsWorkFolder());
  const fs::path own = tmp_ / fs::path(path.substr(tmp_.string().size() + 1));
  EXPECT_TRUE(fs::is_directory(own));
  kl::RemoveWorkFolder(false);
  EXPECT_FALSE(fs::exists(own));
  // A Kelvast.tmp that existed before is left by the removal; one that did not is not created.
  EXPECT_EQ(fs::exists(WorkFolder()), GetParam().present);
  EXPECT_TRUE(MessageBoxes().empty());
}

// With Kelvast.tmp absent, the second OpenFolderInFolder call is failed; with it present, its open
// or its owner check is failed instead.
INSTANTIATE_TEST_SUITE_P(Failures, TakeFailureTest,
                         ::testing::Values(TakeFailureCase{"LockedByAnotherRunRightAfterItsCreation", false,
                                                           "OpenFolderInFolder@2=32"},
                                           TakeFailureCase{"CreationDenied", false, "OpenFolderInFolder@2=5"},
                                           TakeFailureCase{"NoMemoryToCreateIt", false, "OpenFolderInFolder@2=8"},
                                           TakeFailureCase{"OpeningItFails", true, "OpenFolderInFolder@1=5"},
                                           TakeFailureCase{"ItsOwnerCannotBeTold", true, "GetFolderHandleAccess@1=5"}),
                         [](const ::testing::TestParamInfo<TakeFailureCase>& info) { return info.param.label; });

// ---------------------------------------------------------------- leftovers
struct LeftoverCase {
  // Name of the case in test names and failure output.
  const char* label;
  // Leaves an entry named "a.txt" in the reused folder; `outside` is a file
  // outside it that must stay as it is.
  std::function<void(const fs::path& work, const fs::path& outside)> leave;
  // The code ExtractFiles is expected to raise; every case listed expects 0.
  plat::DWORD code;  // 0: the payload's file takes the name
  friend void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.label; }
};

class LeftoverTest : public LauncherTest, public ::testing::WithParamInterface<LeftoverCase> {};

// Kelvast.tmp is private and this user's, so it is reused, and a.txt left in it meets the
// payload's a.txt.
TEST_P(LeftoverTest, ThePayloadFileReplacesTheEntryWithoutFollowingOrBlocking) {
  fs::create_directory(WorkFolder());
  fs::permissions(WorkFolder(), fs::perms::owner_all);
  const fs::path outside = dir_ / "outside.txt";
  WriteFile(outside, "outside");
  // The entry is made before the payload is opened, so it is already there when ExtractFiles
  // writes a.txt.
  GetParam().leave(WorkFolder() / "a.txt", outside);
  UseLauncherFile(Deflate(Records("x", {{"a.txt", "new"}})));
  kl::OpenPayload(nullptr);
  kl::ReadPayloadHeader();
  kl::CreateWorkFolder();
  // Returning at all shows that writing over a FIFO did not block, and the unchanged outside file
  // shows that a link was not followed.
  EXPECT_EQ(CodeOf([] { kl::ExtractFiles(); }), GetParam().code);
  EXPECT_EQ(ReadFile(outside), "outside");
  const fs::path file = WorkFolder() / "a.txt";
  if (GetParam().code == 0) {
    // symlink_status checks the entry itself, so a link still in place would fail even if the file
    // it points at held "new".
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(ReadFile(file), "new");
    // The mode of a newly created file, whatever the old one had.
    const fs::perms owner = fs::status(file).permissions() & fs::perms::owner_all;
    EXPECT_EQ(owner, fs::perms::owner_all);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LeftoverTest,
    ::testing::Values(
        LeftoverCase{"LinkToAnOutsideFile",
                     [](const fs::path& entry, const fs::path& outside) { fs::create_symlink(outside, entry); }, 0},
        LeftoverCase{"Fifo",
                     [](const fs::path& entry, const fs::path&) {
                       // A FIFO at a.txt; opening one for writing with no reader waits, and this
                       // test would hang.
                       ASSERT_EQ(testsupport::RunProgram({"mkfifo", entry.string()}).exitCode, 0);
                     },
                     0},
        LeftoverCase{"LongerFileWithoutExecuteBits",
                     [](const fs::path& entry, const fs::path&) {
                       WriteFile(entry, "old content that is longer");
                       // Read and write only, and longer than the new content, so both the mode
                       // and the truncation of the new file are checked.
                       fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write);
                     },
                     0}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return info.param.label; });

// A Kelvast.tmp left by an earlier run that the removal cannot empty is left
// alone: the run uses a private folder beside it and shows no box, so that one
// bad run does not break every later one.
struct StuckCase {
  const char* label;
  std::function<void(const fs::path& work)> leave;
  friend void PrintTo(const StuckCase& c, std::ostream* out) { *out << c.label; }
};

class StuckWorkFolderTest : public LauncherTest, public ::testing::WithParamInterface<StuckCase> {};

// Each case leaves an entry in Kelvast.tmp; CreateWorkFolder must choose a private folder, and
// Kelvast.tmp's entries must stay as they were.
TEST_P(StuckWorkFolderTest, APrivateFolderIsUsedAndTheOldOneIsLeftAlone) {
  fs::create_directory(WorkFolder());
  fs::permissions(WorkFolder(), fs::perms::owner_all);
  GetParam().leave(WorkFolder());
  // Sorted names, so the before and after listings compare equal whatever order the directory
  // yields.
  const auto listing = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing(WorkFolder());
  UseLauncherFile(Deflate(Records("x", {{"a.txt", "new"}})));
  kl::OpenPayload(nullptr);
  kl::ReadPayloadHeader();
  kl::CreateWorkFolder();
  const std::string path = kl::WorkFolderPath();
  // The switch happens in CreateWorkFolder, before any file is extracted.
  ASSERT_EQ(path.rfind(WorkFolderText() + ".", 0), 0u) << path;
  const fs::path own = tmp_ / fs::path(path.substr(tmp_.string().size() + 1));
  // Extraction and removal both return 0, so the stuck folder never makes the run fail.
  EXPECT_EQ(CodeOf([] { kl::ExtractFiles(); }), 0u);
  EXPECT_EQ(ReadFile(own / "a.txt"), "new");
  EXPECT_EQ(CodeOf([] { kl::RemoveWorkFolder(false); }), 0u);
  EXPECT_FALSE(fs::exists(own));
  // Nothing in Kelvast.tmp was added, renamed or removed.
  EXPECT_EQ(listing(WorkFolder()), before);
  EXPECT_TRUE(MessageBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, StuckWorkFolderTest,
    ::testing::Values(
        StuckCase{"ReadOnlyFileWithAPayloadName",
                  [](const fs::path& work) {
                    // Read-only for the owner and named like the payload's file.
                    WriteFile(work / "a.txt", "old");
                    fs::permissions(work / "a.txt", fs::perms::owner_read);
                  }},
        StuckCase{"ReadOnlyFileOfAnotherName",
                  [](const fs::path& work) {
                    // Read-only, with a name the payload does not use.
                    WriteFile(work / "old.txt", "old");
                    fs::permissions(work / "old.txt", fs::perms::owner_read | fs::perms::group_read);
                  }},
        StuckCase{"FolderWithAPayloadName", [](const fs::path& work) { fs::create_directory(work / "a.txt"); }},
        StuckCase{"FolderOfAnotherName", [](const fs::path& work) { fs::create_directory(work / "sub"); }},
        StuckCase{"NameBeginningWithADot", [](const fs::path& work) { WriteFile(work / ".hidden", "passed over"); }}),
    [](const ::testing::TestParamInfo<StuckCase>& info) { return info.param.label; });

// ---------------------------------------------------------------- copies
struct CopyCase {
  std::size_t size;
  int pieces;  // writes of at most 256000 bytes
  // Prints the size, because this case has no label.
  friend void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.size << " bytes"; }
};

class CopyTest : public LauncherTest, public ::testing::WithParamInterface<CopyCase> {
 protected:
  // Resets the launcher and the fault counts so that one test can run the whole sequence twice
  // over the same payload file.
  plat::DWORD Extract(const std::string& faults) {
    kl::ResetLauncherState();
    plat::testing::ClearFaults();
    EXPECT_TRUE(plat::testing::InjectFaults(faults));
    // Runs the full sequence so that the only writes counted are the extraction's, and any CError
    // becomes the return value.
    return CodeOf([] {
      kl::OpenPayload(nullptr);
      kl::ReadPayloadHeader();
      kl::CreateWorkFolder();
      kl::ExtractFiles();
      kl::FinishPayload();
      kl::ClosePayload();
    });
  }
};

TEST_P(CopyTest, MovesTheFileInPiecesOfTheCopyBuffer) {
  const std::string content = Bytes(GetParam().size, 3);
  UseLauncherFile(Deflate(Records("x", {{"big.bin", content}}), 1));
  // The write after the last piece never comes ...
  EXPECT_EQ(Extract("fwrite@" + std::to_string(GetParam().pieces + 1) + "=112"), 0u);
  EXPECT_TRUE(ReadFile(WorkFolder() / "big.bin") == content);
  // ... and the last piece is a write of its own.
  EXPECT_EQ(Extract("fwrite@" + std::to_string(GetParam().pieces) + "=112"), plat::ERROR_DISK_FULL);
}

// The sizes are one byte, exactly one buffer, one byte over a buffer, and a size that leaves a
// partial last buffer.
INSTANTIATE_TEST_SUITE_P(Sizes, CopyTest,
                         ::testing::Values(CopyCase{1, 1}, CopyCase{256000, 1}, CopyCase{256001, 2},
                                           CopyCase{2026832, 8}));

// ---------------------------------------------------------------- removal
struct RemovalCase {
  const char* label;
  // A subfolder is not removed by the removal; a dot name is skipped.
  bool subfolder;  // else a file whose name begins with "."
  // Passed to RemoveWorkFolder; when true, failures are not raised.
  bool ignoreErrors;
  // The code the removal is expected to raise.
  plat::DWORD code;
  friend void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.label; }
};

class RemovalTest : public LauncherTest, public ::testing::WithParamInterface<RemovalCase> {};

// The folder is created by this run, so it is owned and removal acts on it.
TEST_P(RemovalTest, SkipsDotNamesAndKeepsWhatCannotGo) {
  const RemovalCase& c = GetParam();
  kl::CreateWorkFolder();
  WriteFile(WorkFolder() / "a.txt", "a");
  WriteFile(WorkFolder() / "b.txt", "b");
  const fs::path special = WorkFolder() / (c.subfolder ? "sub" : ".hidden");
  if (c.subfolder) {
    fs::create_directory(special);
  } else {
    WriteFile(special, "dot");
  }
  // Clears the log so that only the removal's calls are checked.
  plat::testing::ClearEvents();
  EXPECT_EQ(CodeOf([&] { kl::RemoveWorkFolder(c.ignoreErrors); }), c.code);
  // The subfolder or dot file is left in every case, so the folder itself stays too.
  EXPECT_TRUE(fs::exists(special));
  EXPECT_TRUE(fs::exists(WorkFolder()));
  // A dot name is never passed to DeleteFileA, not even as an attempt.
  for (const std::string& event : EventsOf("DeleteFileA")) {
    EXPECT_EQ(event.find(".hidden"), std::string::npos) << event;
  }
  // When the subfolder stops the removal with errors counted, it may stop before a.txt and b.txt,
  // so they are checked only in the other cases.
  if (c.ignoreErrors || !c.subfolder) {
    EXPECT_FALSE(fs::exists(WorkFolder() / "a.txt"));
    EXPECT_FALSE(fs::exists(WorkFolder() / "b.txt"));
  }
  if (c.ignoreErrors && c.subfolder) {
    // The folder entry was tried as a file and failed; the removal went on.
    EXPECT_NE(IndexOf(plat::testing::Events(), "DeleteFileA|" + WorkFolderText() + "\\sub|failed|5"), -1);
  }
}

// A subfolder raises ERROR_ACCESS_DENIED from its deletion as a file; a dot file raises
// ERROR_DIR_NOT_EMPTY when the folder is deleted; ignoring errors gives 0 in both cases.
INSTANTIATE_TEST_SUITE_P(Entries, RemovalTest,
                         ::testing::Values(RemovalCase{"SubfolderStops", true, false, plat::ERROR_ACCESS_DENIED},
                                           RemovalCase{"SubfolderIgnored", true, true, 0},
                                           RemovalCase{"DotFileLeavesFolderNotEmpty", false, false,
                                                       plat::ERROR_DIR_NOT_EMPTY},
                                           RemovalCase{"DotFileIgnored", false, true, 0}),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) { return info.param.label; });

// A file gone between the listing and its deletion (2) needs no removing: the
// removal goes on to the next one. Any other failure stops it there.
TEST_F(WorkFolderTest, AFileGoneBeforeItsDeletionDoesNotStopTheRemoval) {
  // One row per code the first deletion fails with.
  const struct {
    plat::DWORD deletion;  // what the first deletion fails with
    plat::DWORD raised;
    bool nextRemoved;
  } cases[] = {{plat::ERROR_FILE_NOT_FOUND, plat::ERROR_DIR_NOT_EMPTY, true},
               {plat::ERROR_ACCESS_DENIED, plat::ERROR_ACCESS_DENIED, false}};
  // Each pass creates the folder anew, since the cleanup at the end of the previous pass removed
  // it.
  for (const auto& c : cases) {
    kl::CreateWorkFolder();
    WriteFile(WorkFolder() / "a.txt", "a");
    WriteFile(WorkFolder() / "b.txt", "b");
    plat::testing::ClearFaults();  // calls are counted from here
    ASSERT_TRUE(plat::testing::InjectFaults("DeleteFileInFolder@1=" + std::to_string(c.deletion)));
    // With not found, the removal goes on and only the final folder deletion fails, because a.txt
    // is still there; with access denied, that code is raised at once.
    EXPECT_EQ(CodeOf([] { kl::RemoveWorkFolder(false); }), c.raised) << c.deletion;
    plat::testing::ClearFaults();
    // The test takes a.txt to be the first entry deleted, so the fault lands on it.
    EXPECT_TRUE(fs::exists(WorkFolder() / "a.txt")) << c.deletion;  // the fault left it
    // b.txt is gone only when the removal went on after the first failure.
    EXPECT_EQ(fs::exists(WorkFolder() / "b.txt"), !c.nextRemoved) << c.deletion;
    // With faults cleared, removal that ignores errors empties the folder and deletes it before
    // the next pass.
    kl::RemoveWorkFolder(true);
    EXPECT_FALSE(fs::exists(WorkFolder())) << c.deletion;
  }
}

// The folder is deleted from outside after the launcher formed its path.
TEST_F(WorkFolderTest, RemovalOfAMissingFolderReportsNothingEitherWay) {
  kl::CreateWorkFolder();
  // Removes the folder from outside, so the launcher still has a path for a folder that no longer
  // exists.
  fs::remove(WorkFolder());
  plat::testing::ClearEvents();
  // Neither mode raises for a folder already gone, and no platform call is logged for it.
  EXPECT_EQ(CodeOf([] { kl::RemoveWorkFolder(false); }), 0u);
  EXPECT_EQ(CodeOf([] { kl::RemoveWorkFolder(true); }), 0u);
  EXPECT_TRUE(plat::testing::Events().empty());
}

// A look at the folder that fails while it is removed is that look's
// failure: reported where errors count, and never taken for a folder that is
// gone already. The folder and its files stay, still held, and go once the
// looks succeed again.
TEST_F(WorkFolderTest, ALookThatFailsDuringTheRemovalIsReportedNotTakenForAFolderGone) {
  // The folder is created and owned by this run, which the assertion below confirms.
  kl::CreateWorkFolder();
  const fs::path work = WorkFolder();
  ASSERT_TRUE(kl::OwnsWorkFolder());
  WriteFile(work / "setup.ini", "s");
  plat::testing::ClearFaults();  // calls count from here
  // This fault has no call number, unlike the others in this file.
  ASSERT_TRUE(plat::testing::InjectFaults("host.fstat=5"));
  // The failed look is raised as ERROR_IO_DEVICE instead of being read as a folder already gone.
  EXPECT_EQ(CodeOf([] { kl::RemoveWorkFolder(false); }), plat::ERROR_IO_DEVICE);
  EXPECT_TRUE(fs::exists(work / "setup.ini"));
  // Ownership is kept after the failure, so a later removal still acts on the folder.
  EXPECT_TRUE(kl::OwnsWorkFolder());
  plat::testing::ClearFaults();
  // Once faults are cleared, the same call empties and deletes the folder.
  EXPECT_EQ(CodeOf([] { kl::RemoveWorkFolder(false); }), 0u);
  EXPECT_FALSE(fs::exists(work));
}

// A Kelvast.tmp is placed where the path would point, but CreateWorkFolder is never called.
TEST_F(WorkFolderTest, RemovalBeforeThePathIsFormedTouchesNothing) {
  fs::create_directory(WorkFolder());
  fs::permissions(WorkFolder(), fs::perms::owner_all);
  WriteFile(WorkFolder() / "keep.txt", "k");
  // No path is formed before CreateWorkFolder.
  EXPECT_STREQ(kl::WorkFolderPath(), "");
  // With no path, neither mode raises nor touches the folder that is there.
  EXPECT_EQ(CodeOf([] { kl::RemoveWorkFolder(false); }), 0u);
  kl::RemoveWorkFolder(true);
  // keep.txt survives and no event is logged, so removal with no path makes no platform call.
  EXPECT_TRUE(fs::exists(WorkFolder() / "keep.txt"));
  EXPECT_TRUE(plat::testing::Events().empty());
}

}  // namespace
}  // namespace launcher_test

// The launcher's work folder and command on the system's own services (run
// under Wine here), with no fault made and nothing recorded: the folder is
// made in TMP and held against every other run, a Kelvast.tmp that another
// run holds or that cannot be emptied gives a private folder beside it and
// is left alone, and the command gets the work folder's path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "launcher.h"
#include "platform/services.h"
#include "temp_folder.h"

namespace windows_test {
namespace {

namespace fs = std::filesystem;
namespace kl = kelvast::launcher;
using namespace plat;

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The folders in `path` whose names begin with `prefix`.
int FoldersStartingWith(const std::string& path, const std::string& prefix) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(path)) {
    if (entry.is_directory() && entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

class WindowsLauncher : public ::testing::Test {
 protected:
  // TMP on drive C:, a folder with a blank in its name.
  void SetUp() override {
    kl::ResetLauncherState();
    tmp_ = "C:\\kelvast launcher " + std::to_string(std::random_device{}());
    ASSERT_NE(CreateDirectoryA(tmp_.c_str(), nullptr), 0);
    ASSERT_EQ(::_putenv(("TMP=" + tmp_).c_str()), 0);
    ASSERT_EQ(::_putenv("TEMP="), 0);
    shared_ = tmp_ + "\\Kelvast.tmp";
  }
  void TearDown() override {
    kl::RemoveWorkFolder(true);
    kl::ResetLauncherState();
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
    if (base_ != INVALID_HANDLE_VALUE) CloseHandle(base_);
    testsupport::RemoveTree(tmp_);
  }
  // Kelvast.tmp made and held by another run.
  void HoldSharedFolder() {
    base_ = OpenFolderHandle(tmp_.c_str());
    ASSERT_NE(base_, INVALID_HANDLE_VALUE);
    held_ = OpenFolderInFolder(base_, "Kelvast.tmp", FOLDER_CREATE | FOLDER_LOCK);
    ASSERT_NE(held_, INVALID_HANDLE_VALUE);
  }
  std::string tmp_;
  std::string shared_;
  HANDLE base_ = INVALID_HANDLE_VALUE;
  HANDLE held_ = INVALID_HANDLE_VALUE;
};

TEST_F(WindowsLauncher, TheWorkFolderIsKelvastTmpInTmpHeldAgainstOthersUntilItsRemoval) {
  kl::CreateWorkFolder();
  EXPECT_EQ(std::string(kl::WorkFolderPath()), shared_);
  EXPECT_TRUE(kl::OwnsWorkFolder());
  ASSERT_TRUE(IsFolder(shared_));
  // Another run can neither lock it nor remove it.
  base_ = OpenFolderHandle(tmp_.c_str());
  ASSERT_NE(base_, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_EQ(OpenFolderInFolder(base_, "Kelvast.tmp", FOLDER_LOCK), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(RemoveDirectoryA(shared_.c_str()), 0);
  EXPECT_TRUE(IsFolder(shared_));
  kl::RemoveWorkFolder(false);
  EXPECT_FALSE(IsFolder(shared_));
  EXPECT_EQ(FoldersStartingWith(tmp_, "Kelvast.tmp"), 0);
}

// Held by another run, or holding what cannot be emptied: a private folder
// beside it, removed at the end; Kelvast.tmp is left as it was.
TEST_F(WindowsLauncher, ASharedFolderThatCannotBeTakenGivesAPrivateFolderBesideIt) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held by another run" : "holding a read-only file");
    if (held) {
      HoldSharedFolder();
    } else {
      ASSERT_NE(CreateDirectoryA(shared_.c_str(), nullptr), 0);
      const std::string file = shared_ + "\\kept.txt";
      const HANDLE made =
          CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
      ASSERT_NE(made, INVALID_HANDLE_VALUE);
      CloseHandle(made);
    }
    kl::CreateWorkFolder();
    const std::string work = kl::WorkFolderPath();
    EXPECT_EQ(work.rfind(shared_ + ".", 0), 0u) << work;
    EXPECT_EQ(work.size(), shared_.size() + 1 + kUniqueFolderSuffixLength) << work;
    EXPECT_TRUE(IsFolder(work));
    kl::RemoveWorkFolder(false);
    kl::ResetLauncherState();
    EXPECT_FALSE(IsFolder(work));
    EXPECT_TRUE(IsFolder(shared_));
    EXPECT_EQ(FoldersStartingWith(tmp_, "Kelvast.tmp."), 0);
    if (held) {
      CloseHandle(held_);
      held_ = INVALID_HANDLE_VALUE;
      CloseHandle(base_);
      base_ = INVALID_HANDLE_VALUE;
    }
    testsupport::RemoveTree(shared_);
  }
}

// The work folder's path goes into the command as it stands, blank and all.
TEST_F(WindowsLauncher, TheCommandGetsTheWorkFolderPath) {
  kl::CreateWorkFolder();
  const struct {
    const char* commandTemplate;
    std::string expected;
  } table[] = {
      {"%s\\install.exe", shared_ + "\\install.exe"},
      {"%s\\a.exe /dir=%s 100%%", shared_ + "\\a.exe /dir=" + shared_ + " 100%"},
      {"#%s\\readme.txt", "#" + shared_ + "\\readme.txt"},
  };
  for (const auto& row : table) {
    std::strcpy(kl::CommandBuffer(), row.commandTemplate);
    kl::ExpandCommand();
    EXPECT_EQ(std::string(kl::CommandBuffer()), row.expected) << row.commandTemplate;
  }
}

}  // namespace
}  // namespace windows_test

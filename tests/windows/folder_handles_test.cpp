// The Windows layer's folder handles, on the system's own calls (run under
// Wine here): a folder that a call made and then could not open is not left
// behind, and a fresh private folder that another run took first is passed
// over for another name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/testing.h"
#include "temp_folder.h"

namespace windows_test {
namespace {

namespace fs = std::filesystem;
using namespace plat;

class WindowsFolderHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = OpenFolderHandle(base_.string().c_str());
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    plat::testing::ClearFaults();
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(base_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The last error of an open, or 0 when it gave a handle (closed again).
  static DWORD OpenError(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(handle);
    return 0;
  }
  testsupport::TempFolder folder_{"kelvast-folders"};
  fs::path base_ = folder_.path();
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The system's open of the new folder fails. The folder goes again, unless
// the failure says that another run holds it (32): then it is that run's. A
// unique folder's call tries another name in that case and gets one.
TEST_F(WindowsFolderHandles, AFolderMadeByACallThatThenFailsIsRemovedAgain) {
  const struct {
    const char* faults;
    DWORD error;        // of OpenFolderInFolder
    DWORD uniqueError;  // of CreateUniqueFolderInFolder
    std::size_t left;   // folders left in the base by either, beside one it got
  } table[] = {
      {"host.CreateFileA=5", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, 0},
      {"host.CreateFileA=4", ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES, 0},
      {"host.CreateFileA=8", ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY, 0},
      {"host.CreateFileA=32", ERROR_SHARING_VIOLATION, 0, 1},  // another run holds it
  };
  for (const auto& row : table) {
    for (const bool unique : {false, true}) {
      SCOPED_TRACE(std::string(row.faults) + (unique ? " unique" : ""));
      plat::testing::ClearFaults();
      ASSERT_TRUE(plat::testing::InjectFaults(row.faults));
      SetLastError(0);
      char name[MAX_PATH] = {};
      const HANDLE made = unique ? CreateUniqueFolderInFolder(handle_, "Run.", name, sizeof name)
                                 : OpenFolderInFolder(handle_, "Run", FOLDER_CREATE | FOLDER_LOCK);
      const DWORD error = OpenError(made);
      EXPECT_EQ(error, unique ? row.uniqueError : row.error);
      EXPECT_EQ(Entries().size(), row.left + (error == 0 ? 1 : 0));
      if (error == 0) {
        EXPECT_EQ(std::string(name).size(), 4 + kUniqueFolderSuffixLength);
      }
      for (const auto& entry : Entries()) fs::remove(base_ / entry);
    }
  }
  // Without a fault both make their folder as before.
  plat::testing::ClearFaults();
  EXPECT_EQ(OpenError(OpenFolderInFolder(handle_, "Run", FOLDER_CREATE | FOLDER_LOCK)), 0u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"Run"});
}

}  // namespace
}  // namespace windows_test

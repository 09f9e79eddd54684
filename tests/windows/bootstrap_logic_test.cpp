// The bootstrap on the system's own services (run under Wine here, on a
// screen of its own): the message file read by the system's profile calls,
// the error boxes as the system shows them, and the refresh of the engine
// copy in the real Windows folder, stamped and renamed by the system, with
// the box and the clean-up of each failure.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "box_answerer.h"
#include "file_stamps.h"
#include "message_box_cases.h"
#include "platform/services.h"
#include "temp_folder.h"
#include "zlib_streams.h"

namespace windows_test {
namespace {

namespace fs = std::filesystem;
namespace kb = kelvast::bootstrap;
using bootstrap_test::GetStamp;
using bootstrap_test::kSourceStamp;
using bootstrap_test::SampleProgramBytes;
using bootstrap_test::SetStamp;
using testsupport::ReadFile;
using testsupport::WriteFile;
using namespace bootstrap_cases;

const std::string kOldCopy = "an older engine copy";

// Removes a file whatever its read-only attribute, or an empty folder.
void RemoveFile(const fs::path& path) {
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
  fs::remove(path, ignored);
}

class WindowsBootstrap : public ::testing::Test {
 protected:
  // An own folder with a blank in its path, on drive C:; the engine copy in
  // the Windows folder as the system names it, absent.
  void SetUp() override {
    kb::test_hooks::ResetState();
    base_ = "C:\\kelvast bootstrap " + std::to_string(std::random_device{}());
    ASSERT_TRUE(fs::create_directory(base_));
    UseOwnFolder("own");
    char copy[plat::MAX_PATH];
    kb::EngineCopyPath(copy);
    copy_ = copy;
    RemoveFile(copy_);
    before_ = Entries();
  }
  void TearDown() override {
    kb::DeleteEngineCopy();
    kb::test_hooks::ResetState();
    RemoveFile(copy_);
    for (const fs::path& path : planted_) RemoveFile(path);
    testsupport::RemoveTree(base_);
  }

  // A new own folder `name` in the test's folder.
  void UseOwnFolder(const std::string& name) {
    own_ = base_ / name;
    ASSERT_TRUE(fs::create_directory(own_));
    const std::string text = own_.string() + "\\";
    ASSERT_LT(text.size(), sizeof kb::OwnFolder);
    std::strcpy(kb::OwnFolder, text.c_str());
  }
  fs::path Source() const { return own_ / "INSTALL.EX2"; }
  // The compressed engine, stamped, and the shipped message file.
  void PlaceSource() {
    program_ = SampleProgramBytes();
    WriteFile(Source(), testsupport::Deflate(program_));
    SetStamp(Source(), kSourceStamp);
    fs::copy_file(SHIPPED_MESSAGE_FILE, own_ / "INSTALL.MSG");
  }
  void PlaceCopy(std::uint32_t stamp) const {
    WriteFile(copy_, kOldCopy);
    SetStamp(copy_, stamp);
  }
  // The names in the Windows folder, the copy's own left out.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(copy_).parent_path())) {
      if (entry.path().filename() != "Quorvant.exe") names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path base_;
  fs::path own_;
  std::string copy_;
  std::string program_;
  std::set<std::string> before_;
  std::vector<fs::path> planted_;  // in the Windows folder, removed after
};

// ---------------------------------------------------------------- message file

TEST_F(WindowsBootstrap, EachErrorBoxHasTheCaptionAndTextOfItsMessageFile) {
  int index = 0;
  for (const BoxCase& c : MessageBoxCases()) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each file: the system keeps profile files it
    // has read.
    UseOwnFolder("case " + std::to_string(index++));
    if (c.file == std::string("shipped")) {
      fs::copy_file(SHIPPED_MESSAGE_FILE, own_ / "INSTALL.MSG");
    } else if (c.file) {
      WriteFile(own_ / "INSTALL.MSG", *c.file);
    }
    BoxAnswerer answerer;
    EXPECT_EQ(kb::ShowInstallError(c.key, c.argument ? c.argument->c_str() : nullptr), plat::IDOK);
    const std::vector<AnsweredBox> boxes = answerer.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, c.caption);
    EXPECT_EQ(boxes[0].text, c.text);
  }
}

TEST_F(WindowsBootstrap, ReadMessageCopiesTheValueOrTheDefaultAndCountsIt) {
  WriteFile(own_ / "INSTALL.MSG", kReadFile);
  for (const ReadCase& c : ReadMessageCases()) {
    char buffer[64];
    EXPECT_EQ(kb::ReadMessage(c.key, c.defaultText, buffer, c.size), c.text.size()) << c.key << " " << c.size;
    EXPECT_EQ(std::string(buffer), c.text) << c.key << " " << c.size;
  }
}

// ---------------------------------------------------------------- engine refresh

TEST_F(WindowsBootstrap, RefreshExpandsOnlyAMissingOrOlderCopyAndStampsIt) {
  PlaceSource();
  const struct {
    const char* name;
    std::optional<std::uint32_t> copyStamp;  // nullopt: no copy
    bool expands;
  } table[] = {
      {"no copy", std::nullopt, true},
      {"two seconds older", kSourceStamp - 1, true},
      {"as new", kSourceStamp, false},
      {"two seconds newer", kSourceStamp + 1, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    RemoveFile(copy_);
    if (row.copyStamp) PlaceCopy(*row.copyStamp);
    BoxAnswerer answerer;
    ASSERT_TRUE(kb::RefreshEngine());
    EXPECT_TRUE(answerer.Boxes().empty());
    EXPECT_STREQ(kb::test_hooks::PendingEngineCopy(), "");
    EXPECT_EQ(ReadFile(copy_), row.expands ? program_ : kOldCopy);
    EXPECT_EQ(GetStamp(copy_), row.expands ? kSourceStamp : *row.copyStamp);
    EXPECT_EQ(Entries(), before_);
  }
  // The stamp the system gave the new copy makes it up to date next time.
  RemoveFile(copy_);
  ASSERT_TRUE(kb::RefreshEngine());
  WriteFile(copy_, "changed since");
  SetStamp(copy_, kSourceStamp);
  ASSERT_TRUE(kb::RefreshEngine());
  EXPECT_EQ(ReadFile(copy_), "changed since");
}

DataEngine* NoMemory() { throw std::bad_alloc(); }

// What stands at the copy's name before a refresh that fails.
enum class Copy {
  None,
  Folder,
  OlderInUse,  // an older copy that a program holds open, as a running engine
};

TEST_F(WindowsBootstrap, AFailedRefreshShowsOneBoxAndLeavesTheCopyAsItWas) {
  const struct {
    const char* name;
    const char* source;  // INSTALL.EX2: "sample", these bytes, or none
    kb::test_hooks::EngineMaker maker;
    Copy copy;
    std::string text;  // "%s": the source; "%c": the copy
  } table[] = {
      {"no compressed engine", nullptr, nullptr, Copy::None, "Unable to read file: %s"},
      {"damaged data", "not a zlib stream", nullptr, Copy::None, "Bad crc in file: %s"},
      {"no memory for the engine", "sample", &NoMemory, Copy::None, "Not enough free memory"},
      {"a folder at the copy's name", "sample", nullptr, Copy::Folder, "Unable to read file: %c"},
      {"an older copy in use", "sample", nullptr, Copy::OlderInUse, "Unable to write to file: %c"},
  };
  int index = 0;
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    UseOwnFolder("case " + std::to_string(index++));
    fs::copy_file(SHIPPED_MESSAGE_FILE, own_ / "INSTALL.MSG");
    if (row.source != nullptr) {
      const std::string sample = testsupport::Deflate(SampleProgramBytes());
      WriteFile(Source(), std::strcmp(row.source, "sample") == 0 ? sample : std::string(row.source));
      SetStamp(Source(), kSourceStamp);
    }
    RemoveFile(copy_);
    plat::HANDLE held = INVALID_HANDLE_VALUE;
    if (row.copy == Copy::Folder) {
      ASSERT_TRUE(fs::create_directory(copy_));
    }
    if (row.copy == Copy::OlderInUse) {
      PlaceCopy(kSourceStamp - 1);
      held = plat::CreateFileA(copy_.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ, nullptr, plat::OPEN_EXISTING,
                               0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    kb::test_hooks::SetEngineMaker(row.maker);

    BoxAnswerer answerer;
    EXPECT_FALSE(kb::RefreshEngine());
    const std::vector<AnsweredBox> boxes = answerer.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, kShippedTitle);
    std::string text = row.text;
    if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, Source().string());
    if (const auto at = text.find("%c"); at != std::string::npos) text.replace(at, 2, copy_);
    EXPECT_EQ(boxes[0].text, text);

    // The run's clean-up removes what it began to write, and only that.
    kb::DeleteEngineCopy();
    EXPECT_EQ(Entries(), before_);
    if (held != INVALID_HANDLE_VALUE) plat::CloseHandle(held);
    switch (row.copy) {
      case Copy::None:
        EXPECT_FALSE(fs::exists(copy_));
        break;
      case Copy::Folder:
        EXPECT_TRUE(fs::is_directory(copy_));
        fs::remove(copy_);
        break;
      case Copy::OlderInUse:
        EXPECT_EQ(ReadFile(copy_), kOldCopy);
        EXPECT_EQ(GetStamp(copy_), kSourceStamp - 1);
        break;
    }
    kb::test_hooks::SetEngineMaker(nullptr);
  }
}

// The system's search by pattern ignores letter case: only the names that a
// refresh forms, and only plain files that are not read-only, go.
TEST_F(WindowsBootstrap, ARefreshRemovesOnlyTheStaleTemporariesOfRefreshes) {
  PlaceSource();
  const fs::path windows = fs::path(copy_).parent_path();
  const std::vector<std::string> stale = {"Quo0A1B.TMP", "QuoFFFF.TMP"};
  const std::set<std::string> others = {"QUO0A1C.TMP", "quo0A1D.TMP", "Quo0a1e.TMP", "Quo0A1F.tmp", "Quo12345.TMP",
                                        "QuoGHIJ.TMP", "Quo0A20.TXT", "Quo0A21.TMP", "Quo0A22.TMP"};
  for (const std::string& name : stale) {
    planted_.push_back(windows / name);
    WriteFile(windows / name, "a partial engine");
  }
  for (const std::string& name : others) {
    planted_.push_back(windows / name);
    if (name == "Quo0A22.TMP") {
      ASSERT_TRUE(fs::create_directory(windows / name));
    } else {
      WriteFile(windows / name, "someone else's");
    }
  }
  fs::permissions(windows / "Quo0A21.TMP", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::set<std::string> all = before_;
  all.insert(others.begin(), others.end());
  all.insert(stale.begin(), stale.end());

  // Not stale yet under the program's own time: everything stays.
  ASSERT_TRUE(kb::RefreshEngine());
  EXPECT_EQ(Entries(), all);

  // Stale at once: the refreshes' own files go.
  kb::test_hooks::SetStaleAfter(0);
  plat::Sleep(50);
  SetStamp(copy_, kSourceStamp - 1);
  ASSERT_TRUE(kb::RefreshEngine());
  std::set<std::string> kept = before_;
  kept.insert(others.begin(), others.end());
  EXPECT_EQ(Entries(), kept);
  EXPECT_EQ(ReadFile(copy_), program_);
  EXPECT_EQ(ReadFile(windows / "Quo0A21.TMP"), "someone else's");
}

}  // namespace
}  // namespace windows_test

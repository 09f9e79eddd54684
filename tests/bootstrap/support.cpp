/*
 * Turns the recorded platform events into values that the bootstrap tests compare against, and
 * gives each test a scratch tree whose root folder is exported as KELVAST_ROOT and serves as drive
 * C:. SetUp builds the tree, moves the working folder into it, clears the seam and bootstrap
 * state, and sets the own folder, so it must run before any helper that uses own_. TearDown undoes
 * these steps in reverse.
 */
#include "support.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "bootstrap/bootstrap.h"
#include "event_queries.h"
#include "platform/testing.h"
#include "seam_reset.h"

namespace bootstrap_test {

// Keeps only events that begin with "MessageBoxA|". The fields after the name fill caption, text
// and type in that order, and a missing field becomes empty, so "MessageBoxA|Title" gives caption
// "Title" with empty text and type.
std::vector<Box> Boxes(const std::vector<std::string>& events) {
  std::vector<Box> boxes;
  for (const auto& event : events) {
    if (event.rfind("MessageBoxA|", 0) == 0) {
      const auto fields = plat::testing::SplitEvent(event);
      Box box;
      box.caption = fields.size() > 1 ? fields[1] : "";
      box.text = fields.size() > 2 ? fields[2] : "";
      box.type = fields.size() > 3 ? fields[3] : "";
      boxes.push_back(box);
    }
  }
  return boxes;
}

// IndexOf reports a missing event as events.size(), and Find turns that value into -1.
long Find(const std::vector<std::string>& events, const std::string& prefix) {
  const std::size_t at = testsupport::IndexOf(events, prefix);
  return at == events.size() ? -1 : static_cast<long>(at);
}

long Count(const std::vector<std::string>& events, const std::string& prefix) {
  return static_cast<long>(testsupport::EventsStartingWith(events, prefix).size());
}

bool IsTemporaryCopyName(const std::string& path) {
  const std::string head = "C:\\WINDOWS\\Quo";
  const std::string tail = ".TMP";
  // The length must be exactly 14 + 4 + 4 characters, with the head at the front and ".TMP" at
  // offset 18, before the four middle characters are checked.
  if (path.size() != head.size() + 4 + tail.size() || path.rfind(head, 0) != 0 ||
      path.compare(head.size() + 4, tail.size(), tail) != 0) {
    return false;
  }
  for (std::size_t i = head.size(); i < head.size() + 4; ++i) {
    const char c = path[i];
    // Only upper-case hexadecimal digits pass, so "Quo00AF.TMP" matches and "Quo00af.TMP" does
    // not.
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

void BootstrapTest::SetUp() {
  temp_ = testsupport::MakeTempFolder("kelvast-bootstrap");
  root_ = temp_ / "root";
  fs::create_directories(root_);
  ::setenv("KELVAST_ROOT", root_.c_str(), 1);
  windows_ = root_ / "WINDOWS";
  fs::create_directories(windows_);
  engineCopy_ = windows_ / "Quorvant.exe";

  // The working folder is saved first so that TearDown can leave the cwd folder before the tree
  // that holds it is removed.
  previousFolder_ = fs::current_path();
  fs::create_directories(temp_ / "cwd");
  fs::current_path(temp_ / "cwd");

  // The seam and the bootstrap state are reset after KELVAST_ROOT is set and the folders exist.
  testsupport::ResetSeam();
  test_hooks::ResetState();
  UseOwnFolder(temp_ / "own");
}

void BootstrapTest::TearDown() {
  testsupport::ResetSeam();
  plat::testing::SetTextExtent(-1, 0);
  test_hooks::ResetState();
  // The previous folder is restored before RemoveTree, because the current folder lies inside
  // temp_.
  if (!previousFolder_.empty()) {
    fs::current_path(previousFolder_);
  }
  testsupport::RemoveTree(temp_);
  ::unsetenv("KELVAST_ROOT");
}

void BootstrapTest::UseOwnFolder(const fs::path& folder) {
  own_ = folder;
  fs::create_directories(own_);
  // A separator is appended because the folder is given without one.
  ownText_ = own_.string() + "/";
  // The comparison is strict so the terminating NUL still fits. On failure the assertion returns
  // before strcpy, and OwnFolder keeps its previous text.
  ASSERT_LT(ownText_.size(), sizeof OwnFolder);
  std::strcpy(OwnFolder, ownText_.c_str());
}

void BootstrapTest::InstallShippedMessages() const {
  fs::copy_file(SHIPPED_MESSAGE_FILE, own_ / "INSTALL.MSG", fs::copy_options::overwrite_existing);
}

void BootstrapTest::WriteMessages(const std::string& content) const { WriteFile(own_ / "INSTALL.MSG", content); }

}  // namespace bootstrap_test

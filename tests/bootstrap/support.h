// Shared pieces of the bootstrap tests: a fresh folder per test with its own
// drive C:, file helpers, DOS stamps set through the platform, and the
// message boxes read back from the recorded events.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "file_stamps.h"
#include "platform/services.h"
#include "temp_folder.h"
#include "zlib_streams.h"

namespace bootstrap_test {

// The tests speak of the bootstrap's parts by their own names.
using namespace kelvast::bootstrap;

namespace fs = std::filesystem;

using testsupport::Deflate;
using testsupport::ReadFile;
using testsupport::WriteFile;
struct Box {
  std::string caption;
  std::string text;
  std::string type;
};
std::vector<Box> Boxes(const std::vector<std::string>& events);
// Index of the first event that starts with `prefix`, or -1.
long Find(const std::vector<std::string>& events, const std::string& prefix);
long Count(const std::vector<std::string>& events, const std::string& prefix);
// True for the name of a temporary file that the refresh makes beside the
// engine copy: C:\WINDOWS\Quo, four upper-case hexadecimal digits, ".TMP".
bool IsTemporaryCopyName(const std::string& path);

// A fresh temporary folder with a drive C: (KELVAST_ROOT) inside it and an own
// folder for the bootstrap; the bootstrap's state, the seam's faults and
// events are cleared before and after each test.
class BootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes `folder` (which ends without a separator) the bootstrap's own folder.
  void UseOwnFolder(const fs::path& folder);
  void InstallShippedMessages() const;
  void WriteMessages(const std::string& content) const;

  fs::path temp_;
  fs::path root_;        // drive C:
  fs::path windows_;     // C:\WINDOWS
  fs::path own_;         // the bootstrap's own folder
  fs::path engineCopy_;  // C:\WINDOWS\Quorvant.exe on this machine
  std::string ownText_;  // OwnFolder as the bootstrap holds it
  static constexpr const char* kCopyPath = "C:\\WINDOWS\\Quorvant.exe";

 private:
  fs::path previousFolder_;
};

}  // namespace bootstrap_test

// A fresh temporary folder per test, with drive C: and the temporary folder
// inside it, and the launcher's process-wide state back at program start.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher.h"
#include "payload_maker.h"
#include "platform/testing.h"

namespace launcher_test {

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the launcher file and points GetModuleFileNameA at it.
  void UseLauncherFile(const std::string& stream, const std::string& stub = "STUB-BYTES");
  void UseRawFile(const std::string& bytes);

  std::filesystem::path WorkFolder() const { return tmp_ / "Kelvast.tmp"; }
  // The work folder path as the launcher forms it from TMP.
  std::string WorkFolderText() const { return tmp_.string() + "\\Kelvast.tmp"; }

  std::filesystem::path dir_;   // the test's own folder
  std::filesystem::path root_;  // drive C:
  std::filesystem::path tmp_;   // TMP
  std::filesystem::path exe_;   // the launcher file

 private:
  std::optional<std::string> tmpdir_;  // TMPDIR as the test found it
};

// The system's text for `code`, as an error box shows it.
std::string SystemText(plat::DWORD code);
// Events whose first field is `kind`.
std::vector<std::string> EventsOf(const std::string& kind);
std::vector<std::string> MessageBoxes();
std::vector<unsigned> ProgressValues();
// Index of the first event equal to `event` at or after `from`; -1 if none.
long IndexOf(const std::vector<std::string>& events, const std::string& event, long from = 0);
void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

}  // namespace launcher_test

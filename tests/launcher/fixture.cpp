/*
 * Gives each launcher test a fresh folder with root and tmp subfolders and points KELVAST_ROOT and
 * TMP at them. It resets launcher and seam state both before and after each test. It also supplies
 * helpers that filter the recorded platform events by kind.
 */
#include "fixture.h"

#include <cstdlib>

#include "seam_reset.h"
#include "temp_folder.h"

namespace launcher_test {

namespace fs = std::filesystem;

void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void UnsetEnv(const char* name) { ::unsetenv(name); }

// TMPDIR is saved first so that TearDown can restore it. TEMP is removed so that only the test's
// TMP is set.
void LauncherTest::SetUp() {
  if (const char* tmpdir = std::getenv("TMPDIR")) tmpdir_ = tmpdir;
  dir_ = testsupport::MakeTempFolder("kelvast-launcher");
  root_ = dir_ / "root";
  tmp_ = dir_ / "tmp";
  fs::create_directory(root_);
  fs::create_directory(tmp_);
  fs::permissions(dir_, fs::perms::owner_all);
  fs::permissions(root_, fs::perms::owner_all);
  fs::permissions(tmp_, fs::perms::owner_all);
  exe_ = dir_ / "setup.exe";
  SetEnv("KELVAST_ROOT", root_.string());
  SetEnv("TMP", tmp_.string());
  UnsetEnv("TEMP");
  kelvast::launcher::ResetLauncherState();
  kelvast::launcher::RegisterLauncherResources();
  testsupport::ResetSeam();
  // The module file name is the setup.exe in the test folder, the same file UseLauncherFile and
  // UseRawFile write.
  plat::testing::SetModuleFileName(exe_.string());
}

void LauncherTest::TearDown() {
  kelvast::launcher::ResetLauncherState();
  testsupport::ResetSeam();
  // A test may point TMPDIR into its folder; the next test's folder must not go there.
  if (tmpdir_) {
    SetEnv("TMPDIR", *tmpdir_);
  } else {
    UnsetEnv("TMPDIR");
  }
  testsupport::RemoveTree(dir_);
}

void LauncherTest::UseLauncherFile(const std::string& stream, const std::string& stub) {
  WriteLauncherFile(exe_, stub, stream);
}

void LauncherTest::UseRawFile(const std::string& bytes) { WriteFile(exe_, bytes); }

// The buffer starts empty, so a code with no system text gives "".
std::string SystemText(plat::DWORD code) {
  char text[256] = "";
  plat::FormatMessageA(0x1200, nullptr, code, 0x400, text, sizeof text, nullptr);
  return text;
}

std::vector<std::string> EventsOf(const std::string& kind) {
  std::vector<std::string> out;
  for (const std::string& event : plat::testing::Events()) {
    if (plat::testing::SplitEvent(event).at(0) == kind) {
      out.push_back(event);
    }
  }
  return out;
}

std::vector<std::string> MessageBoxes() { return EventsOf("MessageBoxA"); }

// Keeps, in order, the positions from SendMessageA events whose fields name 1002 and PBM_SETPOS.
std::vector<unsigned> ProgressValues() {
  std::vector<unsigned> out;
  for (const std::string& event : EventsOf("SendMessageA")) {
    const auto fields = plat::testing::SplitEvent(event);
    if (fields.at(1) == "1002" && fields.at(2) == "PBM_SETPOS") {
      out.push_back(static_cast<unsigned>(std::stoul(fields.at(3))));
    }
  }
  return out;
}

// Returns the first index at or after `from` that holds exactly `event`, or -1; a `from` past the
// end gives -1.
long IndexOf(const std::vector<std::string>& events, const std::string& event, long from) {
  for (long i = from; i < static_cast<long>(events.size()); ++i) {
    if (events[static_cast<std::size_t>(i)] == event) {
      return i;
    }
  }
  return -1;
}

}  // namespace launcher_test

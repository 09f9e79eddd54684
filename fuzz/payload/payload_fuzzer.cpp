// The launcher's payload reader and extraction, in-process, on launcher files
// made from fuzz input (see MakeLauncherInput). Each input runs the launcher's
// own sequence up to the command: open, header, work folder, files, end of
// stream, expansion; then the removal.
//
// Stops (a crash for libFuzzer) when:
// - anything is written outside the work folder: the temporary folder may hold
//   only the work folder and the canary folder beside it, the canary folder and
//   drive C: must be unchanged;
// - the removal leaves anything it should have deleted;
// - the launcher accepts a file that kelvast-pack list refuses, or extracts
//   other files or sizes than the listing names, or refuses a file the listing
//   accepts while every path would fit.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "launcher.h"
#include "launcher_file.h"
#include "payload/rules.h"
#include "platform/testing.h"

namespace {

namespace kf = kelvast::fuzz;
namespace kl = kelvast::launcher;
namespace fs = std::filesystem;

using kelvast::payload::kWorkFolderName;
// The longest path a Windows service takes, in characters.
constexpr std::size_t kMaxPathChars = kelvast::payload::kPathBufferSize - 1;

struct Setup {
  fs::path base;    // the scratch folder: root/, tmp/, setup.exe
  fs::path root;    // drive C:
  fs::path tmp;     // TMP: the work folder's base
  fs::path canary;  // beside the work folder
  fs::path exe;     // the launcher file
  std::map<std::string, std::string> canaryBefore;
  std::map<std::string, std::string> rootBefore;
};

Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// What the work folder holds: lower-cased name -> size.
std::map<std::string, std::uintmax_t> Extracted(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    kf::Check(entry.is_regular_file() && !entry.is_symlink(),
              "the work folder holds something that is not a plain file: " + entry.path().string());
    kf::Check(files.emplace(Lower(entry.path().filename().string()), entry.file_size()).second,
              "two files in the work folder differ only in letter case: " + entry.path().string());
  }
  return files;
}

void CheckNothingEscaped(const Setup& s) {
  kf::Check(Names(s.base) == std::set<std::string>{"root", "tmp", "setup.exe"},
            "the scratch folder holds an unexpected entry");
  for (const std::string& name : Names(s.tmp)) {
    kf::Check(name == kWorkFolderName || name == "canary",
              "written beside the work folder: " + (s.tmp / name).string());
  }
  kf::Check(kf::Snapshot(s.canary) == s.canaryBefore, "the canary folder beside the work folder changed");
  kf::Check(kf::Snapshot(s.root) == s.rootBefore, "drive C: changed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup& s = TheSetup();
  s.base = kf::MakeScratchFolder("kelvast-fuzz-payload");
  s.root = s.base / "root";
  s.tmp = s.base / "tmp";
  s.canary = s.tmp / "canary";
  s.exe = s.base / "setup.exe";
  fs::create_directories(s.root / "WINDOWS");
  fs::create_directories(s.canary / "inner");
  kf::WriteBytes(s.canary / "keep.txt", "canary");
  kf::WriteBytes(s.canary / "inner" / "deep.txt", "deep canary");
  kf::WriteBytes(s.root / "WINDOWS" / "win.ini", "[windows]\r\n");
  s.canaryBefore = kf::Snapshot(s.canary);
  s.rootBefore = kf::Snapshot(s.root);
  kf::SetEnvironment("KELVAST_ROOT", s.root.string());
  kf::SetEnvironment("TMP", s.tmp.string());
  kf::UnsetEnvironment("TEMP");
  plat::testing::SetModuleFileName(s.exe.string());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Setup& s = TheSetup();
  const kf::LauncherInput input = kf::MakeLauncherInput(data, size);
  kf::WriteBytes(s.exe, input.file);

  kl::ResetLauncherState();
  plat::testing::ClearEvents();
  bool accepted = false;
  bool headerRead = false;
  plat::DWORD code = 0;
  std::string commandTemplate;
  std::map<std::string, std::uintmax_t> extracted;
  try {
    kl::OpenPayload(nullptr);
    kl::ReadPayloadHeader();
    headerRead = true;
    commandTemplate = kl::CommandBuffer();
    kl::CreateWorkFolder();
    kl::ExtractFiles();
    kl::FinishPayload();
    accepted = true;
    extracted = Extracted(s.tmp / kWorkFolderName);
    kl::ClosePayload();
    kl::ExpandCommand();
  } catch (const kl::CError& error) {
    code = error.Code();
  }
  kf::Check(accepted || code != 0, "a failure without an error code");
  kf::Check(!headerRead || std::strlen(kl::WorkFolderPath()) == 0 ||
                std::string(kl::WorkFolderPath()) == s.tmp.string() + "\\" + kWorkFolderName,
            std::string("unexpected work folder path: ") + kl::WorkFolderPath());

  if (accepted) {
    try {
      kl::RemoveWorkFolder(false);
    } catch (const kl::CError&) {
      // Only names beginning with "." are passed over by the removal.
    }
  }
  kl::RemoveWorkFolder(true);
  kl::ClosePayload();

  CheckNothingEscaped(s);
  const fs::path work = s.tmp / kWorkFolderName;
  if (fs::exists(work)) {
    for (const std::string& name : Names(work)) {
      kf::Check(name[0] == '.', "the removal left " + (work / name).string());
    }
    fs::remove_all(work);
  }

  // The launcher and kelvast-pack list read the same rules.
  // The listing is stricter in two ways, both about names the launcher takes
  // but a packer must not write: names it could not remove again or that do
  // not fit under every work folder, and names that differ only in letter case.
  bool listed = false;
  std::string refusal;
  kelvast::pack::LauncherFileInfo info;
  std::vector<kelvast::pack::PayloadEntry> entries;
  try {
    info = kelvast::pack::ReadLauncherFile(s.exe, kelvast::pack::ReadRules::kPackable,
                                           [&entries](const kelvast::pack::PayloadEntry& e) { entries.push_back(e); });
    listed = true;
  } catch (const kelvast::pack::ToolError& error) {
    refusal = error.what();
  }
  const bool unpackableName = std::any_of(extracted.begin(), extracted.end(), [](const auto& entry) {
    return !kelvast::payload::IsPackableName(entry.first);
  });
  const bool caseClash = refusal.find("differ only in letter case") != std::string::npos;
  if (accepted && !listed) {
    kf::Check(unpackableName || caseClash, "the launcher accepts a file that kelvast-pack list refuses");
  } else if (accepted) {
    kf::Check(info.command == commandTemplate, "the launcher and the listing read different templates");
    std::map<std::string, std::uintmax_t> expected;
    for (const auto& entry : entries) expected[Lower(entry.name)] = entry.size;
    kf::Check(extracted == expected, "the extracted files differ from the listing");
  } else if (listed) {
    const std::size_t folderLength = s.tmp.string().size() + 1 + sizeof kWorkFolderName - 1;
    const bool fits = std::all_of(entries.begin(), entries.end(), [&](const auto& entry) {
      return folderLength + 1 + entry.name.size() <= kMaxPathChars;
    });
    kf::Check(!fits, "the launcher refuses a file that kelvast-pack list accepts (code " + std::to_string(code) + ")");
  }
  return 0;
}

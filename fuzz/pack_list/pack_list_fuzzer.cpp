// kelvast-pack list, in-process: its reader of launcher files on files made
// from fuzz input (see MakeLauncherInput), and the listing it prints.
//
// Stops (a crash for libFuzzer) when the reader throws anything but its
// ToolError, or when what it accepts breaks the launcher's rules or its own
// account of the file: sizes that do not add up, a refused name or template,
// or (for inputs given as records) an inflated size other than the records'.
#include <numeric>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "launcher_file.h"
#include "payload/rules.h"

namespace {

namespace kf = kelvast::fuzz;
namespace kp = kelvast::pack;
namespace fs = std::filesystem;

fs::path& FilePath() {
  static fs::path* path = new fs::path;
  return *path;
}

// The listing as the tool prints it.
std::string Listing(const kp::LauncherFileInfo& info) {
  std::ostringstream out;
  out << "command: " << info.command << "\n";
  for (const auto& e : info.entries) out << e.size << " " << e.name << "\n";
  out << info.entries.size() << (info.entries.size() == 1 ? " file, " : " files, ") << info.inflatedSize
      << " bytes inflated, stub " << info.stubSize << " bytes, stream " << info.streamSize << " bytes\n";
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FilePath() = kf::MakeScratchFolder("kelvast-fuzz-pack") / "setup.exe";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kf::LauncherInput input = kf::MakeLauncherInput(data, size);
  kf::WriteBytes(FilePath(), input.file);
  kp::LauncherFileInfo info;
  try {
    info = kp::ReadLauncherFile(FilePath());
  } catch (const kp::ToolError& error) {
    kf::Check(std::string(error.what()).find(FilePath().string()) == 0,
              std::string("a refusal that does not name the file: ") + error.what());
    return 0;
  }
  kf::Check(info.fileSize == input.file.size(), "wrong file size");
  kf::Check(info.stubSize + info.streamSize + 4 == info.fileSize, "stub, stream and trailer do not add up");
  kf::Check(info.streamSize > 0, "accepted without a stream");
  kf::Check(kelvast::payload::IsValidTemplate(info.command), "accepted a template the launcher refuses");
  std::uint64_t inflated = 4 + info.command.size() + 1 + 8;  // header record, end record
  for (const auto& entry : info.entries) {
    kf::Check(kelvast::payload::IsPlainFileName(entry.name), "accepted the name \"" + entry.name + "\"");
    kf::Check(kelvast::payload::IsValidFileSize(entry.size), "accepted an invalid size");
    kf::Check(kp::NameProblem(entry.name).empty(), "listed a name it would not carry");
    inflated += 8 + entry.name.size() + 1 + entry.size;
  }
  kf::Check(info.inflatedSize == inflated, "the inflated size does not match the records");
  if (input.recordMode) {
    kf::Check(info.inflatedSize == input.records.size(), "accepted bytes behind the end record");
    kf::Check(info.stubSize == kf::kStub.size(), "wrong stub size");
  }
  const std::string listing = Listing(info);
  kf::Check(listing.rfind("command: " + info.command + "\n", 0) == 0, "listing without the template");
  return 0;
}

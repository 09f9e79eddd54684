// kelvast-pack list, in-process: its reader of launcher files on files made
// from fuzz input (see MakeLauncherInput), and the listing it prints.
//
// Stops (a crash for libFuzzer) when the reader throws anything but its
// ToolError, or when what it accepts breaks the launcher's rules or its own
// account of the file: sizes that do not add up, a refused name or template,
// or (for inputs given as records) an inflated size other than the records'.
#include <algorithm>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "launcher_file.h"
#include "payload/rules.h"
#include "printable.h"

namespace {

namespace kf = kelvast::fuzz;
namespace kp = kelvast::pack;
namespace fs = std::filesystem;

fs::path& FilePath() {
  static fs::path* path = new fs::path;
  return *path;
}

// The listing's lines as the tool prints them.
std::string Listing(const kp::LauncherFileInfo& info, const std::vector<kp::PayloadEntry>& entries) {
  std::ostringstream out;
  out << "command: " << kp::Printable(info.command) << "\n";
  for (const auto& e : entries) out << e.size << " " << kp::Printable(e.name) << "\n";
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
  std::vector<kp::PayloadEntry> entries;
  try {
    info = kp::ReadLauncherFile(FilePath(), kp::ReadRules::kPackable,
                                [&entries](const kp::PayloadEntry& e) { entries.push_back(e); });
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
  kf::Check(info.files == entries.size(), "the file count differs from the records visited");
  std::uint64_t contents = 0;
  for (const auto& entry : entries) {
    contents += entry.size;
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
  kf::Check(info.contentBytes == contents, "the content bytes differ from the records' sizes");
  const std::string listing = Listing(info, entries);
  kf::Check(listing.rfind("command: " + kp::Printable(info.command) + "\n", 0) == 0, "listing without the template");
  // Every record is one line: no name can fake another line or reach the
  // terminal as a control sequence.
  kf::Check(static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')) == entries.size() + 1,
            "a name broke the listing's lines");
  kf::Check(std::none_of(listing.begin(), listing.end(),
                         [](char c) { return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F); }),
            "a control character reached the listing");
  return 0;
}

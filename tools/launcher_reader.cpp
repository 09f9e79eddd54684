// Reading launcher files: the trailer, the zlib stream and every record,
// checked against the rules a launcher file is read by.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "launcher_file.h"
#include "launcher_rules.h"
#include "payload/records.h"
#include "payload/rules.h"
#include "payload_inflater.h"
#include "tool_files.h"

namespace kelvast::pack {

namespace fs = std::filesystem;
namespace rules = kelvast::payload;

FormatFault::FormatFault(const std::string& where, std::string reason, Place place, std::uint64_t offset)
    : ToolError(where + reason + " (at byte " + std::to_string(offset) +
                (place == Place::kFile ? " of the file)" : " of the inflated payload)")),
      reason_(std::move(reason)),
      place_(place),
      offset_(offset) {}

using Place = FormatFault::Place;

LauncherFileInfo ReadLauncherFile(const fs::path& path, ReadRules readRules) {
  const bool packable = readRules == ReadRules::kPackable;
  const std::string where = Quote(path) + ": not a valid launcher file: ";
  LauncherFileInfo info;
  info.fileSize = RegularFileSize(path, "file");
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    throw ToolError(Quote(path) + ": cannot open the file: " + SystemReason(errno));
  }
  if (info.fileSize < 4) {
    throw FormatFault(where, "it is too short to hold a trailer", Place::kFile, 0);
  }
  const std::uint64_t trailerAt = info.fileSize - 4;
  if (info.fileSize > kMaxLauncherFileSize) {
    throw FormatFault(where, "it is larger than 2147483647 bytes", Place::kFile, kMaxLauncherFileSize);
  }
  unsigned char trailer[4];
  if (std::fseek(file.get(), static_cast<long>(trailerAt), SEEK_SET) != 0 ||
      std::fread(trailer, 1, 4, file.get()) != 4) {
    throw ToolError(Quote(path) + ": cannot read the trailer: " + SystemReason(errno));
  }
  info.stubSize = rules::GetLe32(trailer);
  if (info.stubSize > trailerAt) {
    throw FormatFault(
        where, "the trailer gives a stub length of " + std::to_string(info.stubSize) + " bytes, beyond the file's end",
        Place::kFile, trailerAt);
  }
  info.streamSize = trailerAt - info.stubSize;
  if (info.streamSize == 0) {
    throw FormatFault(where, "no payload follows the stub", Place::kFile, info.stubSize);
  }
  if (std::fseek(file.get(), static_cast<long>(info.stubSize), SEEK_SET) != 0) {
    throw ToolError(Quote(path) + ": cannot read the payload: " + SystemReason(errno));
  }

  Inflater z(file.get(), info.stubSize, info.streamSize, where);
  if (ReadWord(z) != rules::kRecordMagic) {
    throw FormatFault(where, "the header record does not begin with the record magic", Place::kPayload, 0);
  }
  const std::uint64_t commandAt = z.Produced();
  info.command = ReadText(z, rules::kCommandBufferSize, "the command template", where);
  if (packable) {
    if (const std::string why = TemplateProblem(info.command); !why.empty() && !info.command.empty()) {
      throw FormatFault(where, "the command template \"" + info.command + "\" " + why, Place::kPayload, commandAt);
    }
  } else if (const std::string why = LauncherTemplateProblem(info.command); !why.empty()) {
    throw FormatFault(where, "the command template \"" + info.command + "\" " + why, Place::kPayload, commandAt);
  }
  std::unordered_map<std::string, std::size_t> taken;  // folded name -> index in entries
  for (;;) {
    const std::size_t index = info.entries.size() + 1;
    const std::uint64_t recordAt = z.Produced();
    if (ReadWord(z) != rules::kRecordMagic) {
      throw FormatFault(where, "record " + std::to_string(index) + " does not begin with the record magic",
                        Place::kPayload, recordAt);
    }
    const std::uint32_t size = ReadWord(z);
    if (size == 0) {
      break;
    }
    if (!rules::IsValidFileSize(size)) {
      throw FormatFault(
          where,
          "record " + std::to_string(index) + " gives a size of " + std::to_string(size) + " bytes, 2147483648 or more",
          Place::kPayload, recordAt + 4);
    }
    PayloadEntry entry;
    const std::uint64_t nameAt = z.Produced();
    entry.name = ReadText(z, rules::kPathBufferSize, "the name in record " + std::to_string(index), where);
    const std::string why = packable ? NameProblem(entry.name) : LauncherNameProblem(entry.name);
    if (!why.empty()) {
      throw FormatFault(where, "the name \"" + entry.name + "\" in record " + std::to_string(index) + " " + why,
                        Place::kPayload, nameAt);
    }
    if (const auto [at, added] = taken.emplace(FoldedName(entry.name), index - 1); !added && packable) {
      const std::string& earlier = info.entries[at->second].name;
      throw FormatFault(where,
                        "the names \"" + earlier + "\" in record " + std::to_string(at->second + 1) + " and \"" +
                            entry.name + "\" in record " + std::to_string(index) +
                            " differ only in letter case; the launcher would keep only one",
                        Place::kPayload, nameAt);
    }
    entry.size = size;
    std::array<unsigned char, 65536> sink;
    for (std::uint32_t left = size; left > 0;) {
      const std::uint32_t n = std::min<std::uint32_t>(left, sink.size());
      z.Read(sink.data(), n);
      left -= n;
    }
    info.entries.push_back(std::move(entry));
  }
  z.Finish();
  info.inflatedSize = z.Produced();
  return info;
}

}  // namespace kelvast::pack

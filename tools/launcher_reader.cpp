// Reading launcher files: the trailer, the zlib stream and every record,
// checked against the rules a launcher file is read by.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

namespace {

// Hashes of folded names, for the letter-case check: 8 bytes a name in an
// open table that grows when it is 80% full, so at most 20 bytes a name, 30
// while it grows. The hash is seeded per run, so that no file can be made to
// meet often on purpose.
class FoldedNameHashes {
 public:
  FoldedNameHashes()
      : slots_(kFirstSize), seed_((std::uint64_t{std::random_device{}()} << 32) | std::random_device{}()) {}

  // False when the name's hash is there already (the same name, or, rarely,
  // another one that meets it).
  bool Add(const std::string& folded) {
    if ((count_ + 1) * 5 > slots_.size() * 4) {
      Grow();
    }
    return Insert(Hash(folded), slots_);
  }

 private:
  static constexpr std::size_t kFirstSize = 1024;

  std::uint64_t Hash(const std::string& text) const {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ seed_;
    for (const char c : text) {
      h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    h ^= h >> 30;  // a final mix, so that the table's low bits depend on every byte
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h == 0 ? 1 : h;  // 0 marks a free slot
  }

  bool Insert(std::uint64_t h, std::vector<std::uint64_t>& slots) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      if (slots[i] == h) {
        return false;
      }
      if (slots[i] == 0) {
        slots[i] = h;
        if (&slots == &slots_) {
          ++count_;
        }
        return true;
      }
    }
  }

  void Grow() {
    std::vector<std::uint64_t> bigger(slots_.size() * 2);
    for (const std::uint64_t h : slots_) {
      if (h != 0) {
        Insert(h, bigger);
      }
    }
    slots_.swap(bigger);
  }

  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
  std::uint64_t seed_;
};

// The payload's stream, opened and positioned at its start; the trailer read
// and checked into `info`.
struct OpenedStream {
  FilePtr file;
  std::optional<Inflater> inflater;
};

void OpenStream(const fs::path& path, const std::string& where, LauncherFileInfo& info, OpenedStream& opened) {
  info.fileSize = RegularFileSize(path, "file");
  opened.file.reset(std::fopen(path.c_str(), "rb"));
  if (!opened.file) {
    throw ToolError(Quote(path) + ": cannot open the file: " + SystemReason(errno));
  }
  std::FILE* file = opened.file.get();
  if (info.fileSize < 4) {
    throw FormatFault(where, "it is too short to hold a trailer", Place::kFile, 0);
  }
  const std::uint64_t trailerAt = info.fileSize - 4;
  if (info.fileSize > kMaxLauncherFileSize) {
    throw FormatFault(where, "it is larger than 2147483647 bytes", Place::kFile, kMaxLauncherFileSize);
  }
  unsigned char trailer[4];
  if (std::fseek(file, static_cast<long>(trailerAt), SEEK_SET) != 0 || std::fread(trailer, 1, 4, file) != 4) {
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
  if (std::fseek(file, static_cast<long>(info.stubSize), SEEK_SET) != 0) {
    throw ToolError(Quote(path) + ": cannot read the payload: " + SystemReason(errno));
  }
  opened.inflater.emplace(file, info.stubSize, info.streamSize, where);
}

// Skips `size` content bytes.
void SkipContent(Inflater& z, std::uint32_t size) {
  std::array<unsigned char, 65536> sink;
  for (std::uint32_t left = size; left > 0;) {
    const std::uint32_t n = std::min<std::uint32_t>(left, sink.size());
    z.Read(sink.data(), n);
    left -= n;
  }
}

// The first record before `before` (counted from 1) whose name, folded, is
// `folded`: its number and name. The records before `before` were read and
// found sound already.
std::optional<std::pair<std::uint64_t, std::string>> FindEarlierName(const fs::path& path, const std::string& where,
                                                                     std::uint64_t before, const std::string& folded) {
  LauncherFileInfo info;
  OpenedStream opened;
  OpenStream(path, where, info, opened);
  Inflater& z = *opened.inflater;
  ReadWord(z);
  ReadText(z, rules::kCommandBufferSize, "the command template", where);
  for (std::uint64_t index = 1; index < before; ++index) {
    ReadWord(z);
    const std::uint32_t size = ReadWord(z);
    std::string name = ReadText(z, rules::kPathBufferSize, "a name", where);
    if (FoldedName(name) == folded) {
      return std::make_pair(index, std::move(name));
    }
    SkipContent(z, size);
  }
  return std::nullopt;
}

}  // namespace

LauncherFileInfo ReadLauncherFile(const fs::path& path, ReadRules readRules, const EntryVisitor& visit) {
  const bool packable = readRules == ReadRules::kPackable;
  const std::string where = Quote(path) + ": not a launcher file: ";
  LauncherFileInfo info;
  OpenedStream opened;
  OpenStream(path, where, info, opened);
  Inflater& z = *opened.inflater;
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
  // The words the command's program may be, folded, in the order create
  // looks for them: the first one carried is the program.
  std::vector<std::string> programWords = WorkFolderProgram(info.command);
  for (std::string& word : programWords) {
    word = FoldedName(word);
  }
  std::size_t programRank = programWords.size();
  FoldedNameHashes taken;
  for (;;) {
    const std::uint64_t index = info.files + 1;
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
    if (packable) {
      const std::string folded = FoldedName(entry.name);
      if (!taken.Add(folded)) {
        if (const auto earlier = FindEarlierName(path, where, index, folded)) {
          throw FormatFault(where,
                            "the names \"" + earlier->second + "\" in record " + std::to_string(earlier->first) +
                                " and \"" + entry.name + "\" in record " + std::to_string(index) +
                                " differ only in letter case; the launcher would keep only one",
                            Place::kPayload, nameAt);
        }
      }
    }
    entry.size = size;
    const auto word = std::find(programWords.begin(), programWords.end(), FoldedName(entry.name));
    if (const auto rank = static_cast<std::size_t>(word - programWords.begin()); rank < programRank) {
      programRank = rank;
      info.programName = entry.name;
      info.programHead.resize(std::min<std::size_t>(size, kProgramHeadSize));
      z.Read(info.programHead.data(), info.programHead.size());
      SkipContent(z, size - static_cast<std::uint32_t>(info.programHead.size()));
    } else {
      SkipContent(z, size);
    }
    ++info.files;
    info.contentBytes += size;
    if (entry.name.size() > info.longestName.size()) {
      info.longestName = entry.name;
      info.longestNameRecord = index;
    }
    if (visit) {
      visit(entry);
    }
  }
  z.Finish();
  info.inflatedSize = z.Produced();
  return info;
}

}  // namespace kelvast::pack

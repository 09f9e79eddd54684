// Writing and reading launcher files: a copy of the launcher program (the
// stub), one zlib stream holding the header record, the file records and the
// end record, and a 4-byte trailer with the stub's length.
//
// Both directions apply the launcher's own rules (payload/rules.h), so the
// writer refuses exactly what a launcher would reject, and the reader accepts
// only what a launcher would run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "parallel_deflate.h"

namespace kelvast::pack {

// A refusal or failure, with a text that names the file and the reason.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest launcher file: the launcher handles file positions as signed
// 32-bit values.
constexpr std::uint64_t kMaxLauncherFileSize = 0x7FFFFFFF;

struct CreateRequest {
  std::filesystem::path stub;
  std::string command;  // the command template
  std::filesystem::path output;
  int level = 9;
  std::vector<std::filesystem::path> files;   // in record order
  unsigned jobs = 1;                          // threads that deflate
  std::size_t pieceSize = kDefaultPieceSize;  // input bytes deflated on their own
  bool showProgress = false;                  // a progress line on standard error
};

// Checks everything first, then writes the launcher file through a temporary
// file in the output's folder, which is renamed onto the output at the end
// and made executable. On any failure nothing is left behind.
void CreateLauncherFile(const CreateRequest& request);

// Why a template is refused, or empty when the launcher accepts it.
std::string TemplateProblem(const std::string& text);
// Why a file name cannot be carried, or empty when it can.
std::string NameProblem(const std::string& name);

struct PayloadEntry {
  std::string name;
  std::uint32_t size = 0;
};

struct LauncherFileInfo {
  std::uint64_t fileSize = 0;    // L
  std::uint32_t stubSize = 0;    // S, from the trailer
  std::uint64_t streamSize = 0;  // C
  std::uint64_t inflatedSize = 0;
  std::string command;
  std::vector<PayloadEntry> entries;
};

// A launcher file that breaks the format or the rules it is read by: the
// reason, and where the fault lies, as a byte offset either in the file or in
// the inflated payload (the record stream).
class FormatFault : public ToolError {
 public:
  enum class Place { kFile, kPayload };
  FormatFault(const std::string& where, std::string reason, Place place, std::uint64_t offset);
  const std::string& reason() const { return reason_; }
  Place place() const { return place_; }
  std::uint64_t offset() const { return offset_; }

 private:
  std::string reason_;
  Place place_;
  std::uint64_t offset_;
};

// The rules a launcher file is read by.
enum class ReadRules {
  // What `create` writes: the launcher's rules, and no name that the launcher
  // would leave behind (a leading "."), and no two names that differ only in
  // letter case.
  kPackable,
  // Exactly what a launcher runs, wherever its work folder lies: the shared
  // payload rules, names that fit under the shortest work folder, a template
  // that is not empty and whose expansion there fits the command buffer.
  kLauncher,
};

// Reads and checks a whole launcher file: trailer, zlib stream (to its end,
// Adler-32 included), every record. Throws FormatFault naming the reason and
// the place, or ToolError when the file cannot be read at all.
LauncherFileInfo ReadLauncherFile(const std::filesystem::path& path, ReadRules rules = ReadRules::kPackable);

}  // namespace kelvast::pack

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
#include <functional>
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
  std::vector<std::filesystem::path> files;   // in record order, at least one
  unsigned jobs = 1;                          // threads that deflate
  std::size_t pieceSize = kDefaultPieceSize;  // input bytes deflated on their own
  bool showProgress = false;                  // a progress line on standard error
  bool replace = false;                       // an existing output may be replaced
  bool checkCommand = true;                   // the program the template names must be a payload file
};

// What a launcher file that `create` wrote holds.
struct CreateSummary {
  std::uint64_t files = 0;
  std::uint64_t bytesIn = 0;   // the payload files' contents
  std::uint64_t bytesOut = 0;  // the launcher file, stub and trailer included
  std::uint64_t stubSize = 0;
  std::uint64_t streamSize = 0;   // the compressed payload: the zlib stream
  std::uint64_t trailerSize = 0;  // the stub's length behind the stream
  // What the launcher file may not do where the user expects it to, said on
  // standard error; nothing that refuses the file.
  std::vector<std::string> warnings;
};

// Checks everything first, then writes the launcher file through a temporary
// file in the output's folder, which is renamed onto the output at the end
// and made executable. On any failure nothing is left behind. A request to
// end the program (see HoldTerminationRequests) stops it with
// TerminationRequest, the temporary file removed.
CreateSummary CreateLauncherFile(const CreateRequest& request);

// Thrown where a held request to end the program is noticed, so that what is
// being written is removed on the way out; the caller then ends the program
// by that request.
class TerminationRequest : public std::exception {
 public:
  const char* what() const noexcept override { return "stopped by a request to end"; }
};
// Throws TerminationRequest when a request to end the program is held.
void StopIfTerminationRequested();

// Why a template is refused, or empty when the launcher accepts it.
std::string TemplateProblem(const std::string& text);
// Why a file name cannot be carried, or empty when it can.
std::string NameProblem(const std::string& name);
// The file of the work folder that the template starts or opens: the
// program part when it begins with "%s\" or "%s/", as the words that a
// program search could take it to be ("my setup.exe /q" gives "my",
// "my setup.exe" and "my setup.exe /q"), each without a folder part; empty
// when the program part does not lie in the work folder. A word without an
// extension stands for itself and for itself with ".exe".
std::vector<std::string> WorkFolderProgram(const std::string& text);
// The same words when the program part names no folder at all ("run.sh",
// "#readme.txt", "\"my setup.exe\" /q"): a program the program search finds,
// or a document the shell opens, from the current folder and the system's
// folders, never from the work folder. Empty when the program part names a
// folder.
std::vector<std::string> SearchedProgram(const std::string& text);
// `text` with its program part moved into the work folder: "%s" and
// `separator` put in front of it ("run.sh -v" gives "%s/run.sh -v").
std::string InWorkFolder(const std::string& text, char separator);

struct PayloadEntry {
  std::string name;
  std::uint32_t size = 0;
};

// What a reading found. Memory does not grow with the number of records:
// the files are handed to a visitor one by one, not kept.
struct LauncherFileInfo {
  std::uint64_t fileSize = 0;    // L
  std::uint32_t stubSize = 0;    // S, from the trailer
  std::uint64_t streamSize = 0;  // C
  std::uint64_t inflatedSize = 0;
  std::string command;
  std::uint64_t files = 0;              // file records
  std::uint64_t contentBytes = 0;       // their contents, the sum of their sizes
  std::string longestName;              // the first of the longest names
  std::uint64_t longestNameRecord = 0;  // its record, counted from 1 after the header
  // The file that the command template starts from the work folder, as
  // create finds it (WorkFolderProgram), when the payload carries it: its
  // name and its first bytes (kProgramHeadSize at most), where its headers lie.
  std::string programName;
  std::string programHead;
};

constexpr std::size_t kProgramHeadSize = 4096;

using EntryVisitor = std::function<void(const PayloadEntry&)>;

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
// Adler-32 included), every record; `visit`, when given, sees each file
// record as it is read, before the file is known to be sound. Throws
// FormatFault naming the reason and the place, or ToolError when the file
// cannot be read at all. The letter-case check of kPackable keeps a hash of
// each folded name (8 bytes, held in a table at most 80% full); only when two
// hashes meet is the file read again to find the earlier name.
LauncherFileInfo ReadLauncherFile(const std::filesystem::path& path, ReadRules rules = ReadRules::kPackable,
                                  const EntryVisitor& visit = nullptr);

}  // namespace kelvast::pack

// kelvast-pack: makes and inspects launcher files, and compresses or expands
// single files as one zlib stream (how INSTALL.EX2 is made).
//
// Exit codes: 0 success, 1 failure, 2 usage error.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "arguments.h"
#include "elf_needs.h"
#include "json.h"
#include "launcher_file.h"
#include "launcher_rules.h"
#include "parallel_deflate.h"
#include "payload/rules.h"
#include "platform/services.h"
#include "printable.h"
#include "stub_kind.h"
#include "transform.h"

namespace fs = std::filesystem;
using kelvast::pack::FormatFault;
using kelvast::pack::OptionSpec;
using kelvast::pack::ParsedArguments;
using kelvast::pack::Printable;
using kelvast::pack::StubKind;
using kelvast::pack::StubKindName;
using kelvast::pack::ToolError;
using kelvast::pack::UsageError;

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// The upper bound for --jobs, and also the cap applied to the core count that Create takes as its
// default number of threads.
constexpr std::uint64_t kMaxJobs = 256;
// verify warns when a name or the command leaves room for a temporary folder
// shorter than this: a user's own, "C:\Users\NAME\AppData\Local\Temp\", is
// about 40 characters.
constexpr std::size_t kRoomyTmp = 64;

// Printed by "help" with no operand and by "--help" or "-h". Usage also prints its first
// paragraph, the single usage line, after a misplaced or unknown command.
const char* const kMainHelp =
    "usage: kelvast-pack COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  create    make a launcher file from the launcher program and payload files\n"
    "  list      show the command template and the files of a launcher file\n"
    "  verify    check that a launcher would run a launcher file\n"
    "  compress  compress one file into one zlib stream\n"
    "  expand    expand one zlib stream into a file\n"
    "  help      describe a command: kelvast-pack help COMMAND\n"
    "\n"
    "  --version  print the version\n"
    "  --help     print this help\n"
    "\n"
    "'kelvast-pack help COMMAND' or 'kelvast-pack COMMAND --help' describes each\n"
    "command. Options may stand anywhere among the operands; after \"--\" every\n"
    "argument is an operand. Exit status: 0 success, 1 failure, 2 usage error.\n";

// The name limit comes from the format's rules, so that the text cannot
// drift from what create refuses.
const std::string& CreateHelp() {
  // Built once, on the first call, so that the name limit can be joined into the text. Commands()
  // keeps this string's c_str(), which stays valid because the string is a function-local static
  // that is never changed.
  static const std::string text = std::string(
      "usage: kelvast-pack create [--target linux|windows|windows64 | --stub FILE] --command TEMPLATE --output FILE\n"
      "                           [--force] [--no-check-command] [--level 0-9] [--jobs N] [--piece-size BYTES] "
      "FILE...\n"
      "\n"
      "Copies the stub (the launcher program) and appends the payload: the command\n"
      "template, then each FILE in the order given, named by its base name, all in\n"
      "one zlib stream, then the stub's length. The output is made executable.\n"
      "\n"
      "  --target SYSTEM     the system the launcher file runs on, which chooses the\n"
      "                      installed stub: linux (the default), ../lib/kelvast/\n"
      "                      KelvastStub from the folder of kelvast-pack, or else\n"
      "                      KelvastStub beside it; windows (32-bit Windows, which\n"
      "                      64-bit Windows runs too), ../share/kelvast/windows/\n"
      "                      KelvastStub.exe; windows64 (64-bit Windows only),\n"
      "                      ../share/kelvast/windows64/KelvastStub.exe\n"
      "  --stub FILE         the launcher program, copied unchanged, instead of the\n"
      "                      installed stub of a --target\n"
      "  --command TEMPLATE  the command run from the work folder; each \"%s\" (at most\n"
      "                      three) becomes the work folder's path, \"%%\" a \"%\"; a\n"
      "                      leading \"#\" opens a document instead of starting a program\n"
      "  --output FILE       the launcher file to write (replaced only on success)\n"
      "  --force             replace an existing output; without it, an existing\n"
      "                      output is refused and kept\n"
      "  --no-check-command  allow a command whose program (\"%s\\NAME ...\") is not\n"
      "                      one of the FILEs, or is a program of another system,\n"
      "                      or whose program without a folder names a FILE\n"
      "  --level N           zlib compression level, 0 to 9 (default 9)\n"
      "  --jobs N            threads that compress, 1 to 256 (default: one per core)\n"
      "  --piece-size BYTES  advanced: the payload is compressed in independent pieces\n"
      "                      of this many bytes, 1 to 268435456 (default 1048576); the\n"
      "                      output depends on it, never on --jobs\n"
      "\n"
      "The payload is one zlib stream that any inflater reads. While it is being\n"
      "compressed, a line on standard error shows the bytes done, the speed and the\n"
      "time left, when standard error is a terminal. At the end one line on\n"
      "standard error gives the files, the bytes in (their contents), the bytes out\n"
      "(the launcher file: the stub, the compressed payload and its 4-byte trailer),\n"
      "the ratio of the compressed payload to the bytes in and the time taken.\n"
      "\n"
      "Refused, with nothing written: no FILE at all; a template the launcher would\n"
      "not run; a template whose program lies in the work folder (\"%s\\NAME\" or\n"
      "\"%s/NAME\") when no FILE has that NAME (letter case ignored; a NAME without\n"
      "extension may also be NAME.exe), or when that FILE is a program of another\n"
      "system than the stub's (a Linux program, ELF, under a Windows stub, or a\n"
      "Windows program, PE, under the Linux stub); a template whose program names\n"
      "no folder but names a FILE (\"run.sh\", \"#readme.txt\"), since the program\n"
      "search and the shell never look in the work folder (write \"%s/run.sh\"); a\n"
      "FILE that is empty, 2147483648 bytes or larger, or whose name holds \"\\\",\n"
      "\"/\" or \":\", begins with \".\", or is longer than " +
      std::to_string(kelvast::payload::kMaxPackedNameLength) +
      " characters\n"
      "(the most that fits under the shortest work folder, \"" +
      std::string(kelvast::payload::kShortestWorkFolder) +
      "\\\"); two\n"
      "FILEs whose names differ only in letter case; a launcher file of 2147483648\n"
      "bytes or more; an existing output without --force.\n"
      "A command's program that only some of the stub's machines can start, a\n"
      "Windows 64-bit program under the 32-bit Windows stub, is packed with a\n"
      "warning on standard error (none with --no-check-command).\n"
      "An interrupt or a request to terminate removes the partial output.\n");
  // The same object on every call, so every pointer taken from it points at one buffer.
  return text;
}
// The "--json" part of this text describes the shape that List builds by hand, so the two must
// change together.
const char* const kListHelp =
    "usage: kelvast-pack list [--json] FILE\n"
    "\n"
    "Checks a launcher file completely (trailer, zlib stream and its Adler-32,\n"
    "records) and prints:\n"
    "  command: TEMPLATE\n"
    "  SIZE NAME            one line per file, in record order\n"
    "  N files, B bytes of file contents; payload I bytes inflated, C compressed; stub S bytes\n"
    "  stub: KIND           Linux, Windows 32-bit or Windows 64-bit, read from the stub\n"
    "                       (an ELF or a PE program, and the PE program's machine),\n"
    "                       or unknown\n"
    "Control characters in names and in the template are shown as \\xNN.\n"
    "A file that a launcher would not run, or that create would refuse to write\n"
    "(names as create checks them, two names that differ only in letter case),\n"
    "is reported as \"not a launcher file\" with the reason (exit 1).\n"
    "\n"
    "  --json  print one JSON object instead: file, ok, command, files (name and\n"
    "          size each), fileSize, stubSize, streamSize, inflatedSize,\n"
    "          stubKind; or, for a file that is refused, ok false with fault,\n"
    "          place (\"file\" or \"payload\") and offset, or with error\n";

// The shortest work folder, as in create's help.
const std::string& VerifyHelp() {
  // "fewer than 64 characters" in this text is kRoomyTmp; if that constant changes, the text must
  // change with it.
  static const std::string text = std::string(
      "usage: kelvast-pack verify [--json] FILE\n"
      "\n"
      "Checks a launcher file completely without extracting anything, by the rules\n"
      "the launcher itself applies: the trailer, the zlib stream, every record, the\n"
      "end record, the Adler-32, and that nothing follows the stream. A file it\n"
      "accepts is one a launcher runs (names must fit under the shortest work\n"
      "folder, \"" +
      std::string(kelvast::payload::kShortestWorkFolder) +
      "\\\"; a longer TMP leaves room for shorter ones only).\n"
      "Prints \"ok\", the same summary line as list, the command template, the\n"
      "stub's kind as list gives it, and what the stub needs on the user's machine,\n"
      "read from the stub itself: for a Linux stub the newest glibc version it asks\n"
      "for and the shared libraries it names, for a Windows stub the DLLs it\n"
      "imports; exit 0. When a name or the command leaves room only for a TMP of\n"
      "fewer than 64 characters, a warning names the longest TMP under which the\n"
      "file runs. A warning also names a command's program that only some of the\n"
      "stub's machines can start: a Windows 64-bit program under the 32-bit stub.\n"
      "A file it refuses is \"not a launcher file\": the first fault and its byte\n"
      "offset, in the file or in the inflated payload (exit 1).\n"
      "\n"
      "  --json  print one JSON object instead: file, ok, files, bytes, command,\n"
      "          fileSize, stubSize, streamSize, inflatedSize, longestTmp, warnings,\n"
      "          stubKind, stubNeeds (elf, glibc, libraries: for a Windows stub the\n"
      "          DLLs); or ok false with fault, place (\"file\" or \"payload\") and\n"
      "          offset, or with error\n");
  return text;
}

// Transform, with compress set, carries out this command.
const char* const kCompressHelp =
    "usage: kelvast-pack compress [--level 0-9] IN OUT\n"
    "\n"
    "Compresses IN into OUT as one zlib stream. OUT is written as a temporary\n"
    "file beside it and replaced only on success.\n"
    "\n"
    "  --level N  zlib compression level, 0 to 9 (default 9)\n";

// Transform, with compress unset, carries out this command; it takes no --level.
const char* const kExpandHelp =
    "usage: kelvast-pack expand IN OUT\n"
    "\n"
    "Expands the zlib stream in IN into OUT. A damaged or cut stream fails and\n"
    "leaves OUT as it was.\n";

const char* const kHelpHelp =
    "usage: kelvast-pack help [COMMAND]\n"
    "\n"
    "Describes COMMAND, or, without one, lists the commands.\n";

// One entry of the command table: the name matched against the first argument, the full help text,
// the options that ParseArguments accepts for this command, and the function run on the parsed
// arguments.
struct Command {
  const char* name;
  const char* help;
  std::vector<OptionSpec> options;
  // Returns the exit code. It may also throw: a UsageError becomes exit 2 in Run, and any other
  // std::exception becomes exit 1 in main.
  int (*run)(const ParsedArguments& args);
};

// Declared ahead because Commands() takes their addresses before they are defined.
int Create(const ParsedArguments& args);
int List(const ParsedArguments& args);
int Verify(const ParsedArguments& args);
int Compress(const ParsedArguments& args);
int Expand(const ParsedArguments& args);
int Help(const ParsedArguments& args);

const std::vector<Command>& Commands() {
  // A static table, built on the first call. Its order is the order FindCommand searches, and the
  // names must be unique.
  static const std::vector<Command> commands = {
      {"create",
       CreateHelp().c_str(),
       {{"--target", "SYSTEM"},
        {"--stub", "FILE"},
        {"--command", "TEMPLATE"},
        {"--output", "FILE"},
        {"--force", nullptr},
        {"--no-check-command", nullptr},
        {"--level", "0-9"},
        {"--jobs", "N"},
        {"--piece-size", "BYTES"}},
       &Create},
      {"list", kListHelp, {{"--json", nullptr}}, &List},
      {"verify", VerifyHelp().c_str(), {{"--json", nullptr}}, &Verify},
      {"compress", kCompressHelp, {{"--level", "0-9"}}, &Compress},
      {"expand", kExpandHelp, {}, &Expand},
      {"help", kHelpHelp, {}, &Help},
  };
  return commands;
}

// A linear, case-sensitive, exact match. It returns nullptr for an unknown name, which Run and
// Help both turn into a usage error.
const Command* FindCommand(const std::string& name) {
  for (const Command& c : Commands()) {
    if (name == c.name) {
      return &c;
    }
  }
  return nullptr;
}

// A usage error: the problem, the command's usage line, and where help is.
int Usage(const std::string& problem, const char* help) {
  // Copied into a std::string so that find and substr can cut out the usage lines.
  const std::string text = help;
  // The help text up to its first blank line, with the final newline kept: one line for most
  // commands, and the first three lines for create. If a help text had no blank line, find would
  // return npos, npos + 1 would wrap to 0, and no usage line would print.
  std::cerr << "kelvast-pack: " << problem << "\n"
            << text.substr(0, text.find("\n\n") + 1)
            << "('kelvast-pack help' and 'kelvast-pack help COMMAND' say more)\n";
  // Every usage error ends here with exit 2. Nothing is written to stdout.
  return kUsage;
}

// A whole decimal number from `low` to `high`, nothing else.
bool ParseCount(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t& value) {
  // Only digits are accepted, so a sign, spaces or hex are refused. At most 12 digits keeps stoull
  // far below the range of std::uint64_t, so it cannot throw out_of_range. Leading zeros pass:
  // "007" reads as 7.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::stoull(text);
  // Both bounds are inclusive. For --jobs, "256" passes and "257" fails.
  return value >= low && value <= high;
}

int ParseLevel(const std::string& verb, const ParsedArguments& args) {
  // Without --level the level is 9.
  const std::string text = args.Value("--level").value_or("9");
  // Exactly one character from '0' to '9', so "10", "" and "-1" are all refused with a usage
  // error.
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') {
    throw UsageError(verb + ": --level takes 0 to 9, not \"" + text + "\"");
  }
  return text[0] - '0';
}

// The systems a launcher file can be made for, and where each one's stub
// lies from the folder of kelvast-pack. An installed tree keeps the Windows
// stubs under share/ (the same files on every machine that builds), and the
// build tree stages them there too.
struct Target {
  // Matched against the --target value.
  const char* name;
  // Names the stub in the error messages of DefaultStub.
  const char* what;
  std::vector<fs::path> places;  // from the tool's folder, the first found is taken
  const char* remedy;            // how to come by a missing stub
};

const std::vector<Target>& Targets() {
  // The first entry, "linux", is also the default when --target is absent. Its two places are
  // tried in order: the installed layout first, then a stub beside the tool.
  static const std::vector<Target> targets = {
      {"linux", "launcher stub", {"../lib/kelvast/KelvastStub", "KelvastStub"}, "name it with --stub FILE"},
      {"windows",
       "Windows 32-bit launcher stub",
       {"../share/kelvast/windows/KelvastStub.exe"},
       "install Kelvast with its Windows programs (make install or make deb with the MinGW-w64 cross "
       "compilers, which scripts/install-deps --build installs), or name one with --stub FILE (make windows "
       "builds build-win32/bin/KelvastStub.exe)"},
      {"windows64",
       "Windows 64-bit launcher stub",
       {"../share/kelvast/windows64/KelvastStub.exe"},
       "install Kelvast with its Windows programs (make install or make deb with the MinGW-w64 cross "
       "compilers, which scripts/install-deps --build installs), or name one with --stub FILE (make windows "
       "builds build-win64/bin/KelvastStub.exe)"},
  };
  return targets;
}

// The stub that `create` copies when no --stub is given: the target's first
// stub found from the folder of kelvast-pack (the installed one, or one in
// the build tree).
fs::path DefaultStub(const Target& target) {
  // Every filesystem call below reports through ec instead of throwing.
  std::error_code ec;
  // The running tool's own path, read from the Linux /proc link, because each place is relative to
  // the tool's folder rather than to the working directory.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    throw ToolError(std::string("no --stub given, and the ") + target.what + " cannot be looked for (where is " +
                    "kelvast-pack? " + ec.message() + "); name it with --stub FILE");
  }
  std::string tried;
  for (const fs::path& place : target.places) {
    // lexically_normal folds the "..". For example, /usr/bin/kelvast-pack with
    // "../lib/kelvast/KelvastStub" gives /usr/lib/kelvast/KelvastStub.
    fs::path candidate = (self.parent_path() / place).lexically_normal();
    // An error while checking, such as a missing parent folder, counts as not found, and the next
    // place is tried.
    if (fs::is_regular_file(candidate, ec)) {
      return candidate;
    }
    // Gathers every path tried, joined by " or ", so the final error names them all.
    tried += (tried.empty() ? "" : " or ") + candidate.string();
  }
  // Reached only when no place holds a regular file. The error is a ToolError, so it exits 1, not
  // 2.
  throw ToolError(std::string("no --stub given, and no ") + target.what + " was found at " + tried + "; " +
                  target.remedy);
}

std::string Percent(std::uint64_t part, std::uint64_t whole) {
  char text[32];
  // One decimal place, with a zero whole shown as "0.0%" instead of dividing by zero. For example,
  // part 250 and whole 1000 give "25.0%".
  std::snprintf(text, sizeof text, "%.1f%%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / whole);
  return text;
}

int Create(const ParsedArguments& args) {
  // Taken first, so the time reported also covers the argument checks and the stub search.
  const auto started = std::chrono::steady_clock::now();
  kelvast::pack::CreateRequest request;
  // hardware_concurrency may return 0, and the clamp turns that into 1. A large core count is
  // capped at 256.
  request.jobs = std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(kMaxJobs));
  // Progress is shown only when file descriptor 2 is a terminal.
  request.showProgress = plat::crt::_isatty(2) != 0;
  if (!args.Has("--command") || !args.Has("--output")) {
    // When both are missing, only --command is named.
    throw UsageError(std::string("create: missing ") + (!args.Has("--command") ? "--command" : "--output"));
  }
  request.command = *args.Value("--command");
  request.output = *args.Value("--output");
  // Refuses an empty value and a path ending in a separator, such as "out/", whose filename part
  // is empty.
  if (request.output.empty() || request.output.filename().empty()) {
    throw UsageError("create: --output must name a file");
  }
  // The level is checked before --jobs and --piece-size, so a bad level is the one reported when
  // several options are bad.
  request.level = ParseLevel("create", args);
  if (const auto jobs = args.Value("--jobs")) {
    std::uint64_t n = 0;
    if (!ParseCount(*jobs, 1, kMaxJobs, n)) {
      throw UsageError("create: --jobs takes 1 to " + std::to_string(kMaxJobs) + ", not \"" + *jobs + "\"");
    }
    request.jobs = static_cast<unsigned>(n);
  }
  if (const auto piece = args.Value("--piece-size")) {
    std::uint64_t n = 0;
    // Uses the same range test as --jobs, with the upper bound set by parallel_deflate's
    // kMaxPieceSize.
    if (!ParseCount(*piece, 1, kelvast::pack::kMaxPieceSize, n)) {
      throw UsageError("create: --piece-size takes 1 to " + std::to_string(kelvast::pack::kMaxPieceSize) + ", not \"" +
                       *piece + "\"");
    }
    request.pieceSize = static_cast<std::size_t>(n);
  }
  if (args.operands.empty()) {
    throw UsageError("create: no payload FILE given; a launcher file carries at least one file");
  }
  // The operands keep their order, which create's help gives as the record order.
  request.files.assign(args.operands.begin(), args.operands.end());
  request.replace = args.Has("--force");
  request.checkCommand = !args.Has("--no-check-command");
  // --target is checked even alongside --stub, so an unknown system is reported before the
  // conflict between the two options.
  const std::string system = args.Value("--target").value_or("linux");
  const auto target =
      std::find_if(Targets().begin(), Targets().end(), [&system](const Target& t) { return system == t.name; });
  if (target == Targets().end()) {
    throw UsageError("create: --target takes linux, windows or windows64, not \"" + system + "\"");
  }
  if (args.Has("--stub") && args.Has("--target")) {
    throw UsageError("create: give --target or --stub, not both");
  }
  // DefaultStub runs only without --stub, so an explicit stub needs no lookup and cannot fail for
  // lack of an installed one.
  request.stub = args.Has("--stub") ? fs::path(*args.Value("--stub")) : DefaultStub(*target);
  // From here on termination requests are held. This sits after all argument checks and the stub
  // search, just before writing begins. main calls EndIfTerminationRequested once Run has returned
  // or a TerminationRequest has been caught.
  plat::HoldTerminationRequests();
  // Any failure inside is thrown and reaches main, so the warnings and the summary line print only
  // after a success.
  const kelvast::pack::CreateSummary summary = kelvast::pack::CreateLauncherFile(request);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  // Printed only once the file is written, each one prefixed with the output's name.
  for (const std::string& warning : summary.warnings) {
    std::cerr << "kelvast-pack: warning: " << Printable(request.output.string()) << ": " << Printable(warning) << "\n";
  }
  // The ratio compares the compressed stream alone with the bytes in. For example, 1000 bytes in
  // and a 250-byte stream give "25.0%", whatever the sizes of the stub and the trailer.
  std::cerr << "kelvast-pack: " << Printable(request.output.string()) << ": " << summary.files
            << (summary.files == 1 ? " file, " : " files, ") << summary.bytesIn << " bytes in, " << summary.bytesOut
            << " bytes out (stub " << summary.stubSize << ", payload " << summary.streamSize << " compressed, trailer "
            << summary.trailerSize << "), ratio " << Percent(summary.streamSize, summary.bytesIn)
            << " (compressed payload to bytes in), " << time << "\n";
  return kOk;
}

// The one FILE of list and verify.
std::string OneFile(const std::string& verb, const ParsedArguments& args) {
  // Zero operands and two or more are both usage errors.
  if (args.operands.size() != 1) {
    throw UsageError(verb + ": takes exactly one FILE");
  }
  return args.operands.front();
}

// What --json prints for a file that could not be read or was refused.
std::string JsonRefusal(const std::string& file, const ToolError& error) {
  kelvast::pack::JsonObject o;
  o.Text("file", file).Bool("ok", false);
  // A format fault carries a reason, a place and an offset, and all three go into the object. Any
  // other ToolError gives only its message, under "error".
  if (const auto* fault = dynamic_cast<const FormatFault*>(&error)) {
    o.Text("fault", fault->reason())
        .Text("place", fault->place() == FormatFault::Place::kFile ? "file" : "payload")
        .Number("offset", fault->offset());
  } else {
    o.Text("error", error.what());
  }
  return o.str();
}

// The sizes of a launcher file's parts, for --json.
void AddSizes(kelvast::pack::JsonObject& o, const kelvast::pack::LauncherFileInfo& info) {
  // Each Number call returns the object, so the four fields chain, in this order.
  o.Number("fileSize", info.fileSize)
      .Number("stubSize", info.stubSize)
      .Number("streamSize", info.streamSize)
      .Number("inflatedSize", info.inflatedSize);
}

// The summary line that list and verify share: what each figure counts.
std::string SummaryLine(const kelvast::pack::LauncherFileInfo& info) {
  std::ostringstream line;
  // Each count has its own singular: "1 file, 1 byte of file contents", but "2 files, 0 bytes".
  line << info.files << (info.files == 1 ? " file, " : " files, ") << info.contentBytes
       << (info.contentBytes == 1 ? " byte" : " bytes") << " of file contents; payload " << info.inflatedSize
       << " bytes inflated, " << info.streamSize << " compressed; stub " << info.stubSize << " bytes";
  return line.str();
}

// Listing lines are held up to this many bytes while the file is checked;
// a longer listing is printed from a second reading instead, so that memory
// stays the same whatever the number of records.
constexpr std::size_t kHeldListing = std::size_t{1} << 20;

int List(const ParsedArguments& args) {
  const std::string file = OneFile("list", args);
  const bool json = args.Has("--json");
  std::string held;
  bool overflowed = false;
  bool first = true;
  // Shared by the held listing and by the second reading. In JSON mode each entry after the first
  // starts with a comma, and first tracks which entry is the first.
  const auto line = [&](const kelvast::pack::PayloadEntry& e) {
    if (json) {
      kelvast::pack::JsonObject entry;
      entry.Text("name", e.name).Number("size", e.size);
      std::string text = first ? "" : ",";
      text += entry.str();
      first = false;
      return text;
    }
    // Text mode puts the size first, then the name passed through Printable, one line per record.
    return std::to_string(e.size) + " " + Printable(e.name) + "\n";
  };
  const auto hold = [&](const kelvast::pack::PayloadEntry& e) {
    // Once over the limit, later records are skipped; the second reading prints them all.
    if (overflowed) {
      return;
    }
    held += line(e);
    // The check runs after appending, so the held text can exceed kHeldListing by one line before
    // it is dropped. shrink_to_fit asks to give the memory back.
    if (held.size() > kHeldListing) {
      overflowed = true;
      held.clear();
      held.shrink_to_fit();
    }
  };
  kelvast::pack::LauncherFileInfo info;
  try {
    // ReadRules::kPackable applies create's rules as well as the launcher's, as the help text
    // states. Nothing is printed until this read succeeds, so a refused file prints only its
    // refusal.
    info = kelvast::pack::ReadLauncherFile(file, kelvast::pack::ReadRules::kPackable, hold);
  } catch (const ToolError& error) {
    if (!json) {
      // Outside JSON mode the error reaches main, which prints it and exits 1.
      throw;
    }
    std::cout << JsonRefusal(file, error) << "\n";
    return kFailed;
  }
  if (json) {
    kelvast::pack::JsonObject o;
    o.Text("file", file).Bool("ok", true).Text("command", info.command);
    // Drops the object's closing "}" so that the files array can be streamed inside it. The array
    // is closed, and the object finished, at the end of List.
    std::cout << o.str().substr(0, o.str().size() - 1) << ",\"files\":[";
  } else {
    std::cout << "command: " << Printable(info.command) << "\n";
  }
  if (!overflowed) {
    std::cout << held;
  } else {
    // The second reading starts the comma logic again, because the held text was thrown away.
    first = true;
    // Only a listing longer than kHeldListing reads the file twice. The command line has already
    // been printed by then.
    kelvast::pack::ReadLauncherFile(file, kelvast::pack::ReadRules::kPackable,
                                    [&](const kelvast::pack::PayloadEntry& e) { std::cout << line(e); });
  }
  // Reads the kind from the stub's own bytes, the first stubSize bytes of the file.
  const char* kind = kelvast::pack::StubKindName(kelvast::pack::ReadStubKind(file, info.stubSize));
  if (json) {
    kelvast::pack::JsonObject sizes;
    AddSizes(sizes, info);
    sizes.Text("stubKind", kind);
    // Drops the opening "{" of the sizes object, so that its fields follow the closed array and
    // its "}" closes the outer object.
    std::cout << "]," << sizes.str().substr(1) << "\n";
  } else {
    std::cout << SummaryLine(info) << "\nstub: " << kind << "\n";
  }
  return kOk;
}

// The most characters a TMP may have for the file to run, and the warnings
// that explain a small one.
struct TmpRoom {
  // kUnlimitedTmp stands for no limit. Verify then leaves longestTmp out of its JSON.
  std::size_t longest = kelvast::pack::kUnlimitedTmp;
  std::vector<std::string> warnings;
};

std::string TmpText(std::size_t longest) {
  const std::string privately = " when another run holds the shared work folder and this one makes a private one";
  // "C:\" has 3 characters, so a limit of 3 or less leaves room only for a drive root.
  if (longest <= 3) {
    return "the file runs only where TMP is \"C:\\\" itself, and not at all" + privately;
  }
  // A private work folder needs kPrivateFolderExtra more characters. The min keeps the subtraction
  // from wrapping: a limit smaller than the extra gives 0, which prints as "not at all".
  const std::size_t shorter = longest - std::min(longest, kelvast::pack::kPrivateFolderExtra);
  return "the file runs only where TMP has at most " + std::to_string(longest) +
         " characters, its closing \"\\\" included (\"C:\\\" has 3), and " +
         (shorter < 3 ? std::string("not at all") : "at most " + std::to_string(shorter)) + privately;
}

TmpRoom RoomForTmp(const kelvast::pack::LauncherFileInfo& info) {
  TmpRoom room;
  // The name limit comes only from the length of the longest name, in characters.
  const std::size_t forName = kelvast::pack::LongestTmpForName(info.longestName.size());
  const std::size_t forCommand = kelvast::pack::LongestTmpForTemplate(info.command);
  // The tighter of the two limits applies, so a short name cannot make up for a long command.
  room.longest = std::min(forName, forCommand);
  // A limit of 64 or more gives no warning, whatever its cause.
  if (room.longest >= kRoomyTmp) {
    return room;
  }
  // Both warnings appear when both limits equal the minimum. The name warning also needs at least
  // one record.
  if (info.files != 0 && forName == room.longest) {
    room.warnings.push_back("the name \"" + info.longestName + "\" in record " +
                            std::to_string(info.longestNameRecord) + " has " + std::to_string(info.longestName.size()) +
                            " characters: " + TmpText(forName) + "; under a longer TMP the launcher refuses it");
  }
  if (forCommand == room.longest) {
    room.warnings.push_back("the command template expands beyond 519 characters under a longer TMP: " +
                            TmpText(forCommand));
  }
  return room;
}

int Verify(const ParsedArguments& args) {
  const std::string file = OneFile("verify", args);
  const bool json = args.Has("--json");
  kelvast::pack::LauncherFileInfo info;
  kelvast::pack::StubNeeds needs;
  try {
    // ReadRules::kLauncher applies only the launcher's own rules, unlike list's kPackable. Stub
    // needs are read inside the same try, so a fault in the stub is reported in the same way.
    info = kelvast::pack::ReadLauncherFile(file, kelvast::pack::ReadRules::kLauncher);
    needs = kelvast::pack::ReadStubNeeds(file, info.stubSize);
  } catch (const FormatFault& fault) {
    if (json) {
      std::cout << JsonRefusal(file, fault) << "\n";
    } else {
      // A refused file is reported on stdout with exit 1, in the same place the "ok" report would
      // have gone.
      std::cout << Printable(file) << ": not a launcher file: fault at byte " << fault.offset()
                << (fault.place() == FormatFault::Place::kFile ? " of the file: " : " of the inflated payload: ")
                << Printable(fault.reason()) << "\n";
    }
    return kFailed;
  } catch (const ToolError& error) {
    if (!json) {
      throw;
    }
    std::cout << JsonRefusal(file, error) << "\n";
    return kFailed;
  }
  const TmpRoom room = RoomForTmp(info);
  std::vector<std::string> warnings = room.warnings;
  // Compares the stub's kind with the kind read from the head of the command's program. A
  // non-empty reason means only some of the stub's machines can start that program.
  if (const std::string why = kelvast::pack::NarrowerProgram(needs.kind, kelvast::pack::StubKindOf(info.programHead));
      !why.empty()) {
    warnings.push_back("the command template \"" + info.command + "\" starts " + info.programName + ", " + why);
  }
  if (json) {
    // Builds the JSON array by hand. A comma goes before each element except the first, which is
    // detected because the text still holds only "[".
    std::string libraries = "[";
    for (const std::string& library : needs.libraries) {
      if (libraries.size() > 1) libraries += ',';
      libraries += kelvast::pack::JsonString(library);
    }
    kelvast::pack::JsonObject stub;
    stub.Bool("elf", needs.elf).Text("glibc", needs.glibc).Raw("libraries", libraries + "]");
    std::string warningList = "[";
    for (const std::string& warning : warnings) {
      if (warningList.size() > 1) warningList += ',';
      warningList += kelvast::pack::JsonString(warning);
    }
    kelvast::pack::JsonObject o;
    o.Text("file", file)
        .Bool("ok", true)
        .Number("files", info.files)
        .Number("bytes", info.contentBytes)
        .Text("command", info.command);
    AddSizes(o, info);
    // A limit is given only when one exists, so an absent key means any length of TMP works.
    if (room.longest != kelvast::pack::kUnlimitedTmp) {
      o.Number("longestTmp", room.longest);
    }
    // Raw puts the two arrays and the stub object in unquoted, as JSON values, not as strings.
    o.Raw("warnings", warningList + "]").Text("stubKind", StubKindName(needs.kind)).Raw("stubNeeds", stub.str());
    std::cout << o.str() << "\n";
    return kOk;
  }
  std::cout << "ok\n" << SummaryLine(info) << "\ncommand: " << Printable(info.command) << "\n";
  // Decides whether the needs line lists DLLs or the Linux glibc and libraries.
  const bool windows = needs.kind == StubKind::kWindows32 || needs.kind == StubKind::kWindows64;
  if (needs.kind == StubKind::kUnknown) {
    std::cout << "stub: unknown (neither a Linux nor a Windows program); what it needs is not known\n";
  } else {
    std::cout << "stub: " << StubKindName(needs.kind) << "\n";
  }
  if (windows) {
    std::cout << "stub needs: ";
    for (std::size_t i = 0; i < needs.libraries.size(); ++i) {
      std::cout << (i == 0 ? "the DLLs " : ", ") << Printable(needs.libraries[i]);
    }
    // Closes the line: "stub needs: no DLL" when the stub imports nothing.
    std::cout << (needs.libraries.empty() ? "no DLL\n" : "\n");
  } else if (needs.kind == StubKind::kUnknown) {
    // Said on the stub's line.
  } else if (!needs.elf) {
    // An ELF stub that the reader could not parse, so nothing about its needs is claimed.
    std::cout << "stub needs: not known (an ELF program of a kind this reader does not know)\n";
  } else if (!needs.dynamic) {
    std::cout << "stub needs: nothing (linked statically)\n";
  } else {
    std::cout << "stub needs: glibc "
              << (needs.glibc.empty() ? std::string("of any version") : needs.glibc + " or newer") << "; libraries ";
    for (std::size_t i = 0; i < needs.libraries.size(); ++i) {
      std::cout << (i == 0 ? "" : ", ") << Printable(needs.libraries[i]);
    }
    std::cout << (needs.libraries.empty() ? "none\n" : "\n");
  }
  // Warnings go to stderr after the whole report on stdout. In JSON mode they are in the object
  // instead.
  for (const std::string& warning : warnings) {
    std::cerr << "kelvast-pack: warning: " << Printable(file) << ": " << Printable(warning) << "\n";
  }
  return kOk;
}

std::pair<fs::path, fs::path> InAndOut(const std::string& verb, const ParsedArguments& args) {
  // Exactly two operands, in the order IN, OUT.
  if (args.operands.size() != 2) {
    throw UsageError(verb + ": takes IN and OUT");
  }
  return {args.operands[0], args.operands[1]};
}

// compress and expand: IN through one engine into OUT.
int Transform(const ParsedArguments& args, bool compress) {
  const std::string verb = compress ? "compress" : "expand";
  kelvast::pack::TransformRequest request;
  // --level is read only for compress. It is checked before the operands, so a bad level is
  // reported first.
  if (compress) request.level = ParseLevel(verb, args);
  std::tie(request.in, request.out) = InAndOut(verb, args);
  request.compress = compress;
  // Termination requests are held only after every argument check, just before a file is written.
  plat::HoldTerminationRequests();
  // Failures are thrown and reach main as exit 1. A return here means success.
  kelvast::pack::TransformFile(request);
  return kOk;
}

int Compress(const ParsedArguments& args) { return Transform(args, true); }

int Expand(const ParsedArguments& args) { return Transform(args, false); }

int Help(const ParsedArguments& args) {
  // With no operand, the main help is printed on stdout with exit 0.
  if (args.operands.empty()) {
    std::cout << kMainHelp;
    return kOk;
  }
  if (args.operands.size() > 1) {
    // The UsageError reaches Run and prints help's own usage line.
    throw UsageError("help: takes at most one COMMAND");
  }
  const Command* command = FindCommand(args.operands.front());
  if (command == nullptr) {
    throw UsageError("help: unknown command \"" + args.operands.front() + "\"");
  }
  std::cout << command->help;
  return kOk;
}

// Takes the vector by value because it removes the command name before the options are parsed.
int Run(std::vector<std::string> args) {
  if (args.empty()) {
    return Usage("no command given", kMainHelp);
  }
  const std::string name = args.front();
  args.erase(args.begin());
  // Checked only as the first argument. After a command name, --help is a matter for
  // ParseArguments.
  if (name == "--help" || name == "-h") {
    std::cout << kMainHelp;
    return kOk;
  }
  if (name == "--version") {
    // The version comes from the KELVAST_VERSION macro, joined to the literals at compile time.
    std::cout << "kelvast-pack " KELVAST_VERSION "\n";
    return kOk;
  }
  const Command* command = FindCommand(name);
  if (command == nullptr) {
    // A name that starts with '-' and is longer than one character is reported, unquoted, as an
    // unknown option. For example, "-x" gives "unknown option -x", while "-" alone gives "unknown
    // command \"-\"".
    return Usage((name.size() > 1 && name[0] == '-' ? "unknown option " : "unknown command \"") + name +
                     (name.size() > 1 && name[0] == '-' ? "" : "\""),
                 kMainHelp);
  }
  try {
    // Parsing uses this command's option table, so an option that belongs to another command is
    // refused here.
    const ParsedArguments parsed = kelvast::pack::ParseArguments(name, command->options, args);
    if (parsed.help) {
      // --help after a command prints the whole help of that command, and no command runs.
      std::cout << command->help;
      return kOk;
    }
    return command->run(parsed);
  } catch (const UsageError& e) {
    // A usage error from parsing or from the command itself prints this command's usage line and
    // exits 2. Other exceptions go on to main.
    return Usage(e.what(), command->help);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Starts as failure, so any exception caught below leaves exit 1.
  int code = kFailed;
  try {
    // Skips argv[0] when there is one. With argc 0 the vector is empty, and Run reports "no
    // command given".
    code = Run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  } catch (const kelvast::pack::TerminationRequest&) {
    // What was being written is gone; end as the request asks.
  } catch (const std::exception& e) {
    // The message goes through Printable, because it may hold a file name.
    std::cerr << "kelvast-pack: " << Printable(e.what()) << "\n";
  }
  // Runs on every path: after a result, after an error, and after a caught TerminationRequest.
  plat::EndIfTerminationRequested();
  return code;
}

// kelvast-pack: makes and inspects launcher files, and compresses or expands
// single files as one zlib stream (how INSTALL.EX2 is made).
//
// Exit codes: 0 success, 1 failure, 2 usage error.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/file_endpoints.h"
#include "engine/zlib_engines.h"
#include "json.h"
#include "launcher_file.h"
#include "parallel_deflate.h"
#include "pending_output.h"
#include "platform/services.h"

namespace fs = std::filesystem;
using kelvast::pack::FormatFault;
using kelvast::pack::TempNameBeside;
using kelvast::pack::ToolError;

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr std::uint64_t kMaxJobs = 256;

const char* const kMainHelp =
    "usage: kelvast-pack COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  create    make a launcher file from the launcher program and payload files\n"
    "  list      show the command template and the files of a launcher file\n"
    "  verify    check that a launcher would run a launcher file\n"
    "  compress  compress one file into one zlib stream\n"
    "  expand    expand one zlib stream into a file\n"
    "\n"
    "'kelvast-pack COMMAND --help' describes each command.\n";

const char* const kCreateHelp =
    "usage: kelvast-pack create [--stub FILE] --command TEMPLATE --output FILE [--level 0-9] [--jobs N] FILE...\n"
    "\n"
    "Copies the stub (the launcher program) and appends the payload: the command\n"
    "template, then each FILE in the order given, named by its base name, all in\n"
    "one zlib stream, then the stub's length. The output is made executable.\n"
    "\n"
    "  --stub FILE         the launcher program, copied unchanged; by default the\n"
    "                      installed one, ../lib/kelvast/KelvastStub from the\n"
    "                      folder of kelvast-pack, or else KelvastStub beside it\n"
    "  --command TEMPLATE  the command run from the work folder; each \"%s\" (at most\n"
    "                      three) becomes the work folder's path, \"%%\" a \"%\"; a\n"
    "                      leading \"#\" opens a document instead of starting a program\n"
    "  --output FILE       the launcher file to write (replaced only on success)\n"
    "  --level N           zlib compression level, 0 to 9 (default 9)\n"
    "  --jobs N            threads that compress, 1 to 256 (default: one per core)\n"
    "  --piece-size BYTES  advanced: the payload is compressed in independent pieces\n"
    "                      of this many bytes, 1 to 268435456 (default 1048576); the\n"
    "                      output depends on it, never on --jobs\n"
    "\n"
    "The payload is one zlib stream that any inflater reads. While it is being\n"
    "compressed, a line on standard error shows the bytes done, the speed and the\n"
    "time left, when standard error is a terminal.\n"
    "\n"
    "Refused, with nothing written: a template the launcher would not run; a FILE\n"
    "that is empty, 2147483648 bytes or larger, or whose name holds \"\\\", \"/\" or\n"
    "\":\", begins with \".\", or is longer than 244 characters (the most that fits\n"
    "under the shortest work folder, \"C:\\Kelvast.tmp\\\"); two FILEs whose names\n"
    "differ only in letter case; a launcher file of 2147483648 bytes or more.\n";

const char* const kListHelp =
    "usage: kelvast-pack list [--json] FILE\n"
    "\n"
    "Checks a launcher file completely (trailer, zlib stream and its Adler-32,\n"
    "records) and prints:\n"
    "  command: TEMPLATE\n"
    "  SIZE NAME            one line per file, in record order\n"
    "  N files, B bytes inflated, stub S bytes, stream C bytes\n"
    "A file that a launcher would not run, or that create would refuse to write\n"
    "(names as create checks them, two names that differ only in letter case),\n"
    "is reported with the reason (exit 1).\n"
    "\n"
    "  --json  print one JSON object instead: file, ok, command, files (name and\n"
    "          size each), fileSize, stubSize, streamSize, inflatedSize; or, for a\n"
    "          file that is refused, ok false with fault, place (\"file\" or\n"
    "          \"payload\") and offset, or with error\n";

const char* const kVerifyHelp =
    "usage: kelvast-pack verify [--json] FILE\n"
    "\n"
    "Checks a launcher file completely without extracting anything, by the rules\n"
    "the launcher itself applies: the trailer, the zlib stream, every record, the\n"
    "end record, the Adler-32, and that nothing follows the stream. A file it\n"
    "accepts is one a launcher runs (names must fit under the shortest work\n"
    "folder, \"C:\\Kelvast.tmp\\\"; a longer TMP leaves room for shorter ones only).\n"
    "Prints \"ok\" and a line with the number of files, their bytes and the\n"
    "command template (exit 0), or the first fault and its byte offset, in the\n"
    "file or in the inflated payload (exit 1).\n"
    "\n"
    "  --json  print one JSON object instead: file, ok, files, bytes, command,\n"
    "          fileSize, stubSize, streamSize, inflatedSize; or ok false with\n"
    "          fault, place (\"file\" or \"payload\") and offset, or with error\n";

const char* const kCompressHelp =
    "usage: kelvast-pack compress [--level 0-9] IN OUT\n"
    "\n"
    "Compresses IN into OUT as one zlib stream (default level 9).\n";

const char* const kExpandHelp =
    "usage: kelvast-pack expand IN OUT\n"
    "\n"
    "Expands the zlib stream in IN into OUT. A damaged or cut stream fails and\n"
    "leaves OUT as it was.\n";

// A usage error: the problem, the command's usage line, and where help is.
int Usage(const std::string& problem, const char* help) {
  const std::string text = help;
  std::cerr << "kelvast-pack: " << problem << "\n"
            << text.substr(0, text.find("\n\n") + 1)
            << "('kelvast-pack --help' and 'kelvast-pack COMMAND --help' say more)\n";
  return kUsage;
}

bool IsHelp(const std::string& a) { return a == "--help" || a == "-h"; }

// A whole decimal number from `low` to `high`, nothing else.
bool ParseCount(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t& value) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::stoull(text);
  return value >= low && value <= high;
}

bool ParseLevel(const std::string& text, int& level) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') {
    return false;
  }
  level = text[0] - '0';
  return true;
}

// The launcher stub that `create` copies when no --stub is given: the
// installed one (PREFIX/lib/kelvast/KelvastStub for PREFIX/bin/kelvast-pack),
// or, in a build tree, the one built beside kelvast-pack.
fs::path DefaultStub() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    throw ToolError("no --stub given, and the launcher stub cannot be looked for (where is kelvast-pack? " +
                    ec.message() + "); name it with --stub FILE");
  }
  const fs::path folder = self.parent_path();
  const fs::path candidates[] = {(folder / ".." / "lib" / "kelvast" / "KelvastStub").lexically_normal(),
                                 folder / "KelvastStub"};
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate, ec)) {
      return candidate;
    }
  }
  throw ToolError("no --stub given, and no launcher stub was found at " + candidates[0].string() + " or " +
                  candidates[1].string() + "; name it with --stub FILE");
}

int Create(const std::vector<std::string>& args) {
  kelvast::pack::CreateRequest request;
  request.jobs = std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(kMaxJobs));
  request.showProgress = plat::crt::_isatty(2) != 0;
  bool haveStub = false, haveCommand = false, haveOutput = false, optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsDone && IsHelp(a)) {
      std::cout << kCreateHelp;
      return kOk;
    }
    if (!optionsDone && a == "--") {
      optionsDone = true;
      continue;
    }
    if (!optionsDone && a.rfind("--", 0) == 0) {
      if (a != "--stub" && a != "--command" && a != "--output" && a != "--level" && a != "--jobs" &&
          a != "--piece-size") {
        return Usage("create: unknown option " + a, kCreateHelp);
      }
      if (i + 1 >= args.size()) {
        return Usage("create: " + a + " needs a value", kCreateHelp);
      }
      const std::string& value = args[++i];
      if (a == "--stub") {
        request.stub = value;
        haveStub = true;
      } else if (a == "--command") {
        request.command = value;
        haveCommand = true;
      } else if (a == "--output") {
        request.output = value;
        haveOutput = true;
      } else if (a == "--jobs") {
        std::uint64_t jobs = 0;
        if (!ParseCount(value, 1, kMaxJobs, jobs)) {
          return Usage("create: --jobs takes 1 to " + std::to_string(kMaxJobs) + ", not \"" + value + "\"",
                       kCreateHelp);
        }
        request.jobs = static_cast<unsigned>(jobs);
      } else if (a == "--piece-size") {
        std::uint64_t size = 0;
        if (!ParseCount(value, 1, kelvast::pack::kMaxPieceSize, size)) {
          return Usage("create: --piece-size takes 1 to " + std::to_string(kelvast::pack::kMaxPieceSize) + ", not \"" +
                           value + "\"",
                       kCreateHelp);
        }
        request.pieceSize = static_cast<std::size_t>(size);
      } else if (!ParseLevel(value, request.level)) {
        return Usage("create: --level takes 0 to 9, not \"" + value + "\"", kCreateHelp);
      }
      continue;
    }
    request.files.emplace_back(a);
  }
  if (!haveCommand || !haveOutput) {
    return Usage(std::string("create: missing ") + (!haveCommand ? "--command" : "--output"), kCreateHelp);
  }
  if (request.output.empty() || request.output.filename().empty()) {
    return Usage("create: --output must name a file", kCreateHelp);
  }
  if (!haveStub) {
    request.stub = DefaultStub();
  }
  kelvast::pack::CreateLauncherFile(request);
  return kOk;
}

// The arguments of list and verify: [--json] FILE. False after a usage
// error or help, with `exitCode` set.
bool ParseFileArgs(const std::vector<std::string>& args, const char* verb, const char* help, bool& json,
                   std::string& file, int& exitCode) {
  std::vector<std::string> files;
  json = false;
  bool optionsDone = false;
  for (const std::string& a : args) {
    if (!optionsDone && IsHelp(a)) {
      std::cout << help;
      exitCode = kOk;
      return false;
    }
    if (!optionsDone && a == "--") {
      optionsDone = true;
    } else if (!optionsDone && a == "--json") {
      json = true;
    } else if (!optionsDone && a.rfind("--", 0) == 0) {
      exitCode = Usage(std::string(verb) + ": unknown option " + a, help);
      return false;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 1) {
    exitCode = Usage(std::string(verb) + ": takes exactly one FILE", help);
    return false;
  }
  file = files.front();
  return true;
}

// What --json prints for a file that could not be read or was refused.
std::string JsonRefusal(const std::string& file, const ToolError& error) {
  kelvast::pack::JsonObject o;
  o.Text("file", file).Bool("ok", false);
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
  o.Number("fileSize", info.fileSize)
      .Number("stubSize", info.stubSize)
      .Number("streamSize", info.streamSize)
      .Number("inflatedSize", info.inflatedSize);
}

int List(const std::vector<std::string>& args) {
  bool json = false;
  std::string file;
  int exitCode = kOk;
  if (!ParseFileArgs(args, "list", kListHelp, json, file, exitCode)) {
    return exitCode;
  }
  if (json) {
    kelvast::pack::LauncherFileInfo info;
    try {
      info = kelvast::pack::ReadLauncherFile(file);
    } catch (const ToolError& error) {
      std::cout << JsonRefusal(file, error) << "\n";
      return kFailed;
    }
    std::string entries = "[";
    for (const auto& e : info.entries) {
      kelvast::pack::JsonObject entry;
      entry.Text("name", e.name).Number("size", e.size);
      entries += (entries.size() > 1 ? "," : "") + entry.str();
    }
    entries += "]";
    kelvast::pack::JsonObject o;
    o.Text("file", file).Bool("ok", true).Text("command", info.command).Raw("files", entries);
    AddSizes(o, info);
    std::cout << o.str() << "\n";
    return kOk;
  }
  const kelvast::pack::LauncherFileInfo info = kelvast::pack::ReadLauncherFile(file);
  std::cout << "command: " << info.command << "\n";
  for (const auto& e : info.entries) {
    std::cout << e.size << " " << e.name << "\n";
  }
  std::cout << info.entries.size() << (info.entries.size() == 1 ? " file, " : " files, ") << info.inflatedSize
            << " bytes inflated, stub " << info.stubSize << " bytes, stream " << info.streamSize << " bytes\n";
  return kOk;
}

int Verify(const std::vector<std::string>& args) {
  bool json = false;
  std::string file;
  int exitCode = kOk;
  if (!ParseFileArgs(args, "verify", kVerifyHelp, json, file, exitCode)) {
    return exitCode;
  }
  kelvast::pack::LauncherFileInfo info;
  try {
    info = kelvast::pack::ReadLauncherFile(file, kelvast::pack::ReadRules::kLauncher);
  } catch (const FormatFault& fault) {
    if (json) {
      std::cout << JsonRefusal(file, fault) << "\n";
    } else {
      std::cout << file << ": fault at byte " << fault.offset()
                << (fault.place() == FormatFault::Place::kFile ? " of the file: " : " of the inflated payload: ")
                << fault.reason() << "\n";
    }
    return kFailed;
  } catch (const ToolError& error) {
    if (!json) {
      throw;
    }
    std::cout << JsonRefusal(file, error) << "\n";
    return kFailed;
  }
  std::uint64_t bytes = 0;
  for (const auto& e : info.entries) {
    bytes += e.size;
  }
  if (json) {
    kelvast::pack::JsonObject o;
    o.Text("file", file)
        .Bool("ok", true)
        .Number("files", info.entries.size())
        .Number("bytes", bytes)
        .Text("command", info.command);
    AddSizes(o, info);
    std::cout << o.str() << "\n";
  } else {
    std::cout << "ok\n"
              << info.entries.size() << (info.entries.size() == 1 ? " file, " : " files, ") << bytes
              << (bytes == 1 ? " byte, command: " : " bytes, command: ") << info.command << "\n";
  }
  return kOk;
}

// A name for the temporary output next to `output`, not taken yet.
fs::path TempBeside(const fs::path& output) {
  std::random_device random;
  for (;;) {
    fs::path candidate = fs::absolute(TempNameBeside(output, random));
    std::error_code ec;
    if (!fs::exists(candidate, ec) && !ec) {
      return candidate;
    }
  }
}

// One run of the data engine library: FileEngineInput -> engine -> FileEngineOutput,
// into a temporary file that replaces OUT only when the run succeeded.
int Transform(const std::vector<std::string>& args, bool compress) {
  const char* help = compress ? kCompressHelp : kExpandHelp;
  const char* verb = compress ? "compress" : "expand";
  int level = 9;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      std::cout << help;
      return kOk;
    }
    if (compress && args[i] == "--level") {
      if (i + 1 >= args.size() || !ParseLevel(args[i + 1], level)) {
        return Usage("compress: --level takes 0 to 9", help);
      }
      ++i;
      continue;
    }
    paths.push_back(args[i]);
  }
  if (paths.size() != 2) {
    return Usage(std::string(verb) + ": takes IN and OUT", help);
  }
  const fs::path in = paths[0];
  const fs::path out = paths[1];
  std::error_code ec;
  if (!fs::is_regular_file(in, ec)) {
    throw ToolError(in.string() + ": cannot read: " +
                    (fs::exists(in, ec) ? std::string("not a regular file") : std::string("no such file")));
  }
  if (out.filename().empty() || fs::is_directory(out, ec)) {
    throw ToolError(out.string() + ": cannot write: not a file name");
  }
  const fs::path temp = TempBeside(out);
  const std::string inName = fs::absolute(in).string();
  const std::string tempName = temp.string();
  try {
    {
      FileEngineInput input(inName.c_str());
      FileEngineOutput output(tempName.c_str());
      std::unique_ptr<DataEngine> engine;
      if (compress) {
        auto* z = new ZlibCompressEngine;
        engine.reset(z);
        z->SetLevel(level);
      } else {
        engine.reset(new ZlibExpandEngine);
      }
      engine->PreRun();
      engine->Run(input, output);
      engine->PostRun();
    }
    fs::rename(temp, out, ec);
    if (ec) {
      throw ToolError(out.string() + ": cannot put the file in place: " + ec.message());
    }
    return kOk;
  } catch (const FileEngineInput::Xerr&) {
    fs::remove(temp, ec);
    throw ToolError(in.string() + ": cannot read the file");
  } catch (const FileEngineOutput::Xerr&) {
    fs::remove(temp, ec);
    throw ToolError(out.string() + ": cannot write the file");
  } catch (const ZlibExpandEngine::XZlib& e) {
    fs::remove(temp, ec);
    throw ToolError(in.string() + ": not a complete zlib stream (" +
                    (e.why().empty() ? std::string("cut short") : e.why()) + ")");
  } catch (const xmsg& e) {
    fs::remove(temp, ec);
    throw ToolError(in.string() + ": " + verb + " failed (" + e.why() + ")");
  } catch (...) {
    fs::remove(temp, ec);
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    return Usage("no command given", kMainHelp);
  }
  const std::string command = args.front();
  args.erase(args.begin());
  try {
    if (IsHelp(command)) {
      std::cout << kMainHelp;
      return kOk;
    }
    if (command == "create") {
      return Create(args);
    }
    if (command == "list") {
      return List(args);
    }
    if (command == "verify") {
      return Verify(args);
    }
    if (command == "compress") {
      return Transform(args, true);
    }
    if (command == "expand") {
      return Transform(args, false);
    }
    return Usage("unknown command \"" + command + "\"", kMainHelp);
  } catch (const ToolError& e) {
    std::cerr << "kelvast-pack: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "kelvast-pack: " << e.what() << "\n";
  }
  return kFailed;
}

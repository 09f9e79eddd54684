// Writing launcher files: the stub, the record stream deflated in pieces,
// and the trailer, through a temporary file that only a complete write puts
// in the output's place.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <unordered_map>
#include <utility>

#include "launcher_file.h"
#include "launcher_rules.h"
#include "parallel_deflate.h"
#include "payload/records.h"
#include "payload/rules.h"
#include "pending_output.h"
#include "progress.h"
#include "stub_kind.h"
#include "tool_files.h"

namespace kelvast::pack {

namespace fs = std::filesystem;
namespace rules = kelvast::payload;

namespace {

// One input that passed every check: the path to read, the name written into its record (the
// path's last part) and its size, non-zero and passed by IsValidFileSize.
struct PlannedFile {
  fs::path path;
  std::string name;
  std::uint32_t size;
};

// The system the program in `program` is for, read from its first bytes:
// unknown for anything that is not an ELF or PE program (a script, say).
StubKind ProgramKind(const fs::path& program) {
  FilePtr file(std::fopen(program.c_str(), "rb"));
  std::string head(kProgramHeadSize, '\0');
  // A file that cannot be opened, or is shorter than kProgramHeadSize, gives a head that is empty
  // or short, and StubKindOf judges that head.
  head.resize(file ? std::fread(head.data(), 1, head.size(), file.get()) : 0);
  return StubKindOf(head);
}

// Whether the program a launcher starts can run where its stub runs: a Linux
// stub cannot start a Windows program, nor a Windows stub a Linux one. Empty
// when it can, or when either kind is not known.
std::string ForeignProgram(StubKind stub, StubKind kind) {
  const bool windowsStub = stub == StubKind::kWindows32 || stub == StubKind::kWindows64;
  const bool windowsProgram = kind == StubKind::kWindows32 || kind == StubKind::kWindows64;
  // Both Windows kinds count as Windows, and any other known kind counts as not Windows. The
  // result is only non-empty when both kinds are known and fall on different sides.
  if (stub == StubKind::kUnknown || kind == StubKind::kUnknown || windowsStub == windowsProgram) {
    return "";
  }
  return windowsStub ? "a Linux program (ELF): a Windows launcher cannot start it"
                     : "a Windows program (PE): the Linux launcher cannot start it";
}

}  // namespace

CreateSummary CreateLauncherFile(const CreateRequest& request) {
  // All checks come first, all of them throwing: the request, the stub size, each file, then the
  // command template. Only then are the stub, the deflated record stream and the trailer written
  // to a PendingOutput, which is committed last.
  if (request.files.empty()) {
    throw ToolError("no payload file given; a launcher file carries at least one file");
  }
  if (request.level < 0 || request.level > 9) {
    throw ToolError("the level must be 0 to 9");
  }
  if (request.jobs < 1 || request.pieceSize < 1 || request.pieceSize > kMaxPieceSize) {
    throw ToolError("the thread count must be at least 1 and the piece size 1 to " + std::to_string(kMaxPieceSize));
  }
  if (const std::string why = TemplateProblem(request.command); !why.empty()) {
    throw ToolError("command template \"" + request.command + "\": " + why);
  }
  // The stub alone must not already exceed the launcher file limit; the stream and trailer come on
  // top of it.
  const std::uint64_t stubSize = RegularFileSize(request.stub, "stub");
  if (stubSize > kMaxLauncherFileSize) {
    throw ToolError(Quote(request.stub) + ": the stub is " + std::to_string(stubSize) +
                    " bytes; a launcher file must stay below 2147483648 bytes");
  }

  // Check every file before anything is written.
  std::vector<PlannedFile> plan;
  // Keyed by folded name. Used both to refuse case-only duplicates and, later, to map a word of
  // the command back to its planned file.
  std::unordered_map<std::string, std::size_t> taken;  // folded name -> index in plan
  for (const fs::path& p : request.files) {
    const std::uint64_t size = RegularFileSize(p, "file");
    const std::string name = p.filename().string();
    if (const std::string why = NameProblem(name); !why.empty()) {
      throw ToolError(Quote(p) + ": the name \"" + name + "\" " + why);
    }
    if (size == 0) {
      throw ToolError(Quote(p) + ": the file is empty; a launcher file cannot carry an empty file");
    }
    if (!rules::IsValidFileSize(size)) {
      throw ToolError(Quote(p) + ": the file is " + std::to_string(size) +
                      " bytes; a launcher carries files of at most 2147483647 bytes");
    }
    // emplace keeps the first entry, so for "A.txt" then "a.TXT" the second is refused and the
    // message names the first file's path.
    if (const auto [at, added] = taken.emplace(FoldedName(name), plan.size()); !added) {
      throw ToolError(Quote(p) + ": the name \"" + name + "\" is already taken by " + Quote(plan[at->second].path) +
                      " (letter case ignored); the launcher would keep only one");
    }
    plan.push_back({p, name, static_cast<std::uint32_t>(size)});
  }
  // The first of `words` that names a payload file, letter case ignored.
  auto firstCarried = [&taken](const std::vector<std::string>& words) {
    // Words are searched in the order ProgramWords gives them, so the shortest matching prefix, or
    // a name before its ".exe" form, wins.
    return std::find_if(words.begin(), words.end(),
                        [&taken](const std::string& name) { return taken.count(FoldedName(name)) != 0; });
  };
  // A program part that names no folder is looked for everywhere but in the
  // work folder: when it names a payload file, another file of that name
  // would run, or none.
  if (request.checkCommand) {
    const std::vector<std::string> searched = SearchedProgram(request.command);
    if (const auto carried = firstCarried(searched); carried != searched.end()) {
      // A leading "#" marks a template that opens a document rather than starting a program; it
      // only changes the wording.
      const bool document = request.command.rfind('#', 0) == 0;
      const StubKind stubKind = ReadStubKind(request.stub, stubSize);
      const bool windows = stubKind == StubKind::kWindows32 || stubKind == StubKind::kWindows64;
      // at() finds the entry, since firstCarried just matched this folded name.
      const std::string payloadName = plan[taken.at(FoldedName(*carried))].name;
      throw ToolError(
          "command template \"" + request.command + "\": it " +
          (document ? "opens \"" + *carried + "\" from the current folder, never from the work folder"
                    : "starts \"" + *carried + "\" by the program search, which never looks in the work folder") +
          ", so the payload's " + payloadName + " would not " + (document ? "open" : "run") + "; write \"" +
          InWorkFolder(request.command, windows ? '\\' : '/') + "\", or give --no-check-command when a " +
          (document ? "document" : "program") + " of that name outside the work folder is meant");
    }
  }
  std::vector<std::string> warnings;
  // Skipped when the template does not start its program from the work folder. A program of a
  // foreign system stops the run, while a narrower one only adds a warning that goes back in the
  // summary.
  if (const std::vector<std::string> program = WorkFolderProgram(request.command);
      request.checkCommand && !program.empty()) {
    const auto carried = firstCarried(program);
    if (carried == program.end()) {
      throw ToolError("command template \"" + request.command + "\": it starts \"" + program.front() +
                      "\" in the work folder, and no payload file has that name (letter case ignored); add the "
                      "file, or give --no-check-command when the command makes it itself");
    }
    const PlannedFile& started = plan[taken.at(FoldedName(*carried))];
    const StubKind stubKind = ReadStubKind(request.stub, stubSize);
    const StubKind programKind = ProgramKind(started.path);
    if (const std::string why = ForeignProgram(stubKind, programKind); !why.empty()) {
      throw ToolError("command template \"" + request.command + "\": it starts " + Quote(started.path) + ", " + why +
                      "; pack the program built for the stub's system (" + StubKindName(stubKind) +
                      "), or give --no-check-command when that system runs it all the same");
    }
    if (const std::string why = NarrowerProgram(stubKind, programKind); !why.empty()) {
      warnings.push_back("command template \"" + request.command + "\": it starts " + Quote(started.path) + ", " + why +
                         "; pack its 32-bit build, or use the 64-bit stub (--target windows64) when the file "
                         "is for 64-bit Windows alone");
    }
  }
  // symlink_status makes a dangling symbolic link count as an existing output too.
  if (!request.replace && fs::exists(fs::symlink_status(request.output))) {
    throw ToolError(Quote(request.output) + ": the output exists already; give --force to replace it");
  }

  // The limit passed keeps the output below the launcher file maximum while it is written.
  PendingOutput out(request.output, kMaxLauncherFileSize);
  std::vector<unsigned char> buffer(kIoChunk);

  // The stub, unchanged.
  {
    FilePtr stub(std::fopen(request.stub.c_str(), "rb"));
    if (!stub) {
      throw ToolError(Quote(request.stub) + ": cannot open the stub: " + SystemReason(errno));
    }
    std::uint64_t copied = 0;
    // Stops at the first short read, so a stub whose size is a multiple of the buffer ends with
    // one read of zero bytes. The size compared below is the one measured before any writing.
    for (;;) {
      StopIfTerminationRequested();
      const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), stub.get());
      out.Write(buffer.data(), n);
      copied += n;
      if (n < buffer.size()) {
        break;
      }
    }
    if (std::ferror(stub.get()) || copied != stubSize) {
      throw ToolError(Quote(request.stub) + ": cannot read the stub whole (did it change?)");
    }
  }

  // The record stream, deflated in pieces on `jobs` threads.
  {
    const std::string header = rules::HeaderRecord(request.command);
    const std::string end = rules::EndRecord();
    // Exactly the bytes fed below: header, each file's record head and content, and the end
    // record. It sizes both the progress line and the deflater.
    std::uint64_t total = header.size() + end.size();
    for (const PlannedFile& f : plan) {
      total += rules::FileRecordHead(f.name, f.size).size() + f.size;
    }
    std::optional<ProgressLine> progress;
    if (request.showProgress) {
      progress.emplace(std::cerr, total);
      progress->Update(0);
    }
    DeflateSettings settings;
    settings.level = request.level;
    settings.jobs = request.jobs;
    settings.pieceSize = request.pieceSize;
    ParallelDeflater z(
        total, settings, [&out](const unsigned char* data, std::size_t size) { out.Write(data, size); },
        [&progress](std::uint64_t done) {
          if (progress) {
            progress->Update(done);
          }
        });
    z.Feed(header.data(), header.size());
    for (const PlannedFile& f : plan) {
      const std::string head = rules::FileRecordHead(f.name, f.size);
      z.Feed(head.data(), head.size());
      FilePtr in(std::fopen(f.path.c_str(), "rb"));
      if (!in) {
        throw ToolError(Quote(f.path) + ": cannot open the file: " + SystemReason(errno));
      }
      std::uint64_t left = f.size;
      while (left > 0) {
        StopIfTerminationRequested();
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        const std::size_t n = std::fread(buffer.data(), 1, want, in.get());
        // Each read asks for exactly what is left (or a buffer's worth), so a short read means the
        // file shrank after its size was taken.
        if (n != want) {
          throw ToolError(Quote(f.path) + ": cannot read the file whole (did it change?)");
        }
        z.Feed(buffer.data(), n);
        left -= n;
      }
      // One byte past the planned size shows the file grew; its records would no longer match the
      // size written in its head.
      if (std::fgetc(in.get()) != EOF) {
        throw ToolError(Quote(f.path) + ": the file grew while it was packed");
      }
    }
    z.Feed(end.data(), end.size());
    z.Finish();
  }

  // The trailer holds the stub size as 32 bits. Readers take it from the file's last 4 bytes to
  // find where the stream starts.
  const std::string trailer = rules::Trailer(static_cast<std::uint32_t>(stubSize));
  out.Write(trailer.data(), trailer.size());
  CreateSummary summary;
  summary.files = plan.size();
  for (const PlannedFile& f : plan) {
    summary.bytesIn += f.size;
  }
  summary.bytesOut = out.Written();
  summary.stubSize = stubSize;
  summary.trailerSize = trailer.size();
  // The stream size is what lies between stub and trailer: bytesOut minus both.
  summary.streamSize = summary.bytesOut - stubSize - trailer.size();
  summary.warnings = std::move(warnings);
  // Committed only after the summary is filled in, so nothing that could still throw comes after
  // the output is put in place.
  out.Commit(request.replace);
  return summary;
}

}  // namespace kelvast::pack

/*
 * Writes and reads launcher files: the stub, one zlib stream of records, then a 4-byte trailer
 * holding the stub's length. CreateLauncherFile checks the request, the stub and every file before
 * creating anything, then copies the stub into a PendingOutput. It feeds the header record, each
 * file's record head and contents, and the end record through a ParallelDeflater whose output goes
 * straight to PendingOutput::Write, then appends the trailer and commits. ReadLauncherFile goes
 * the other way: it takes the stub length from the trailer and lets an Inflater pull the stream in
 * chunks. It parses records until one of size 0, then has the Inflater prove that the stream ends
 * exactly at the trailer.
 */
#include "launcher_file.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <unordered_map>

#include "parallel_deflate.h"
#include "payload/records.h"
#include "payload/rules.h"
#include "progress.h"

namespace kelvast::pack {

namespace fs = std::filesystem;
namespace rules = kelvast::payload;

namespace {

// One mebibyte, used both for the copy buffer of CreateLauncherFile and for the compressed input
// buffer of each Inflater.
constexpr std::size_t kIoChunk = 1 << 20;   // bytes read from an input file at a time

// The deleter of FilePtr, so that an opened stream is closed when its owner leaves scope, also
// while an exception passes through.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) {
      std::fclose(f);
    }
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Gives the path's text unchanged; no quotation marks are added.
std::string Quote(const fs::path& p) { return p.string(); }

// The message text of an errno value, through the generic error category.
std::string SystemReason(int error) { return std::generic_category().message(error); }

// The key under which the work folder knows a name.
std::string FoldedName(std::string name) {
  // Folds each character with the launcher's own FoldCase, so two names that differ only in letter
  // case as the launcher judges it give the same key.
  for (char& c : name) {
    c = rules::FoldCase(c);
  }
  return name;
}

// The size of a regular file, or a refusal naming it.
std::uint64_t RegularFileSize(const fs::path& p, const char* role) {
  // The overloads taking an error_code report failures in `ec` instead of throwing. A path that
  // simply does not exist yields an empty `ec`, hence the ENOENT text below.
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st)) {
    throw ToolError(Quote(p) + ": cannot open " + role + ": " +
                    (ec ? ec.message() : SystemReason(ENOENT)));
  }
  // Directories and other non-regular files are refused; fs::status follows symbolic links, so a
  // link to a regular file is accepted.
  if (!fs::is_regular_file(st)) {
    throw ToolError(Quote(p) + ": the " + std::string(role) + " is not a regular file");
  }
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec) {
    throw ToolError(Quote(p) + ": cannot measure the " + role + ": " + ec.message());
  }
  return size;
}

// The output file under construction: a temporary file next to the output,
// removed again unless Commit renamed it onto the output.
class PendingOutput {
 public:
  // The temporary file lies in the output's own folder, or "." when the output names none, so that
  // Commit can rename it into place. Its name is "." plus the output's name plus ".<16 hex
  // digits>.tmp".
  explicit PendingOutput(const fs::path& output) : output_(output) {
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    std::random_device random;
    // The "x" mode fails with EEXIST when the name is already taken, and then another random name
    // is tried, up to 16 times. Any other error ends the attempts at once.
    for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
      std::string leaf = ".";  // appended, not "." + ...: g++ 12 warns falsely (-Wrestrict) at -O3
      leaf += output.filename().string();
      leaf += suffix;
      temp_ = folder / leaf;
      // Cleared first so that the test below sees only what this fopen set.
      errno = 0;
      file_.reset(std::fopen(temp_.c_str(), "wbx"));
      if (!file_ && errno != EEXIST) {
        break;
      }
    }
    if (!file_) {
      const int error = errno;
      // Cleared so that the destructor does not remove the last name tried, which may belong to
      // another file.
      temp_.clear();
      throw ToolError(Quote(output) + ": cannot create the output file in its folder: " +
                      SystemReason(error));
    }
  }

  // Closes before removing. Unless Commit cleared `temp_`, the half-written file is deleted, so a
  // throw anywhere between construction and Commit leaves nothing behind.
  ~PendingOutput() {
    file_.reset();
    if (!temp_.empty()) {
      std::error_code ignored;
      fs::remove(temp_, ignored);
    }
  }

  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // The running total is checked before the bytes are written, so the stub, the compressed stream
  // and the trailer together never pass kMaxLauncherFileSize on disk.
  void Write(const void* data, std::size_t size) {
    if (size == 0) {
      return;
    }
    written_ += size;
    if (written_ > kMaxLauncherFileSize) {
      throw ToolError(Quote(output_) + ": the launcher file would be larger than " +
                      std::to_string(kMaxLauncherFileSize) + " bytes, the most a launcher can read");
    }
    if (std::fwrite(data, 1, size, file_.get()) != size) {
      throw ToolError(Quote(output_) + ": cannot write: " + SystemReason(errno));
    }
  }

  // Closes the file, makes it executable and puts it in the output's place.
  void Commit() {
    // Released first so the destructor does not close the stream a second time. Flush and close
    // are checked separately because a failed write may only show at flush, and flush's errno is
    // saved before fclose can overwrite it.
    std::FILE* f = file_.release();
    const bool flushed = std::fflush(f) == 0;
    const int flushError = errno;
    if (std::fclose(f) != 0 || !flushed) {
      throw ToolError(Quote(output_) + ": cannot write: " + SystemReason(flushed ? errno : flushError));
    }
    std::error_code ec;
    // Execute bits follow the read bits, and the owner's is always added: a 0644 file becomes
    // 0755, and a 0600 file becomes 0700. `add` keeps the bits already set.
    const fs::perms current = fs::status(temp_, ec).permissions();
    fs::perms exec = fs::perms::none;
    if ((current & fs::perms::owner_read) != fs::perms::none) exec |= fs::perms::owner_exec;
    if ((current & fs::perms::group_read) != fs::perms::none) exec |= fs::perms::group_exec;
    if ((current & fs::perms::others_read) != fs::perms::none) exec |= fs::perms::others_exec;
    fs::permissions(temp_, exec | fs::perms::owner_exec, fs::perm_options::add, ec);
    if (ec) {
      throw ToolError(Quote(output_) + ": cannot make the file executable: " + ec.message());
    }
    // std::filesystem::rename replaces an existing regular file at the destination.
    fs::rename(temp_, output_, ec);
    if (ec) {
      throw ToolError(Quote(output_) + ": cannot put the file in place: " + ec.message());
    }
    // The file now is the output, so the destructor must not remove it.
    temp_.clear();
  }

 private:
  fs::path output_;
  fs::path temp_;
  FilePtr file_;
  // Bytes handed to Write so far, across the stub, the stream and the trailer.
  std::uint64_t written_ = 0;
};

// A file that passed every check; its size fits 32 bits because IsValidFileSize has accepted it
// before the cast.
struct PlannedFile {
  fs::path path;
  std::string name;
  std::uint32_t size;
};

}  // namespace

// Checks in order: the length against the command buffer, less one byte for its terminator;
// emptiness; each "%" followed by "s" or "%"; the count of "%s"; and finally the launcher's own
// IsValidTemplate.
std::string TemplateProblem(const std::string& text) {
  if (text.size() > rules::kCommandBufferSize - 1) {
    return "is " + std::to_string(text.size()) + " characters long; a launcher takes at most " +
           std::to_string(rules::kCommandBufferSize - 1);
  }
  if (text.empty()) {
    return "is empty; there would be nothing to run";
  }
  int conversions = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      continue;
    }
    // The position in the message counts from 1.
    if (i + 1 >= text.size() || (text[i + 1] != 's' && text[i + 1] != '%')) {
      return "holds a \"%\" that starts neither \"%s\" nor \"%%\" (at character " +
             std::to_string(i + 1) + ")";
    }
    // `++i` takes the second character of the pair as used up, so "%%s" is a literal "%" followed
    // by "s" and counts no conversion; "%s %s" counts 2.
    conversions += text[++i] == 's' ? 1 : 0;
  }
  if (conversions > rules::kMaxConversions) {
    return "holds " + std::to_string(conversions) + " \"%s\"; a launcher fills in at most " +
           std::to_string(rules::kMaxConversions);
  }
  return rules::IsValidTemplate(text) ? "" : "is refused by the launcher";
}

// Each check returns the first reason found; IsPackableName at the end refuses whatever the
// launcher rejects beyond the cases named here.
std::string NameProblem(const std::string& name) {
  if (name.empty() || name == "." || name == "..") {
    return "is not a file name";
  }
  if (name.size() > rules::kMaxPackedNameLength) {
    return "is " + std::to_string(name.size()) + " characters long; at most " +
           std::to_string(rules::kMaxPackedNameLength) + " fit under the shortest work folder \"" +
           std::string(rules::kShortestWorkFolder) + "\\\"";
  }
  if (name.find_first_of("\\/") != std::string::npos) {
    return "holds a folder separator (\"\\\" or \"/\")";
  }
  if (name.find(':') != std::string::npos) {
    return "holds a \":\" (a drive or stream mark)";
  }
  if (name.front() == '.') {
    return "begins with \".\"; the launcher leaves such files behind in its work folder";
  }
  return rules::IsPackableName(name) ? "" : "is refused by the launcher";
}

void CreateLauncherFile(const CreateRequest& request) {
  if (request.level < 0 || request.level > 9) {
    throw ToolError("the level must be 0 to 9");
  }
  if (request.jobs < 1 || request.pieceSize < 1 || request.pieceSize > kMaxPieceSize) {
    throw ToolError("the thread count must be at least 1 and the piece size 1 to " + std::to_string(kMaxPieceSize));
  }
  if (const std::string why = TemplateProblem(request.command); !why.empty()) {
    throw ToolError("command template \"" + request.command + "\": " + why);
  }
  // Measured now and compared with the bytes actually copied, since the trailer records this
  // length.
  const std::uint64_t stubSize = RegularFileSize(request.stub, "stub");
  if (stubSize > kMaxLauncherFileSize) {
    throw ToolError(Quote(request.stub) + ": the stub is " + std::to_string(stubSize) +
                    " bytes; a launcher file must stay below 2147483648 bytes");
  }

  // Check every file before anything is written.
  std::vector<PlannedFile> plan;
  // The first path kept for each folded name, so that a collision message can name both files.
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
    // emplace inserts nothing when the key exists: "Setup.exe" followed by "SETUP.EXE" folds to
    // one key, and the second is refused naming the first.
    if (const auto [at, added] = taken.emplace(FoldedName(name), plan.size()); !added) {
      throw ToolError(Quote(p) + ": the name \"" + name + "\" is already taken by " +
                      Quote(plan[at->second].path) + " (letter case ignored); the launcher would keep only one");
    }
    plan.push_back({p, name, static_cast<std::uint32_t>(size)});
  }

  // Created only after every check has passed, so a refused request never creates a temporary
  // file.
  PendingOutput out(request.output);
  std::vector<unsigned char> buffer(kIoChunk);

  // The stub, unchanged.
  {
    FilePtr stub(std::fopen(request.stub.c_str(), "rb"));
    if (!stub) {
      throw ToolError(Quote(request.stub) + ": cannot open the stub: " + SystemReason(errno));
    }
    std::uint64_t copied = 0;
    // A short read ends the copy. A stub whose size is an exact multiple of the buffer ends with
    // one fread that returns 0, which Write ignores.
    for (;;) {
      const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), stub.get());
      out.Write(buffer.data(), n);
      copied += n;
      if (n < buffer.size()) {
        break;
      }
    }
    // A stub that changed size since it was measured is refused, because the trailer would give
    // its old length.
    if (std::ferror(stub.get()) || copied != stubSize) {
      throw ToolError(Quote(request.stub) + ": cannot read the stub whole (did it change?)");
    }
  }

  // The record stream, deflated in pieces on `jobs` threads.
  {
    const std::string header = rules::HeaderRecord(request.command);
    const std::string end = rules::EndRecord();
    // The exact count of uncompressed bytes to be fed. It is built from the same HeaderRecord,
    // FileRecordHead and EndRecord calls as the feeding below, so the two agree.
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
    // Compressed pieces go straight to `out`, so the size limit in Write applies as the stream
    // grows; the second callback forwards the count of bytes done to the progress line, when there
    // is one.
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
      // Exactly the size measured while planning is read, because the record head already fed
      // states that size. A file that shrank ends with a short read.
      std::uint64_t left = f.size;
      while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        const std::size_t n = std::fread(buffer.data(), 1, want, in.get());
        if (n != want) {
          throw ToolError(Quote(f.path) + ": cannot read the file whole (did it change?)");
        }
        z.Feed(buffer.data(), n);
        left -= n;
      }
      // Any byte beyond the planned size means the file grew after it was measured.
      if (std::fgetc(in.get()) != EOF) {
        throw ToolError(Quote(f.path) + ": the file grew while it was packed");
      }
    }
    z.Feed(end.data(), end.size());
    // Finishes the deflater, whose output goes through `out`, before the trailer is written behind
    // the stream.
    z.Finish();
  }

  // The cast keeps the value: stubSize was checked to be at most 0x7FFFFFFF.
  const std::string trailer = rules::Trailer(static_cast<std::uint32_t>(stubSize));
  out.Write(trailer.data(), trailer.size());
  out.Commit();
}

// ---------------------------------------------------------------- reading

FormatFault::FormatFault(const std::string& where, std::string reason, Place place, std::uint64_t offset)
    : ToolError(where + reason + " (at byte " + std::to_string(offset) +
                (place == Place::kFile ? " of the file)" : " of the inflated payload)")),
      reason_(std::move(reason)),
      place_(place),
      offset_(offset) {}

namespace {

using Place = FormatFault::Place;

// The inflated bytes of the stream between the stub and the trailer.
class Inflater {
 public:
  // `start` is the stream's file offset, and the file must already be positioned there. `stream_`
  // is zero-initialised before inflateInit, so zlib uses its default allocator and starts with no
  // input.
  Inflater(std::FILE* file, std::uint64_t start, std::uint64_t compressed, std::string where)
      : file_(file), start_(start), size_(compressed), left_(compressed), where_(std::move(where)),
        input_(kIoChunk) {
    if (inflateInit(&stream_) != Z_OK) {
      throw ToolError("cannot set up zlib");
    }
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Exactly `size` bytes, or a refusal.
  void Read(void* destination, std::size_t size) {
    // Points zlib's output at the destination and steps until it is full. `produced_` advances
    // only once all bytes are in, so Produced() gives the payload offset of the next record field.
    stream_.next_out = static_cast<Bytef*>(destination);
    stream_.avail_out = static_cast<uInt>(size);
    while (stream_.avail_out > 0) {
      // The stream ended while bytes were still wanted.
      if (ended_) {
        Fail("the zlib stream ends before its records do");
      }
      Step();
    }
    produced_ += size;
  }

  // After the end record: the stream must end with nothing more in it, its
  // Adler-32 must match, and nothing may lie between it and the trailer.
  void Finish() {
    // Inflates into a scratch buffer until the stream ends; any output at all is data after the
    // end record. `extra` then counts compressed bytes not yet read from the file plus those
    // buffered but unused, and both must be zero.
    unsigned char scratch[256];
    while (!ended_) {
      stream_.next_out = scratch;
      stream_.avail_out = sizeof scratch;
      Step();
      if (stream_.avail_out != sizeof scratch) {
        throw FormatFault(where_, "the zlib stream holds data after the end record", Place::kPayload, produced_);
      }
    }
    const std::uint64_t extra = left_ + stream_.avail_in;
    if (extra != 0) {
      Fail(std::to_string(extra) + " bytes lie between the end of the zlib stream and the trailer");
    }
  }

  // Inflated bytes handed out so far: the payload offset of the next one.
  std::uint64_t Produced() const { return produced_; }

 private:
  // Refills the input only when zlib has taken all of it, never reading more than `left_` bytes,
  // so the trailer is never read as stream data. Z_BUF_ERROR only means no progress was possible
  // on this call; the next call refills the input or fails.
  void Step() {
    if (stream_.avail_in == 0) {
      if (left_ == 0) {
        Fail("the zlib stream is cut short (the file ends before the stream does)");
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, input_.size()));
      if (std::fread(input_.data(), 1, n, file_) != n) {
        throw ToolError(where_ + "cannot read the payload: " + SystemReason(errno));
      }
      left_ -= n;
      stream_.next_in = input_.data();
      stream_.avail_in = static_cast<uInt>(n);
    }
    const int rc = inflate(&stream_, Z_SYNC_FLUSH);
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc == Z_NEED_DICT) {
      Fail("the zlib stream asks for a preset dictionary");
    } else if (rc < 0 && rc != Z_BUF_ERROR) {
      Fail(std::string("damaged zlib stream (") + (stream_.msg != nullptr ? stream_.msg : "zlib error") + ")");
    }
  }

  // A fault in the compressed bytes, placed at the first one inflate has not
  // taken.
  [[noreturn]] void Fail(const std::string& why) const {
    // Bytes read from the file, minus those still waiting in the buffer, give the first untaken
    // byte. With start 1000, size 500, left 200 and avail_in 50: 1000 + 300 - 50 = 1250.
    throw FormatFault(where_, why, Place::kFile, start_ + (size_ - left_) - stream_.avail_in);
  }

  std::FILE* file_;
  std::uint64_t start_;  // the stream's offset in the file
  std::uint64_t size_;
  // Compressed bytes not yet read from the file.
  std::uint64_t left_;
  std::string where_;
  std::vector<unsigned char> input_;
  z_stream stream_{};
  bool ended_ = false;
  std::uint64_t produced_ = 0;
};

// Four inflated bytes as a little-endian 32-bit value.
std::uint32_t ReadWord(Inflater& z) {
  unsigned char b[4];
  z.Read(b, 4);
  return rules::GetLe32(b);
}

// A NUL-terminated text of at most `limit` bytes, NUL included.
std::string ReadText(Inflater& z, std::size_t limit, const std::string& what, const std::string& where) {
  // The payload offset of the text's first byte, where a fault is placed.
  const std::uint64_t at = z.Produced();
  std::string text;
  for (;;) {
    char c;
    z.Read(&c, 1);
    if (c == '\0') {
      return text;
    }
    text.push_back(c);
    // Fails once `limit` characters have come without a NUL: with limit 4, "abc\0" is accepted,
    // while "abcd" fails at its fourth character.
    if (text.size() >= limit) {
      throw FormatFault(where, what + " is longer than " + std::to_string(limit - 1) + " characters",
                        Place::kPayload, at);
    }
  }
}

// Why a launcher would not run this template, or empty when it would: it
// must start something, and its expansion must fit the command buffer even
// under the shortest work folder.
std::string LauncherTemplateProblem(const std::string& text) {
  // A template the launcher rejects keeps TemplateProblem's reason, falling back to a general one
  // when that finds nothing.
  if (!rules::IsValidTemplate(text)) {
    return TemplateProblem(text);
  }
  if (text.empty()) {
    return "is empty; a launcher would start nothing";
  }
  // Each "%" is taken together with its next character: "%s" adds the length of the shortest work
  // folder, and "%%" adds 1. With a folder of length F, "%s\run.exe" expands to F + 8.
  std::size_t expanded = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      expanded += text[++i] == 's' ? rules::kShortestWorkFolder.size() : 1;
    } else {
      ++expanded;
    }
  }
  if (expanded > rules::kCommandBufferSize - 1) {
    return "expands to " + std::to_string(expanded) + " characters under the work folder \"" +
           std::string(rules::kShortestWorkFolder) + "\"; a launcher runs at most " +
           std::to_string(rules::kCommandBufferSize - 1);
  }
  return "";
}

// Why a launcher would not extract a file of this name, or empty when it would.
std::string LauncherNameProblem(const std::string& name) {
  // Accepts exactly the plain names that fit under the shortest work folder; otherwise it borrows
  // NameProblem's reason, falling back to a general one.
  if (rules::IsPlainFileName(name) && name.size() <= rules::kMaxPackedNameLength) {
    return "";
  }
  const std::string why = NameProblem(name);
  return why.empty() ? "is refused by the launcher" : why;
}

}  // namespace

LauncherFileInfo ReadLauncherFile(const fs::path& path, ReadRules readRules) {
  const bool packable = readRules == ReadRules::kPackable;
  const std::string where = Quote(path) + ": not a valid launcher file: ";
  LauncherFileInfo info;
  info.fileSize = RegularFileSize(path, "file");
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    throw ToolError(Quote(path) + ": cannot open the file: " + SystemReason(errno));
  }
  // Fewer than 4 bytes cannot hold a trailer.
  if (info.fileSize < 4) {
    throw FormatFault(where, "it is too short to hold a trailer", Place::kFile, 0);
  }
  const std::uint64_t trailerAt = info.fileSize - 4;
  // Refused before any seek, since fseek takes a long offset.
  if (info.fileSize > kMaxLauncherFileSize) {
    throw FormatFault(where, "it is larger than 2147483647 bytes", Place::kFile, kMaxLauncherFileSize);
  }
  unsigned char trailer[4];
  if (std::fseek(file.get(), static_cast<long>(trailerAt), SEEK_SET) != 0 ||
      std::fread(trailer, 1, 4, file.get()) != 4) {
    throw ToolError(Quote(path) + ": cannot read the trailer: " + SystemReason(errno));
  }
  // In a 10000-byte file the trailer lies at 9996. A stub length of 8000 places the stream at
  // bytes 8000 to 9995, 1996 bytes long.
  info.stubSize = rules::GetLe32(trailer);
  if (info.stubSize > trailerAt) {
    throw FormatFault(where,
                      "the trailer gives a stub length of " + std::to_string(info.stubSize) +
                          " bytes, beyond the file's end",
                      Place::kFile, trailerAt);
  }
  info.streamSize = trailerAt - info.stubSize;
  if (info.streamSize == 0) {
    throw FormatFault(where, "no payload follows the stub", Place::kFile, info.stubSize);
  }
  // The Inflater reads sequentially from the stream's start.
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
    // Under kPackable an empty template passes, while any other reason from TemplateProblem
    // refuses the file; kLauncher uses the stricter LauncherTemplateProblem.
    if (const std::string why = TemplateProblem(info.command); !why.empty() && !info.command.empty()) {
      throw FormatFault(where, "the command template \"" + info.command + "\" " + why, Place::kPayload, commandAt);
    }
  } else if (const std::string why = LauncherTemplateProblem(info.command); !why.empty()) {
    throw FormatFault(where, "the command template \"" + info.command + "\" " + why, Place::kPayload, commandAt);
  }
  std::unordered_map<std::string, std::size_t> taken;  // folded name -> index in entries
  // Each pass reads one record: the magic, the size, then the name and contents. Size 0 marks the
  // end record. `index` counts file records from 1.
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
      throw FormatFault(where,
                        "record " + std::to_string(index) + " gives a size of " + std::to_string(size) +
                            " bytes, 2147483648 or more",
                        Place::kPayload, recordAt + 4);
    }
    PayloadEntry entry;
    const std::uint64_t nameAt = z.Produced();
    // The name's limit includes its NUL, so a name may hold up to kPathBufferSize - 1 characters.
    entry.name = ReadText(z, rules::kPathBufferSize, "the name in record " + std::to_string(index), where);
    const std::string why = packable ? NameProblem(entry.name) : LauncherNameProblem(entry.name);
    if (!why.empty()) {
      throw FormatFault(where, "the name \"" + entry.name + "\" in record " + std::to_string(index) + " " + why,
                        Place::kPayload, nameAt);
    }
    // `index - 1` is the position the entry will take in `entries`. Names colliding under letter
    // case are refused only under kPackable; under kLauncher the first one stays in the map and
    // the later one passes.
    if (const auto [at, added] = taken.emplace(FoldedName(entry.name), index - 1); !added && packable) {
      const std::string& earlier = info.entries[at->second].name;
      throw FormatFault(where,
                        "the names \"" + earlier + "\" in record " + std::to_string(at->second + 1) + " and \"" +
                            entry.name + "\" in record " + std::to_string(index) +
                            " differ only in letter case; the launcher would keep only one",
                        Place::kPayload, nameAt);
    }
    entry.size = size;
    // Contents are inflated into this buffer and dropped, 64 KiB at a time. Memory use does not
    // depend on file size, and the stream reaches the next record.
    std::array<unsigned char, 65536> sink;
    for (std::uint32_t left = size; left > 0;) {
      const std::uint32_t n = std::min<std::uint32_t>(left, sink.size());
      z.Read(sink.data(), n);
      left -= n;
    }
    info.entries.push_back(std::move(entry));
  }
  // Run after the end record; `inflatedSize` then counts the whole payload, header and end record
  // included.
  z.Finish();
  info.inflatedSize = z.Produced();
  return info;
}

}  // namespace kelvast::pack

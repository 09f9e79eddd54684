/*
 * Creates the output under a random hidden name in the output's folder, counts and writes bytes
 * into it, and in Commit renames it onto the output, adding execute permission when asked. Until
 * Commit clears temp_ after the rename, the destructor removes the temporary file. CloseForWriter
 * releases the handle first, so Commit and the destructor do not close it again.
 */
#include "pending_output.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "launcher_file.h"
#include "platform/services.h"

namespace kelvast::pack {

namespace fs = std::filesystem;

fs::path TempNameBeside(const fs::path& output, std::random_device& random) {
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  char suffix[32];
  // Two random 32-bit values, each written as eight hexadecimal digits, make up the name's 16
  // digits.
  std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
  std::string leaf = ".";  // appended, not "." + ...: g++ 12 warns falsely (-Wrestrict) at -O3
  leaf += output.filename().string();
  leaf += suffix;
  return folder / leaf;
}

void StopIfTerminationRequested() {
  if (plat::TerminationRequested()) {
    throw TerminationRequest();
  }
}

PendingOutput::PendingOutput(const fs::path& output, std::uint64_t limit) : output_(output), limit_(limit) {
  std::random_device random;
  for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
    temp_ = TempNameBeside(output, random);
    // errno is cleared so that only a real EEXIST counts as a name clash worth another try; any
    // other failure stops at once.
    errno = 0;
    // The "x" mode makes fopen fail rather than open a file that already exists.
    file_.reset(std::fopen(temp_.c_str(), "wbx"));
    if (!file_ && errno != EEXIST) {
      break;
    }
  }
  if (!file_) {
    const int error = errno;
    temp_.clear();
    throw ToolError(Quote(output) + ": cannot create the output file in its folder: " + SystemReason(error));
  }
}

PendingOutput::~PendingOutput() {
  file_.reset();
  if (!temp_.empty()) {
    std::error_code ignored;
    fs::remove(temp_, ignored);
  }
}

void PendingOutput::Write(const void* data, std::size_t size) {
  if (size == 0) {
    return;
  }
  StopIfTerminationRequested();
  // The count is raised before writing, so a write that would pass the limit is refused with none
  // of its bytes in the file.
  written_ += size;
  if (written_ > limit_) {
    throw ToolError(Quote(output_) + ": the launcher file would be larger than " +
                    std::to_string(kMaxLauncherFileSize) + " bytes, the most a launcher can read");
  }
  if (std::fwrite(data, 1, size, file_.get()) != size) {
    throw ToolError(Quote(output_) + ": cannot write: " + SystemReason(errno));
  }
}

void PendingOutput::CloseForWriter() {
  std::FILE* f = file_.release();
  const bool flushed = std::fflush(f) == 0;
  // Saved before fclose can overwrite errno.
  const int flushError = errno;
  if (std::fclose(f) != 0 || !flushed) {
    throw ToolError(Quote(output_) + ": cannot write: " + SystemReason(flushed ? errno : flushError));
  }
}

void PendingOutput::Commit(bool replace, bool executable) {
  if (file_) {
    CloseForWriter();
  }
  StopIfTerminationRequested();
  std::error_code ec;
  // symlink_status counts a symbolic link as existing even when its target does not.
  if (!replace && fs::exists(fs::symlink_status(output_, ec))) {
    throw ToolError(Quote(output_) + ": the output exists already; give --force to replace it");
  }
  if (!executable) {
    fs::rename(temp_, output_, ec);
    if (ec) {
      throw ToolError(Quote(output_) + ": cannot put the file in place: " + ec.message());
    }
    temp_.clear();
    return;
  }
  const fs::perms current = fs::status(temp_, ec).permissions();
  fs::perms exec = fs::perms::none;
  // Execute bits follow the read bits, and the owner always gets one, so a 0640 file becomes 0750.
  if ((current & fs::perms::owner_read) != fs::perms::none) exec |= fs::perms::owner_exec;
  if ((current & fs::perms::group_read) != fs::perms::none) exec |= fs::perms::group_exec;
  if ((current & fs::perms::others_read) != fs::perms::none) exec |= fs::perms::others_exec;
  fs::permissions(temp_, exec | fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) {
    throw ToolError(Quote(output_) + ": cannot make the file executable: " + ec.message());
  }
  fs::rename(temp_, output_, ec);
  if (ec) {
    throw ToolError(Quote(output_) + ": cannot put the file in place: " + ec.message());
  }
  temp_.clear();
}

}  // namespace kelvast::pack

/*
 * Turns host file failures into ToolError texts. A path is named by its string and an errno by the
 * generic category's message. RegularFileSize checks existence, then kind, then size, and refuses
 * at the first step that fails.
 */
#include "tool_files.h"

#include <cerrno>
#include <system_error>

#include "launcher_file.h"

namespace kelvast::pack {

namespace fs = std::filesystem;

std::string Quote(const fs::path& p) { return p.string(); }

std::string SystemReason(int error) { return std::generic_category().message(error); }

std::uint64_t RegularFileSize(const fs::path& p, const char* role) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  // fs::status reports no error code for a missing file, only a not-found status, so the ENOENT
  // text supplies the reason.
  if (ec || !fs::exists(st)) {
    throw ToolError(Quote(p) + ": cannot open " + role + ": " + (ec ? ec.message() : SystemReason(ENOENT)));
  }
  if (!fs::is_regular_file(st)) {
    throw ToolError(Quote(p) + ": the " + std::string(role) + " is not a regular file");
  }
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec) {
    throw ToolError(Quote(p) + ": cannot measure the " + role + ": " + ec.message());
  }
  return size;
}

}  // namespace kelvast::pack

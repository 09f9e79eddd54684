/*
 * Wraps a named file as an engine input or output through the platform's handle calls, with a
 * handle of 0 meaning no file is open. Open closes any earlier handle first, and Read or Write on
 * a closed endpoint returns 0. Close clears the handle before closing it, so a failed close is
 * never retried. Each destructor closes the file and lets XcloseErr escape, except while unwinding
 * that began after construction.
 */
#include "engine/file_endpoints.h"

#include <exception>
#include <type_traits>
#include <utility>

#include "platform/services.h"

using namespace plat;

// Compilation stops here unless HFILE is exactly std::int32_t.
static_assert(std::is_same_v<HFILE, std::int32_t>);

// ------------------------------------------------------------------ input

FileEngineInput::Xerr::Xerr(std::string message) : xmsg(std::move(message)) {}
FileEngineInput::XopenErr::XopenErr() : Xerr("FileEngineInput: Unable to open file") {}
FileEngineInput::XreadErr::XreadErr() : Xerr("FileEngineInput: Unable to read from file") {}
FileEngineInput::XcloseErr::XcloseErr() : Xerr("FileEngineInput: Unable to close file") {}

// Records how many exceptions were in flight at construction, so the destructor can tell whether
// its own destruction is part of later unwinding.
FileEngineInput::FileEngineInput(const char* name)
    : handle_(0), name_(name), size_(0), unwindingAtBirth_(std::uncaught_exceptions()) {}

// NOLINTNEXTLINE(bugprone-exception-escape): closing may raise, by design
FileEngineInput::~FileEngineInput() noexcept(false) {
  if (std::uncaught_exceptions() > unwindingAtBirth_) {
    // Another exception is on its way out; a second one would end the process.
    try {
      FileEngineInput::Close();
    } catch (const XcloseErr&) {
    }
    return;
  }
  FileEngineInput::Close();
}

void FileEngineInput::Open() {
  // Reopening closes the earlier handle first; a failure to close it propagates before the new
  // open is tried.
  if (handle_ != 0) FileEngineInput::Close();
  size_ = 0;
  HFILE file = _lopen(name_.c_str(), OF_READ);
  if (file == HFILE_ERROR) {
    handle_ = 0;
    throw XopenErr();
  }
  handle_ = file;
  // The size comes from seeking to the end. A failed seek (-1), or a failure to return to offset
  // 0, raises XreadErr with the handle still open for Close or the destructor.
  size_ = _llseek(handle_, 0, FILE_END);
  if (size_ == -1 || _llseek(handle_, 0, FILE_BEGIN) != 0) throw XreadErr();
}

void FileEngineInput::Close() {
  if (handle_ == 0) return;
  HFILE file = handle_;
  // Clearing the handle before _lclose means a failing close is not attempted again, and later
  // calls see a closed file.
  handle_ = 0;
  if (_lclose(file) == HFILE_ERROR) throw XcloseErr();
}

std::uint16_t FileEngineInput::Read(void* buffer, std::uint16_t count) {
  if (handle_ == 0) return 0;
  UINT got = _lread(handle_, buffer, count);
  // Only (UINT)-1 means failure; any other count is returned, including 0 at end of file.
  if (got == static_cast<UINT>(-1)) throw XreadErr();
  return static_cast<std::uint16_t>(got);
}

std::int32_t FileEngineInput::Size() { return size_; }

// ------------------------------------------------------------------ output

FileEngineOutput::Xerr::Xerr(std::string message) : xmsg(std::move(message)) {}
FileEngineOutput::XopenErr::XopenErr() : Xerr("FileEngineOutput: Unable to open file") {}
FileEngineOutput::XcloseErr::XcloseErr() : Xerr("FileEngineOutput: Unable to close file") {}
FileEngineOutput::XwriteErr::XwriteErr() : Xerr("FileEngineOutput: Unable to write in file") {}

FileEngineOutput::FileEngineOutput(const char* name)
    : handle_(0), name_(name), unwindingAtBirth_(std::uncaught_exceptions()) {}

// NOLINTNEXTLINE(bugprone-exception-escape): closing may raise, by design
FileEngineOutput::~FileEngineOutput() noexcept(false) {
  if (std::uncaught_exceptions() > unwindingAtBirth_) {
    try {
      FileEngineOutput::Close();
    } catch (const XcloseErr&) {
    }
    return;
  }
  FileEngineOutput::Close();
}

void FileEngineOutput::Open() {
  if (handle_ != 0) FileEngineOutput::Close();
  HFILE file = _lcreat(name_.c_str(), 0);
  if (file == HFILE_ERROR) {
    handle_ = 0;
    throw XopenErr();
  }
  handle_ = file;
}

void FileEngineOutput::Close() {
  if (handle_ == 0) return;
  HFILE file = handle_;
  handle_ = 0;
  if (_lclose(file) == HFILE_ERROR) throw XcloseErr();
}

std::uint16_t FileEngineOutput::Write(const void* buffer, std::uint16_t count) {
  if (handle_ == 0) return 0;
  UINT put = _lwrite(handle_, static_cast<LPCSTR>(buffer), count);
  // A partial write counts as a failure, so a successful call always reports the full count.
  if (put != count) throw XwriteErr();
  return count;
}

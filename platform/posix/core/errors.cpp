// The thread's last error, the mapping from host error numbers, and the texts
// that FormatMessageA gives for the codes the system can meet.
#include <cerrno>
#include <cstring>

#include "common/internal.h"

namespace plat {
namespace {

// One value per thread, starting at success: a SetLastError on one thread never changes what
// GetLastError reports on another.
thread_local DWORD lastError = ERROR_SUCCESS;

// One entry of kMessages; FormatMessageA scans them in order for a matching code.
struct Message {
  DWORD code;
  const char* text;
};

// Our own wording. Each text ends in CR LF, as the system's texts do.
constexpr Message kMessages[] = {
    {0, "The operation succeeded.\r\n"},
    {1, "The function asked for is not valid here.\r\n"},
    {2, "The file could not be found.\r\n"},
    {3, "The path could not be found.\r\n"},
    {4, "Too many files are open at once.\r\n"},
    {5, "Access was denied.\r\n"},
    {6, "The handle is not valid.\r\n"},
    {8, "There is not enough memory to carry out this operation.\r\n"},
    {13, "The data are not valid.\r\n"},
    {17, "The file cannot be moved to another disk.\r\n"},
    {18, "No more files were found.\r\n"},
    {29, "The device could not be written to.\r\n"},
    {30, "The device could not be read from.\r\n"},
    {31, "A device attached to the computer does not work.\r\n"},
    {32, "The file cannot be used because another program is using it.\r\n"},
    {38, "The end of the file was reached.\r\n"},
    {50, "This request is not supported.\r\n"},
    {80, "The file exists already.\r\n"},
    {87, "A parameter is wrong.\r\n"},
    {109, "The pipe was closed at its other end.\r\n"},
    {112, "The disk is full.\r\n"},
    {122, "The buffer given for the result is too small.\r\n"},
    {123, "The syntax of the file name, folder name or volume label is wrong.\r\n"},
    {131, "The file position cannot be moved before the start of the file.\r\n"},
    {145, "The folder is not empty.\r\n"},
    {170, "The resource asked for is in use.\r\n"},
    {183, "A file or folder of that name exists already.\r\n"},
    {193, "The file is not a program that this system can run.\r\n"},
    {206, "The file name or extension is too long.\r\n"},
    {223, "The file would grow beyond the size allowed.\r\n"},
    {267, "The folder name is not valid.\r\n"},
    {317, "No text was found for this message number.\r\n"},
    {1117, "An input or output error of the device stopped the request.\r\n"},
    {1155, "No program is set up to open this kind of file.\r\n"},
    {1392, "The file or folder is damaged and cannot be read.\r\n"},
    {1400, "The window handle is not valid.\r\n"},
    {1814, "The resource name could not be found in the program.\r\n"},
    {1921, "The system could not resolve the name of the file.\r\n"},
};

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

namespace detail {

// Two stages: the step-specific cases below return first, and anything they leave falls through to
// the general table. For example, EEXIST from HostStep::MakeEntry gives ERROR_ALREADY_EXISTS
// (183), but from HostStep::Any it gives ERROR_FILE_EXISTS (80).
DWORD ErrorFromErrno(int error, HostStep step) {
  // What a few errors mean in the step they come from.
  switch (step) {
    case HostStep::Any:
      break;
    case HostStep::Seek:
      // The only way a valid origin fails on a file is a position before its start.
      if (error == EINVAL) return ERROR_NEGATIVE_SEEK;
      break;
    case HostStep::Lock:
      // A lock that would block is held by someone else, so it is reported as a file in use.
      if (error == EWOULDBLOCK) return ERROR_SHARING_VIOLATION;
      break;
    case HostStep::OpenFolder:
      if (error == ENOTDIR) return ERROR_DIRECTORY;
      break;
    case HostStep::MakeEntry:
      if (error == EEXIST) return ERROR_ALREADY_EXISTS;
      break;
    case HostStep::ListFolder:
      // A missing or non-folder part of the path means the folder to list is missing, not a file.
      if (error == ENOENT || error == ENOTDIR) return ERROR_PATH_NOT_FOUND;
      break;
    case HostStep::RemoveFolder:
      // POSIX lets rmdir report a folder that is not empty as EEXIST as well as ENOTEMPTY; both
      // become the same code.
      if (error == EEXIST) return ERROR_DIR_NOT_EMPTY;
      if (error == ENOTDIR) return ERROR_DIRECTORY;
      break;
    case HostStep::Rename:
      if (error == EEXIST) return ERROR_ALREADY_EXISTS;
      if (error == EXDEV) return ERROR_NOT_SAME_DEVICE;
      // A folder on either side, or a folder in the way: the platform refuses.
      if (error == EISDIR || error == ENOTDIR || error == ENOTEMPTY) return ERROR_ACCESS_DENIED;
      break;
  }
  // The general mapping, used by HostStep::Any and by every error the step left unmapped.
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EIO:
      return ERROR_IO_DEVICE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    // Any error number not listed becomes the general failure, code 31.
    default:
      return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(int error, HostStep step) { SetLastError(ErrorFromErrno(error, step)); }

}  // namespace detail

// Ignores source and arguments. On success it copies the text with its NUL and returns the length
// without it; on any failure it returns 0 and sets the last error. Example: code 5 gives "Access
// was denied.\r\n", 20 characters, which needs a size of at least 21 and returns 20.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     std::va_list* arguments) {
  (void)source;
  (void)arguments;
  // An armed test fault makes the call fail with that fault's code before anything is checked.
  const auto fault = detail::CheckFault("FormatMessageA");
  if (fault) {
    SetLastError(fault->code);
    return 0;
  }
  // Only texts of the system, without inserts, in the neutral language.
  const bool languageOk = languageId == 0 || languageId == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
  // The flags must be exactly these two; any other bit, or none, is refused.
  if (flags != (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS) || !languageOk || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const auto& message : kMessages) {
    if (message.code != messageId) continue;
    const std::size_t length = std::strlen(message.text);
    // `size` must leave room for the NUL, so a text of length 20 fails with a size of 20.
    if (length + 1 > size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, message.text, length + 1);
    return static_cast<DWORD>(length);
  }
  // No entry for the number: reported as code 317, whose own text is in the table.
  SetLastError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}

}  // namespace plat

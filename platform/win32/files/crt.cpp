// The C runtime's streams and environment: the system's own (msvcrt), and
// fopenat on a folder handle.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win32/core/windows_api.h"

namespace plat {
namespace win {
// The folder handle's path (folder_handles.cpp); null for another handle.
const char* FolderPath(HANDLE folder);
}  // namespace win

namespace crt {
namespace {
// The layer's FILE pointer is the runtime's stream pointer itself, cast back and forth; no wrapper
// is allocated, so closing the runtime's stream releases all of it.
std::FILE* Native(FILE* stream) { return reinterpret_cast<std::FILE*>(stream); }
FILE* Ours(std::FILE* stream) { return reinterpret_cast<FILE*>(stream); }
}  // namespace

FILE* fopen(const char* path, const char* mode) {
  if (detail::FaultArmed("fopen")) return nullptr;
  return Ours(std::fopen(path, mode));
}

std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  // With a limit, the count shrinks so that size times count stays within it: size 4, count 10 and
  // a limit of 10 bytes give min(10, 10 / 4) = 2 items, 8 bytes. With no limit value the call
  // fails at once with 0 items; a size of 0 skips the division.
  const auto limit = detail::TransferLimit("fread");
  if (!limit) return 0;
  if (size != 0) count = std::min(count, *limit / size);
  return std::fread(buffer, size, count, Native(stream));
}

std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  const auto limit = detail::TransferLimit("fwrite");
  if (!limit) return 0;
  if (size != 0) count = std::min(count, *limit / size);
  return std::fwrite(buffer, size, count, Native(stream));
}

int fseek(FILE* stream, long offset, int origin) {
  if (detail::FaultArmed("fseek")) return -1;
  return std::fseek(Native(stream), offset, origin);
}

long ftell(FILE* stream) {
  if (detail::FaultArmed("ftell")) return -1;
  return std::ftell(Native(stream));
}

int fclose(FILE* stream) {
  // The fault is checked before closing but reported after, so the stream is closed and its handle
  // released even when a test fails the call.
  const auto fault = detail::CheckFault("fclose");
  const int result = std::fclose(Native(stream));
  if (fault) {
    SetLastError(fault->code);
    return EOF;
  }
  return result;
}

char* getenv(const char* name) {
  if (detail::FaultArmed("getenv")) return nullptr;
  return std::getenv(name);
}

// The entry is made in the folder by its path, never through a reparse
// point: whatever but a plain file has the name goes first, and a new file
// is created exclusively.
FILE* fopenat(HANDLE folder, const char* name, const char* mode) {
  if (detail::FaultArmed("fopenat")) return nullptr;
  const char* base = win::FolderPath(folder);
  if (base == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Only "wb" is accepted, because the file is only ever opened for writing.
  if (mode == nullptr || std::strcmp(mode, "wb") != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The name must be one entry of the folder: no separator or drive colon, and neither . nor ..,
  // so the path cannot leave the folder.
  if (name == nullptr || name[0] == '\0' || std::strpbrk(name, "\\/:") != nullptr || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::size_t baseLength = std::strlen(base);
  const std::size_t nameLength = std::strlen(name);
  const bool separated = baseLength != 0 && IsPathSeparator(base[baseLength - 1]);
  // A separator is always counted, and the total must stay below MAX_PATH to leave room for the
  // terminator.
  if (baseLength + 1 + nameLength >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  char path[MAX_PATH];
  std::memcpy(path, base, baseLength);
  std::size_t at = baseLength;
  if (!separated) path[at++] = '\\';
  std::memcpy(path + at, name, nameLength);
  path[at + nameLength] = '\0';
  const ::DWORD attributes = ::GetFileAttributesA(path);
  ::DWORD disposition = CREATE_NEW;
  // When the attributes cannot be read, CREATE_NEW stays, and the open fails if something takes
  // the name in the meantime.
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // The link itself goes, a folder link by RemoveDirectoryA and a file link by DeleteFileA,
      // never its target; if that fails, the system's last error stands.
      const BOOL gone = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryA(path) : ::DeleteFileA(path);
      if (gone == 0) return nullptr;
    } else {
      disposition = TRUNCATE_EXISTING;  // a plain file: emptied, never followed
    }
  }
  // FILE_FLAG_OPEN_REPARSE_POINT opens a reparse point that appears after the check as itself
  // rather than following it; other processes may only read while the file is open.
  const ::HANDLE native = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (native == win::InvalidNativeHandle()) return nullptr;
  // The descriptor owns the system's handle only once this succeeds, so on failure the handle is
  // closed here; after a failed _fdopen, closing the descriptor closes the handle too.
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(native), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(native);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(fd, "wb");
  if (stream == nullptr) {
    ::_close(fd);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);  // each fwrite goes straight to the file
  return Ours(stream);
}

int _isatty(int descriptor) { return ::_isatty(descriptor); }

}  // namespace crt
}  // namespace plat

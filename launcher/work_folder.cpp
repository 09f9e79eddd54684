// The work folder: its choice, creation or reuse, the extraction of the
// payload's files into it, and its removal.
#include <cstring>

#include "payload/records.h"
#include "payload/rules.h"
#include "state.h"

using namespace plat;

namespace kelvast::launcher {

namespace {

constexpr auto& kFolderName = payload::kWorkFolderName;
// A private work folder beside it: this prefix and a unique suffix.
constexpr auto kPrivatePrefix = payload::JoinedName(payload::kWorkFolderName, ".");
// How often a Kelvast.tmp that vanishes under this run is looked for again.
constexpr int kSharedAttempts = 3;

// Whether the work folder path, "\" and `name` fit in a path buffer: every
// file of the work folder has a path of the platform's length.
bool FitsInWorkFolder(const char* name) {
  return std::strlen(state::workFolder) + 1 + std::strlen(name) + 1 <= kPathSize;
}

std::uint32_t ReadSize() {
  unsigned char bytes[4];
  ReadPayload(bytes, sizeof bytes);
  return payload::GetLe32(bytes);
}

// The copy buffer, a fixed block from the system, released on every way out
// of the extraction; null when there was no memory for it.
class CopyBuffer {
 public:
  CopyBuffer() : bytes_(static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, kCopyBufferSize))) {}
  ~CopyBuffer() {
    if (bytes_ != nullptr) {
      LocalFree(bytes_);
    }
  }
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;
  unsigned char* get() const { return bytes_; }

 private:
  unsigned char* bytes_;
};

// An output file, closed on every way out. A close on the normal way is
// examined by the caller (Close); one after a failure is not.
class OutputFile {
 public:
  explicit OutputFile(crt::FILE* file) : file_(file) {}
  ~OutputFile() {
    if (file_ != nullptr) {
      crt::fclose(file_);
    }
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  crt::FILE* get() const { return file_; }
  // Flushes what is buffered and closes; false (last error set) on failure.
  bool Close() {
    crt::FILE* file = file_;
    file_ = nullptr;
    SetLastError(ERROR_SUCCESS);
    if (crt::fclose(file) == 0) {
      return true;
    }
    if (GetLastError() == ERROR_SUCCESS) {
      SetLastError(ERROR_WRITE_FAULT);
    }
    return false;
  }

 private:
  crt::FILE* file_;
};

// A folder search, ended on every way out.
class Search {
 public:
  explicit Search(HANDLE handle) : handle_(handle) {}
  ~Search() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      FindClose(handle_);
    }
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Whether the removal can empty the folder: each entry (but "." and "..") is
// one that it deletes, so no folder, no read-only file and no name beginning
// with ".", which it passes over. False when that cannot be told.
bool CanBeEmptied(HANDLE folder) {
  WIN32_FIND_DATAA data;
  const Search search(FindFirstFileInFolder(folder, &data));
  if (search.get() == INVALID_HANDLE_VALUE) {
    return false;
  }
  do {
    const char* name = data.cFileName;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
      continue;
    }
    if (name[0] == '.' || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return false;
    }
    const DWORD attributes = GetFileAttributesInFolder(folder, name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        continue;  // gone since it was listed
      }
      return false;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      return false;
    }
  } while (FindNextFileA(search.get(), &data));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

// Empties `folder`, which `base` holds under `name`, and removes it; a
// failure raises unless `ignoreErrors`. A folder removed already is left so.
void RemoveFolder(HANDLE base, const char* name, HANDLE folder, bool ignoreErrors) {
  WIN32_FIND_DATAA data;
  {
    const Search search(FindFirstFileInFolder(folder, &data));
    if (search.get() == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_PATH_NOT_FOUND) {
        return;  // removed already
      }
      // Nothing listed (2) leaves only the folder itself to remove; a listing
      // that failed leaves the files, and the folder with them.
      if (code != ERROR_FILE_NOT_FOUND && !ignoreErrors) {
        throw CError(code);
      }
    } else {
      do {
        if (data.cFileName[0] == '.') {
          continue;
        }
        // A file gone since it was listed needs no removing.
        if (!DeleteFileInFolder(folder, data.cFileName) && !ignoreErrors && GetLastError() != ERROR_FILE_NOT_FOUND) {
          throw CError(0);
        }
      } while (FindNextFileA(search.get(), &data));
      if (GetLastError() != ERROR_NO_MORE_FILES && !ignoreErrors) {
        throw CError(0);  // the listing broke off: the rest would stay
      }
    }
  }
  // A folder moved away from its name meanwhile has been emptied through its
  // handle; whatever now has the name is not this run's and stays.
  if (!RemoveFolderInFolder(base, name, folder) && GetLastError() != ERROR_FILE_NOT_FOUND && !ignoreErrors) {
    throw CError(0);
  }
}

// Whether `name` is that of a private folder: the prefix and six letters or
// digits.
bool IsPrivateFolderName(const char* name) {
  constexpr std::size_t kPrefixLength = kPrivatePrefix.size() - 1;
  if (std::strncmp(name, kPrivatePrefix.data(), kPrefixLength) != 0 ||
      std::strlen(name) != kPrefixLength + kUniqueFolderSuffixLength) {
    return false;
  }
  for (const char* p = name + kPrefixLength; *p != '\0'; ++p) {
    const bool letterOrDigit = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
    if (!letterOrDigit) {
      return false;
    }
  }
  return true;
}

// Private folders that runs killed outright left behind in the base (whose
// path with its separator is the first `baseLength` characters of the work
// folder path): each one of this user's alone that no live process holds
// locked is removed, as far as its removal gets. Nothing else is touched, and
// nothing here is reported.
void ReclaimPrivateFolders(std::size_t baseLength) {
  char pattern[kPathSize];
  constexpr std::size_t kPrefixLength = kPrivatePrefix.size() - 1;
  if (baseLength + kPrefixLength + 2 > sizeof pattern) {
    return;
  }
  std::memcpy(pattern, state::workFolder, baseLength);
  std::memcpy(pattern + baseLength, kPrivatePrefix.data(), kPrefixLength);
  pattern[baseLength + kPrefixLength] = '*';
  pattern[baseLength + kPrefixLength + 1] = '\0';
  WIN32_FIND_DATAA data;
  const Search search(FindFirstFileA(pattern, &data));
  if (search.get() == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    const char* name = data.cFileName;
    if (!IsPrivateFolderName(name) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || std::strcmp(name, state::workFolderName) == 0) {
      continue;
    }
    // The lock is held as long as any program of a run lives.
    const HANDLE folder = OpenFolderInFolder(state::baseFolderHandle, name, FOLDER_LOCK);
    if (folder == INVALID_HANDLE_VALUE) {
      continue;
    }
    if (GetFolderHandleAccess(folder) == FOLDER_OWNED_BY_USER) {
      RemoveFolder(state::baseFolderHandle, name, folder, true);
    }
    CloseHandle(folder);
  } while (FindNextFileA(search.get(), &data));
}

// The base folder as a handle; a failure raises.
HANDLE OpenFolder(const char* path) {
  const HANDLE folder = OpenFolderHandle(path);
  if (folder == INVALID_HANDLE_VALUE) {
    throw CError(0);
  }
  return folder;
}

// Kelvast.tmp, locked, when this run can have it to itself: a real folder of
// this user that no one else may write and no other run holds; created when
// missing. INVALID_HANDLE_VALUE when it cannot be had that way, whatever the
// reason (another run that locked a fresh one first among them): the run then
// uses a private folder.
HANDLE TakeSharedFolder(HANDLE base) {
  for (int attempt = 0; attempt < kSharedAttempts; ++attempt) {
    HANDLE folder = OpenFolderInFolder(base, kFolderName, FOLDER_LOCK);
    if (folder == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return INVALID_HANDLE_VALUE;  // held by another run, a link, no folder
      }
      // Missing, or removed or replaced while this run waited for the lock.
      folder = OpenFolderInFolder(base, kFolderName, FOLDER_CREATE | FOLDER_LOCK);
      if (folder != INVALID_HANDLE_VALUE) {
        return folder;  // new, private and locked: this run's own
      }
      const DWORD code = GetLastError();
      if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_NOT_FOUND) {
        continue;  // another run came in between: look again
      }
      return INVALID_HANDLE_VALUE;
    }
    // One left by an earlier run is used only when this run can empty it at
    // its end: one bad run must not break every later one.
    if (GetFolderHandleAccess(folder) == FOLDER_OWNED_BY_USER && CanBeEmptied(folder)) {
      return folder;
    }
    // Another user's, open to others, whose cannot be told, or one that
    // cannot be emptied: left alone.
    CloseHandle(folder);
    return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool IsDirectory(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    return false;
  }
  const std::size_t length = std::strlen(path);
  if (length >= kPathSize) {
    return false;  // no entry can have such a name
  }
  if (std::strpbrk(path, "*?") != nullptr) {
    return false;  // a pattern, which the lookup would match against names
  }
  char buffer[kPathSize];
  std::memcpy(buffer, path, length + 1);
  if (IsPathSeparator(buffer[length - 1])) {
    buffer[length - 1] = '\0';
  }
  WIN32_FIND_DATAA data;
  const Search search(FindFirstFileA(buffer, &data));
  if (search.get() == INVALID_HANDLE_VALUE) {
    return false;
  }
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void CreateWorkFolder() {
  char systemTemp[kPathSize];
  const char* base = crt::getenv("TMP");
  if (!IsDirectory(base)) {
    base = crt::getenv("TEMP");
    if (!IsDirectory(base)) {
      // The system's temporary folder, where a program's temporary files
      // belong on this machine.
      const DWORD length = GetTempPathA(sizeof systemTemp, systemTemp);
      if (length == 0) {
        throw CError(0);
      }
      if (length >= sizeof systemTemp) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        throw CError(0);
      }
      base = systemTemp;
    }
  }
  const std::size_t baseLength = std::strlen(base);
  const bool separated = baseLength != 0 && IsPathSeparator(base[baseLength - 1]);
  const std::size_t nameAt = baseLength + (separated ? 0 : 1);
  if (nameAt + sizeof kFolderName - 1 >= kPathSize) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    throw CError(0);
  }
  std::memcpy(state::workFolder, base, baseLength);  // NOLINT(bugprone-not-null-terminated-result): ended below
  if (!separated) {
    state::workFolder[baseLength] = '\\';
  }
  std::memcpy(state::workFolder + nameAt, kFolderName, sizeof kFolderName);

  state::baseFolderHandle = OpenFolder(base);
  // Where anyone but the user and the superuser may rename, remove or put in
  // place a folder on the way to the base, or an entry of the base, nothing
  // put there stays this run's own between two steps: such a base is refused
  // (5), before anything is written.
  if (!IsFolderPathPrivate(state::baseFolderHandle)) {
    throw CError(0);
  }

  HANDLE folder = TakeSharedFolder(state::baseFolderHandle);
  if (folder != INVALID_HANDLE_VALUE) {
    std::memcpy(state::workFolderName, kFolderName, sizeof kFolderName);
  } else {
    // In use by another run, or not this user's alone: a private folder
    // beside it.
    if (nameAt + kPrivatePrefix.size() - 1 + kUniqueFolderSuffixLength >= kPathSize) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      throw CError(0);
    }
    char name[kPathSize];
    folder = CreateUniqueFolderInFolder(state::baseFolderHandle, kPrivatePrefix.data(), name, sizeof name);
    if (folder == INVALID_HANDLE_VALUE) {
      throw CError(0);
    }
    std::memcpy(state::workFolderName, name, std::strlen(name) + 1);
    std::memcpy(state::workFolder + nameAt, name, std::strlen(name) + 1);
  }
  state::workFolderHandle = folder;
  ReclaimPrivateFolders(nameAt);
}

void ExtractFiles() {
  const CopyBuffer buffer;
  if (buffer.get() == nullptr) {
    throw CError(ERROR_NOT_ENOUGH_MEMORY);
  }
  for (;;) {
    ReadRecordMagic();
    const std::uint32_t size = ReadSize();
    if (size == 0) {
      break;  // the end record
    }
    if (!payload::IsValidFileSize(size)) {
      throw CError(ERROR_FILE_CORRUPT);
    }
    char name[kPathSize];
    ReadPayloadString(name, sizeof name);
    // Nothing is ever created outside the work folder.
    if (!payload::IsPlainFileName(name) || !FitsInWorkFolder(name)) {
      throw CError(ERROR_FILE_CORRUPT);
    }
    OutputFile file(crt::fopenat(state::workFolderHandle, name, "wb"));
    if (file.get() == nullptr) {
      throw CError(0);
    }
    std::int32_t left = static_cast<std::int32_t>(size);
    while (left > 0) {
      const DWORD piece =
          left < static_cast<std::int32_t>(kCopyBufferSize) ? static_cast<DWORD>(left) : kCopyBufferSize;
      ReadPayload(buffer.get(), piece);
      left -= static_cast<std::int32_t>(piece);
      SetLastError(ERROR_SUCCESS);
      if (crt::fwrite(buffer.get(), piece, 1, file.get()) != 1) {
        if (GetLastError() == ERROR_SUCCESS) {
          SetLastError(ERROR_WRITE_FAULT);
        }
        throw CError(0);
      }
    }
    // The last buffered bytes reach the disk only now.
    if (!file.Close()) {
      throw CError(0);
    }
  }
}

void RemoveWorkFolder(bool ignoreErrors) {
  // Nothing formed, or no folder this run holds: leave everything alone.
  if (state::workFolderHandle != nullptr) {
    RemoveFolder(state::baseFolderHandle, state::workFolderName, state::workFolderHandle, ignoreErrors);
  }
  state::ReleaseWorkFolder();
}

}  // namespace kelvast::launcher

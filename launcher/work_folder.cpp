// The work folder: its choice, creation or reuse, the extraction of the
// payload's files into it, and its removal.
#include <cstring>
#include <new>

#include "payload/rules.h"
#include "state.h"

using namespace plat;

namespace kelvast::launcher {

namespace {

constexpr char kFolderName[] = "Kelvast.tmp";

// The layer takes "/" for "\" as well, so a base such as "/tmp/" already ends
// in a separator.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Joins folder, "\" and name into `out` (kPathSize bytes); false when the
// result would not fit.
bool JoinPath(char* out, const char* folder, const char* name) {
  const std::size_t folderLength = std::strlen(folder);
  const std::size_t nameLength = std::strlen(name);
  if (folderLength + 1 + nameLength + 1 > kPathSize) {
    return false;
  }
  std::memcpy(out, folder, folderLength);
  out[folderLength] = '\\';
  std::memcpy(out + folderLength + 1, name, nameLength + 1);
  return true;
}

std::uint32_t ReadSize() {
  unsigned char bytes[4];
  ReadPayload(bytes, sizeof bytes);
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The copy buffer, released on every way out of the extraction.
class CopyBuffer {
 public:
  CopyBuffer() : bytes_(new (std::nothrow) unsigned char[kCopyBufferSize]) {}
  ~CopyBuffer() { delete[] bytes_; }
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;
  unsigned char* get() const { return bytes_; }

 private:
  unsigned char* bytes_;
};

// An output file, closed on every way out; the outcome of the close is not examined.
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

}  // namespace

bool IsDirectory(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    return false;
  }
  const std::size_t length = std::strlen(path);
  if (length >= kPathSize) {
    return false;  // no entry can have such a name
  }
  char buffer[kPathSize];
  std::memcpy(buffer, path, length + 1);
  if (IsSeparator(buffer[length - 1])) {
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
  const char* base = crt::getenv("TMP");
  if (!IsDirectory(base)) {
    base = crt::getenv("TEMP");
    if (!IsDirectory(base)) {
      base = "C:\\";
    }
  }
  const std::size_t baseLength = std::strlen(base);
  const bool separated = baseLength != 0 && IsSeparator(base[baseLength - 1]);
  const std::size_t length = baseLength + (separated ? 0 : 1) + sizeof kFolderName - 1;
  if (length >= kPathSize) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    throw CError(0);
  }
  std::memcpy(state::workFolder, base, baseLength);
  std::size_t at = baseLength;
  if (!separated) {
    state::workFolder[at++] = '\\';
  }
  std::memcpy(state::workFolder + at, kFolderName, sizeof kFolderName);

  if (IsDirectory(state::workFolder)) {
    // A folder left from an earlier run is used only when nobody else can
    // have put things into it.
    if (!IsPrivateFolder(state::workFolder)) {
      throw CError(ERROR_ACCESS_DENIED);
    }
    state::ownsWorkFolder = true;
    return;
  }
  if (!CreateDirectoryA(state::workFolder, nullptr)) {
    throw CError(0);
  }
  state::ownsWorkFolder = true;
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
    char path[kPathSize];
    // Nothing is ever created outside the work folder.
    if (!payload::IsPlainFileName(name) || !JoinPath(path, state::workFolder, name)) {
      throw CError(ERROR_FILE_CORRUPT);
    }
    const OutputFile file(crt::fopen(path, "wb"));
    if (file.get() == nullptr) {
      throw CError(0);
    }
    std::int32_t left = static_cast<std::int32_t>(size);
    while (left > 0) {
      const DWORD piece = left < static_cast<std::int32_t>(kCopyBufferSize)
                              ? static_cast<DWORD>(left)
                              : kCopyBufferSize;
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
  }
}

void RemoveWorkFolder(bool ignoreErrors) {
  // Nothing formed, or a folder this run did not create or accept: leave it.
  if (state::workFolder[0] == '\0' || !state::ownsWorkFolder) {
    return;
  }
  char pattern[kPathSize + 4];
  std::strcpy(pattern, state::workFolder);
  std::strcat(pattern, "\\*.*");
  WIN32_FIND_DATAA data;
  {
    const Search search(FindFirstFileA(pattern, &data));
    if (search.get() == INVALID_HANDLE_VALUE) {
      return;
    }
    do {
      if (data.cFileName[0] == '.') {
        continue;
      }
      char path[kPathSize];
      if (!JoinPath(path, state::workFolder, data.cFileName)) {
        if (ignoreErrors) {
          continue;
        }
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        throw CError(0);
      }
      if (!DeleteFileA(path) && !ignoreErrors) {
        throw CError(0);
      }
    } while (FindNextFileA(search.get(), &data));
  }
  if (!RemoveDirectoryA(state::workFolder) && !ignoreErrors) {
    throw CError(0);
  }
}

}  // namespace kelvast::launcher

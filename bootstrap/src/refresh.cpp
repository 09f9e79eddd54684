// The refresh of the installer engine copy: Quorvant.exe in the Windows folder
// is kept at least as new as the compressed engine file INSTALL.EX2 beside
// install, compared by DOS stamps.
#include <cstring>
#include <memory>
#include <new>

#include "bootstrap/bootstrap.h"
#include "bootstrap_state.h"
#include "engine/file_endpoints.h"
#include "engine/zlib_engines.h"

using namespace plat;

namespace kelvast::bootstrap {

namespace {

constexpr const char kCompressedEngine[] = "INSTALL.EX2";

// The first characters of the temporary file's name beside the copy.
constexpr const char kTempPrefix[] = "Quo";

// A temporary file of a refresh that never ended (install was killed in the
// middle of it) is removed by a later refresh once it has stood unchanged for
// this long, in 100-nanosecond steps: 10 minutes. A refresh that is running
// changes its file far more often than that, up to the moment its file
// takes the copy's name.
constexpr std::uint64_t kDefaultStaleAfter = 10ULL * 60 * 10000000;
std::uint64_t staleAfter = kDefaultStaleAfter;

DataEngine* MakeExpandEngine() { return new ZlibExpandEngine; }

test_hooks::EngineMaker engineMaker = &MakeExpandEngine;

// The temporary file that this run expands the engine into, from its
// creation until it has replaced the engine copy; empty otherwise.
// DeleteEngineCopy removes exactly this file.
char pendingCopy[MAX_PATH] = "";

// The last-write time of an open file as a DOS stamp in local time.
bool ReadDosStamp(HANDLE file, DWORD* stamp) {
  FILETIME written{};
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  if (!GetFileTime(file, nullptr, nullptr, &written) || !FileTimeToLocalFileTime(&written, &local) ||
      !FileTimeToDosDateTime(&local, &date, &time)) {
    return false;
  }
  *stamp = (static_cast<DWORD>(date) << 16) | time;
  return true;
}

// Sets the last-write time of an open file from a DOS stamp in local time.
bool WriteDosStamp(HANDLE file, DWORD stamp) {
  FILETIME local{};
  FILETIME written{};
  if (!DosDateTimeToFileTime(static_cast<WORD>(stamp >> 16), static_cast<WORD>(stamp & 0xFFFF), &local) ||
      !LocalFileTimeToFileTime(&local, &written)) {
    return false;
  }
  return SetFileTime(file, nullptr, nullptr, &written) != FALSE;
}

HANDLE OpenForReading(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

HANDLE OpenForWriting(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// Opens `path`, reads its stamp and closes it again. On failure shows
// "ReadErr" with the path.
bool ReadStampOf(const char* path, DWORD* stamp) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) {
    ShowInstallError("ReadErr", path);
    return false;
  }
  const bool read = ReadDosStamp(file, stamp);
  CloseHandle(file);
  if (!read) {
    ShowInstallError("ReadErr", path);
  }
  return read;
}

}  // namespace

namespace detail {

void CopyString(char* buffer, std::size_t size, const char* text) {
  std::size_t n = 0;
  for (; text[n] != '\0' && n + 1 < size; ++n) {
    buffer[n] = text[n];
  }
  buffer[n] = '\0';
}

const char* PendingCopy() { return pendingCopy; }
void ForgetPendingCopy() { pendingCopy[0] = '\0'; }

}  // namespace detail

namespace test_hooks {
void SetEngineMaker(EngineMaker maker) { engineMaker = maker != nullptr ? maker : &MakeExpandEngine; }
void SetStaleAfter(std::uint64_t ticks) { staleAfter = ticks; }
void ResetStaleAfter() { staleAfter = kDefaultStaleAfter; }
const char* PendingEngineCopy() { return pendingCopy; }
}  // namespace test_hooks

std::uint32_t DosStampKey(std::uint32_t stamp) {
  const std::uint32_t secondPairs = stamp & 0x1F;  // DOS times count seconds in twos
  const std::uint32_t m = (stamp >> 5) & 0x3F;
  const std::uint32_t h = (stamp >> 11) & 0x1F;
  const std::uint32_t day = (stamp >> 16) & 0x1F;
  const std::uint32_t month = (stamp >> 21) & 0x0F;
  const std::uint32_t year = (stamp >> 25) & 0x7F;
  return ((((year * 12 + month) * 32 + day) * 24 + h) * 60 + m) * 60 + secondPairs;
}

void FormEngineCopyPath(const char* windowsFolder, char* path) {
  path[0] = '\0';
  std::size_t used = 0;
  auto append = [&](const char* text) {
    for (; *text != '\0' && used + 1 < MAX_PATH; ++text) {
      path[used++] = *text;
    }
    path[used] = '\0';
  };
  append(windowsFolder);
  if (used == 0 || path[used - 1] != '\\') {
    append("\\");
  }
  append(detail::kEngineName);
}

namespace {

// Expands `source` into the file `written`; the boxes name `shown` as the
// destination, the file that the user knows.
bool ExpandInto(const char* source, const char* written, const char* shown) {
  try {
    FileEngineInput input(source);
    FileEngineOutput output(written);
    std::unique_ptr<DataEngine> engine(engineMaker());
    engine->PreRun();
    engine->Run(input, output);
    engine->PostRun();
  } catch (const FileEngineInput::Xerr&) {
    ShowInstallError("ReadErr", source);
    return false;
  } catch (const FileEngineOutput::Xerr&) {
    // Also a failed close of the written file: a full disk may show only then.
    ShowInstallError("WriteErr", shown);
    return false;
  } catch (const DataEngine::XshortWrite&) {
    // The written file took fewer bytes than it was given without failing.
    ShowInstallError("WriteErr", shown);
    return false;
  } catch (const ZlibExpandEngine::XmemErr&) {
    // zlib could not have its working memory: no fault of the data.
    ShowInstallError("MemErr", nullptr);
    return false;
  } catch (const ZlibExpandEngine::XZlib&) {
    ShowInstallError("BadData", source);
    return false;
  } catch (const std::bad_alloc&) {
    ShowInstallError("MemErr", nullptr);
    return false;
  } catch (const xmsg&) {
    // Any other failure of the engine library: the data could not be
    // expanded. No exception of the library may end install.
    ShowInstallError("BadData", source);
    return false;
  }
  return true;
}

std::uint64_t Ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The later of an entry's creation and last-write times. Both count: a
// refresh sets its file's last write back to the compressed engine file's
// time just before the rename, and on this machine the creation time is the
// time of the last change of any kind.
std::uint64_t LastChange(const WIN32_FIND_DATAA& entry) {
  const std::uint64_t created = Ticks(entry.ftCreationTime);
  const std::uint64_t written = Ticks(entry.ftLastWriteTime);
  return created > written ? created : written;
}

// A name that GetTempFileNameA forms for the refresh: the prefix exactly as
// given, four upper-case hexadecimal digits, ".TMP".
bool IsRefreshTemporaryName(const char* name) {
  constexpr std::size_t kPrefixLength = sizeof kTempPrefix - 1;
  if (std::strlen(name) != kPrefixLength + 8 || std::strncmp(name, kTempPrefix, kPrefixLength) != 0 ||
      std::strcmp(name + kPrefixLength + 4, ".TMP") != 0) {
    return false;
  }
  for (std::size_t i = kPrefixLength; i < kPrefixLength + 4; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Removes the temporary files that refreshes killed in their middle left
// beside the copy in `folder` (ending with its separator), and nothing else:
// only plain files (no folder, link, device or read-only file) whose names a
// refresh forms, in the Windows folder that only the user can change, and
// only when they have not changed for a long time, measured against `fresh`,
// the file this refresh has just made. Every outcome is ignored: a leftover
// that stays does no harm.
void RemoveStaleTemporaries(const char* folder, const char* fresh) {
  WIN32_FIND_DATAA entry{};
  HANDLE search = FindFirstFileA(fresh, &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  const std::uint64_t now = LastChange(entry);
  FindClose(search);
  const char* freshName = fresh + std::strlen(folder);

  char pattern[MAX_PATH];
  detail::CopyString(pattern, sizeof pattern, folder);
  const std::size_t folderLength = std::strlen(pattern);
  detail::CopyString(pattern + folderLength, sizeof pattern - folderLength, kTempPrefix);
  const std::size_t prefixEnd = std::strlen(pattern);
  detail::CopyString(pattern + prefixEnd, sizeof pattern - prefixEnd, "*.TMP");
  if (std::strlen(pattern) + 1 >= sizeof pattern) return;  // cut: no search under a wrong name
  search = FindFirstFileA(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY;
  do {
    if (!IsRefreshTemporaryName(entry.cFileName) || std::strcmp(entry.cFileName, freshName) == 0 ||
        (entry.dwFileAttributes & kNotPlain) != 0) {
      continue;
    }
    const std::uint64_t changed = LastChange(entry);
    if (changed >= now || now - changed < staleAfter) continue;
    char path[MAX_PATH];
    detail::CopyString(path, sizeof path, folder);
    detail::CopyString(path + folderLength, sizeof path - folderLength, entry.cFileName);
    if (std::strlen(path) == folderLength + std::strlen(entry.cFileName)) DeleteFileA(path);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}

// Stamps the expanded file and makes sure that its bytes are on the disk
// before it takes the copy's place; a failure of any step, the close
// included, fails the whole.
bool StampAndFlush(const char* path, DWORD stamp) {
  HANDLE file = OpenForWriting(path);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool done = WriteDosStamp(file, stamp) && FlushFileBuffers(file) != FALSE;
  const bool closed = CloseHandle(file) != FALSE;
  return done && closed;
}

}  // namespace

void EngineCopyPath(char* path) {
  char windowsFolder[MAX_PATH] = "";
  const UINT length = GetWindowsDirectoryA(windowsFolder, sizeof windowsFolder);
  if (length >= sizeof windowsFolder) {
    windowsFolder[0] = '\0';
  }
  FormEngineCopyPath(windowsFolder, path);
}

bool RefreshEngine() {
  char copyPath[MAX_PATH];
  EngineCopyPath(copyPath);

  char sourcePath[MAX_PATH];
  detail::CopyString(sourcePath, sizeof sourcePath, OwnFolder);
  const std::size_t folderLength = std::strlen(sourcePath);
  detail::CopyString(sourcePath + folderLength, sizeof sourcePath - folderLength, kCompressedEngine);

  DWORD sourceStamp = 0;
  if (!ReadStampOf(sourcePath, &sourceStamp)) {
    return false;
  }

  // Something at the copy's name that is neither a file nor a folder (a pipe,
  // say) cannot be an engine: it is never opened, and the new copy takes its
  // place as it would take a missing copy's.
  const DWORD copyAttributes = GetFileAttributesA(copyPath);
  if (copyAttributes != INVALID_FILE_ATTRIBUTES && (copyAttributes & FILE_ATTRIBUTE_DEVICE) == 0) {
    DWORD copyStamp = 0;
    if (!ReadStampOf(copyPath, &copyStamp)) {
      return false;
    }
    if (DosStampKey(copyStamp) >= DosStampKey(sourceStamp)) {
      return true;
    }
  }

  // The new copy is made complete and stamped under a name of its own beside
  // the copy, and only then takes the copy's name in one step. Until then the
  // old copy, if any, stays as it was: a failure anywhere leaves a working
  // older engine in place, and a program started meanwhile (another install
  // among them) finds either the old copy or the new one, never a part.
  char copyFolder[MAX_PATH];
  detail::CopyString(copyFolder, sizeof copyFolder, copyPath);
  char* afterFolder = copyFolder;
  for (char* p = copyFolder; *p != '\0'; ++p) {
    if (plat::IsPathSeparator(*p)) {
      afterFolder = p + 1;
    }
  }
  *afterFolder = '\0';
  if (GetTempFileNameA(copyFolder, kTempPrefix, 0, pendingCopy) == 0) {
    pendingCopy[0] = '\0';
    ShowInstallError("WriteErr", copyPath);
    return false;
  }
  RemoveStaleTemporaries(copyFolder, pendingCopy);
  if (!ExpandInto(sourcePath, pendingCopy, copyPath)) {
    return false;
  }
  if (!StampAndFlush(pendingCopy, sourceStamp) ||
      !MoveFileExA(pendingCopy, copyPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ShowInstallError("WriteErr", copyPath);
    return false;
  }
  detail::ForgetPendingCopy();
  return true;
}

}  // namespace kelvast::bootstrap

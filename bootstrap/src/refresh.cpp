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

namespace {

constexpr const char kEngineName[] = "Quorvant.exe";
constexpr const char kCompressedEngine[] = "INSTALL.EX2";

DataEngine* MakeExpandEngine() { return new ZlibExpandEngine; }

bootstrap_testing::EngineMaker engineMaker = &MakeExpandEngine;

// The path of the engine copy that this run has begun writing and not yet
// stamped; empty otherwise. DeleteEngineCopy removes exactly this file.
char pendingCopy[MAX_PATH] = "";

// The engine copy as the output of the expansion: once its file has been
// created (or emptied), the copy is no longer the one that was there before.
class EngineCopyOutput final : public FileEngineOutput {
 public:
  explicit EngineCopyOutput(const char* name) : FileEngineOutput(name), name_(name) {}
  void Open() override {
    FileEngineOutput::Open();
    bootstrap_detail::CopyString(pendingCopy, sizeof pendingCopy, name_);
  }

 private:
  const char* name_;
};

// The last-write time of an open file as a DOS stamp in local time.
bool ReadDosStamp(HANDLE file, DWORD* stamp) {
  FILETIME written{};
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  if (!GetFileTime(file, nullptr, nullptr, &written) ||
      !FileTimeToLocalFileTime(&written, &local) ||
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
  if (!DosDateTimeToFileTime(static_cast<WORD>(stamp >> 16), static_cast<WORD>(stamp & 0xFFFF),
                             &local) ||
      !LocalFileTimeToFileTime(&local, &written)) {
    return false;
  }
  return SetFileTime(file, nullptr, nullptr, &written) != FALSE;
}

HANDLE OpenForReading(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

HANDLE OpenForWriting(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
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

namespace bootstrap_detail {

void CopyString(char* buffer, std::size_t size, const char* text) {
  std::size_t n = 0;
  for (; text[n] != '\0' && n + 1 < size; ++n) {
    buffer[n] = text[n];
  }
  buffer[n] = '\0';
}

const char* PendingCopy() { return pendingCopy; }
void ForgetPendingCopy() { pendingCopy[0] = '\0'; }

}  // namespace bootstrap_detail

namespace bootstrap_testing {
void SetEngineMaker(EngineMaker maker) {
  engineMaker = maker != nullptr ? maker : &MakeExpandEngine;
}
const char* PendingEngineCopy() { return pendingCopy; }
}  // namespace bootstrap_testing

std::uint32_t DosStampKey(std::uint32_t stamp) {
  const std::uint32_t s2 = stamp & 0x1F;
  const std::uint32_t m = (stamp >> 5) & 0x3F;
  const std::uint32_t h = (stamp >> 11) & 0x1F;
  const std::uint32_t day = (stamp >> 16) & 0x1F;
  const std::uint32_t month = (stamp >> 21) & 0x0F;
  const std::uint32_t year = (stamp >> 25) & 0x7F;
  return ((((year * 12 + month) * 32 + day) * 24 + h) * 60 + m) * 60 + s2;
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
  append(kEngineName);
}

bool ExpandFile(const char* source, const char* destination) {
  try {
    FileEngineInput input(source);
    EngineCopyOutput output(destination);
    std::unique_ptr<DataEngine> engine(engineMaker());
    engine->PreRun();
    engine->Run(input, output);
    engine->PostRun();
  } catch (const FileEngineInput::Xerr&) {
    ShowInstallError("ReadErr", source);
    return false;
  } catch (const FileEngineOutput::Xerr&) {
    ShowInstallError("WriteErr", destination);
    return false;
  } catch (const ZlibExpandEngine::XZlib&) {
    ShowInstallError("BadData", source);
    return false;
  } catch (const std::bad_alloc&) {
    ShowInstallError("MemErr", nullptr);
    return false;
  }
  return true;
}

bool RefreshEngine() {
  char windowsFolder[MAX_PATH] = "";
  const UINT length = GetWindowsDirectoryA(windowsFolder, sizeof windowsFolder);
  if (length >= sizeof windowsFolder) {
    windowsFolder[0] = '\0';
  }
  char copyPath[MAX_PATH];
  FormEngineCopyPath(windowsFolder, copyPath);

  char sourcePath[MAX_PATH];
  bootstrap_detail::CopyString(sourcePath, sizeof sourcePath, OwnFolder);
  const std::size_t folderLength = std::strlen(sourcePath);
  bootstrap_detail::CopyString(sourcePath + folderLength, sizeof sourcePath - folderLength,
                               kCompressedEngine);

  DWORD sourceStamp = 0;
  if (!ReadStampOf(sourcePath, &sourceStamp)) {
    return false;
  }

  if (GetFileAttributesA(copyPath) != INVALID_FILE_ATTRIBUTES) {
    DWORD copyStamp = 0;
    if (!ReadStampOf(copyPath, &copyStamp)) {
      return false;
    }
    if (DosStampKey(copyStamp) >= DosStampKey(sourceStamp)) {
      return true;
    }
  }

  if (!ExpandFile(sourcePath, copyPath)) {
    return false;
  }

  HANDLE copy = OpenForWriting(copyPath);
  if (copy == INVALID_HANDLE_VALUE) {
    ShowInstallError("WriteErr", copyPath);
    return false;
  }
  const bool stamped = WriteDosStamp(copy, sourceStamp);
  CloseHandle(copy);
  if (!stamped) {
    ShowInstallError("WriteErr", copyPath);
    return false;
  }
  bootstrap_detail::ForgetPendingCopy();
  return true;
}

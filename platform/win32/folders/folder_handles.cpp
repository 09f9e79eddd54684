// Folder handles on the system's own handles. A folder is held by a handle
// opened with backup semantics; a locked one for adding entries and with a
// share mode of reading alone, so that while it is held no one else can open
// it for deleting or renaming, nor lock it (sharing violation, 32): another
// run's lock fails, and the folder can neither be removed nor moved away from
// its name. The lock takes no DELETE access itself: an open that does not
// share deletion (a folder search under Wine, by others too) would be refused.
// Entries inside are reached as the folder's path joined with their name,
// never through a reparse point; the folder is removed through a handle of
// its own (delete on close), opened once the lock has gone and checked to be
// the very folder this run held.
#include <cstddef>
#include <cstring>
#include <string>  // the record of test builds only

#include "win32/core/host_calls.h"
#include "win32/core/windows_api.h"

namespace plat {
namespace {

// RtlGenRandom of ADVAPI32, a DLL the programs link anyway.
extern "C" __declspec(dllimport) BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

// Paths are kept in fixed buffers, as the programs keep theirs.
using Path = char[MAX_PATH];

struct FolderObject : win::NativeObject {
  FolderObject(::HANDLE native, const char* where) : NativeObject(native) { std::strcpy(path, where); }
  Path path;
};

FolderObject* Folder(HANDLE handle) {
  auto* folder = dynamic_cast<FolderObject*>(handle);
  if (folder == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return folder;
}

bool IsPlainName(LPCSTR name) {
  if (name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    return false;
  }
  return std::strpbrk(name, "\\/:") == nullptr;
}

// `folder`, "\" unless it ends in a separator, and `name` into `out`; false
// (206) when that is longer than a path may be.
bool Join(Path& out, const char* folder, LPCSTR name) {
  const std::size_t length = std::strlen(folder);
  const bool separated = length != 0 && IsPathSeparator(folder[length - 1]);
  const std::size_t nameLength = std::strlen(name);
  if (length + (separated ? 0 : 1) + nameLength >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(out, folder, length);
  std::size_t at = length;
  if (!separated) out[at++] = '\\';
  std::memcpy(out + at, name, nameLength + 1);
  return true;
}

// The folder handle's path joined with `name`, or nothing (123) for a name
// that is not one plain entry name.
bool EntryPath(HANDLE parent, LPCSTR name, FolderObject*& folder, Path& path) {
  folder = Folder(parent);
  if (folder == nullptr) return false;
  if (!IsPlainName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return Join(path, folder->path, name);
}

constexpr ::DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the folder at `path`; `link` says whether a reparse point there is
// followed (else it gives 1921). 267 for anything that is no folder.
HANDLE OpenFolderAt(const char* path, bool follow, bool lock) {
  const ::DWORD access =
      FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE | (lock ? FILE_ADD_FILE : 0);
  const ::DWORD share = lock ? FILE_SHARE_READ : kShareAll;
  const ::DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const ::HANDLE native = detail::host::CreateFileA(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (native == win::InvalidNativeHandle()) return INVALID_HANDLE_VALUE;
  ::BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(native, &info) == 0) {
    const DWORD code = GetLastError();
    ::CloseHandle(native);
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  DWORD refusal = ERROR_SUCCESS;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !follow) {
    refusal = ERROR_CANT_RESOLVE_FILENAME;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    refusal = ERROR_DIRECTORY;
  }
  if (refusal != ERROR_SUCCESS) {
    ::CloseHandle(native);
    SetLastError(refusal);
    return INVALID_HANDLE_VALUE;
  }
  return new FolderObject(native, path);
}

// A security descriptor that gives the current user, and the system, all
// rights on a new folder and no one else any: a private folder.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    ::HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return;
    unsigned char buffer[256];
    ::DWORD size = 0;
    char* sid = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0 &&
        ::ConvertSidToStringSidA(reinterpret_cast<::TOKEN_USER*>(buffer)->User.Sid, &sid) != 0) {
      char sddl[320];
      ::wsprintfA(sddl, "D:P(A;OICI;FA;;;%s)(A;OICI;FA;;;SY)", sid);
      ::LocalFree(sid);
      ::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor_, nullptr);
    }
    ::CloseHandle(token);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = 0;
  }
  ~PrivateSecurity() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  // Null when the descriptor could not be made: the folder then gets what
  // its parent hands down.
  ::LPSECURITY_ATTRIBUTES get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  ::PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  ::SECURITY_ATTRIBUTES attributes_{};
};

// The folder this call made at `path` and then could not open: removed
// again, so that no folder stays that no run holds. One that another run has
// taken (32) is that run's; one already gone is nobody's. The last error
// stays the open's.
void DiscardMade(const char* path) {
  const DWORD code = GetLastError();
  if (code != ERROR_SHARING_VIOLATION) ::RemoveDirectoryA(path);  // an empty folder, or a link, never beyond it
  SetLastError(code);
}

}  // namespace

namespace win {
const char* FolderPath(HANDLE handle) {
  auto* folder = dynamic_cast<FolderObject*>(handle);
  return folder != nullptr ? folder->path : nullptr;
}
}  // namespace win

HANDLE OpenFolderHandle(LPCSTR path) {
  if (detail::FaultArmed("OpenFolderHandle")) return INVALID_HANDLE_VALUE;
  if (path == nullptr || path[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (std::strlen(path) >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  return OpenFolderAt(path, true, false);
}

HANDLE OpenFolderInFolder(HANDLE parent, LPCSTR name, DWORD flags) {
  if (detail::FaultArmed("OpenFolderInFolder")) return INVALID_HANDLE_VALUE;
  FolderObject* folder = nullptr;
  Path path;
  if (!EntryPath(parent, name, folder, path)) return INVALID_HANDLE_VALUE;
  if ((flags & FOLDER_CREATE) != 0) {
    PrivateSecurity security;
    const BOOL made = detail::RecordOutcome("CreateDirectoryA", path, ::CreateDirectoryA(path, security.get()));
    if (made == 0) return INVALID_HANDLE_VALUE;  // 183 when the name is taken
  }
  const HANDLE opened = OpenFolderAt(path, false, (flags & FOLDER_LOCK) != 0);
  if (opened == INVALID_HANDLE_VALUE && (flags & FOLDER_CREATE) != 0) DiscardMade(path);
  return opened;
}

HANDLE CreateUniqueFolderInFolder(HANDLE parent, LPCSTR prefix, LPSTR name, DWORD size) {
  if (detail::FaultArmed("CreateUniqueFolderInFolder")) return INVALID_HANDLE_VALUE;
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  FolderObject* folder = Folder(parent);
  if (folder == nullptr) return INVALID_HANDLE_VALUE;
  PrivateSecurity security;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned char random[kUniqueFolderSuffixLength];
    if (SystemFunction036(random, sizeof random) == 0) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return INVALID_HANDLE_VALUE;
    }
    Path entry;
    const std::size_t prefixLength = prefix != nullptr ? std::strlen(prefix) : 0;
    if (prefixLength + kUniqueFolderSuffixLength + 1 > size || prefixLength + kUniqueFolderSuffixLength >= MAX_PATH) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return INVALID_HANDLE_VALUE;
    }
    if (prefixLength != 0) std::memcpy(entry, prefix, prefixLength);
    for (std::size_t i = 0; i < kUniqueFolderSuffixLength; ++i) {
      entry[prefixLength + i] = kLetters[random[i] % (sizeof kLetters - 1)];
    }
    entry[prefixLength + kUniqueFolderSuffixLength] = '\0';
    Path path;
    if (!Join(path, folder->path, entry)) return INVALID_HANDLE_VALUE;
    if (detail::RecordOutcome("CreateDirectoryA", path, ::CreateDirectoryA(path, security.get())) == 0) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return INVALID_HANDLE_VALUE;
    }
    const HANDLE made = OpenFolderAt(path, false, true);
    if (made == INVALID_HANDLE_VALUE) {
      // Another run took the fresh name first: it holds the folder (32) or
      // has removed it as a killed run's (2, 3). The name is taken; another
      // is tried.
      const DWORD code = GetLastError();
      if (code == ERROR_SHARING_VIOLATION || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) continue;
      DiscardMade(path);
      return INVALID_HANDLE_VALUE;
    }
    std::memcpy(name, entry, std::strlen(entry) + 1);
    return made;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

namespace {

// The owner is the current user, and who else may add, rename or remove
// entries: any allowing entry of the folder's access list for someone other
// than the user, the system or the administrators. Windows has no sticky bit;
// its counterpart is a folder where others may add entries but not remove
// those of others (no FILE_DELETE_CHILD for them).
// `trustedOwner` tells whether the owner is one IsTrustedOwner accepts.
DWORD AccessOf(const FolderObject* folder, bool& trustedOwner) {
  trustedOwner = false;
  if (folder == nullptr) return INVALID_FILE_ATTRIBUTES;
  ::PSID owner = nullptr;
  ::PACL dacl = nullptr;
  ::PSECURITY_DESCRIPTOR descriptor = nullptr;
  const ::DWORD status =
      ::GetSecurityInfo(folder->handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD access = 0;
  ::HANDLE token = nullptr;
  unsigned char user[256];
  ::DWORD size = 0;
  const bool known = ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) != 0 &&
                     ::GetTokenInformation(token, TokenUser, user, sizeof user, &size) != 0;
  if (token != nullptr) ::CloseHandle(token);
  if (!known) {
    const DWORD code = GetLastError();
    ::LocalFree(descriptor);
    SetLastError(code);
    return INVALID_FILE_ATTRIBUTES;
  }
  ::PSID self = reinterpret_cast<::TOKEN_USER*>(user)->User.Sid;
  if (owner != nullptr && ::EqualSid(owner, self) != 0) access |= FOLDER_OWNED_BY_USER;
  trustedOwner = owner != nullptr && win::IsTrustedOwner(owner, self);
  constexpr ::DWORD kChange =
      FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  constexpr ::DWORD kRemoveOthers = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
  bool othersRemove = false;
  if (dacl == nullptr) {
    access |= FOLDER_WRITABLE_BY_OTHERS;  // no list at all: everyone may do everything
    othersRemove = true;
  } else {
    for (::DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (::GetAce(dacl, i, &entry) == 0) continue;
      auto* header = static_cast<::ACE_HEADER*>(entry);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
      auto* allowed = static_cast<::ACCESS_ALLOWED_ACE*>(entry);
      ::PSID who = &allowed->SidStart;
      if (::EqualSid(who, self) != 0 || ::IsWellKnownSid(who, WinLocalSystemSid) != 0 ||
          ::IsWellKnownSid(who, WinBuiltinAdministratorsSid) != 0 || ::IsWellKnownSid(who, WinCreatorOwnerSid) != 0) {
        continue;
      }
      if ((allowed->Mask & kChange) != 0) access |= FOLDER_WRITABLE_BY_OTHERS;
      if ((allowed->Mask & kRemoveOthers) != 0) othersRemove = true;
    }
  }
  if ((access & FOLDER_WRITABLE_BY_OTHERS) != 0 && !othersRemove) access |= FOLDER_STICKY;
  ::LocalFree(descriptor);
  return access;
}

}  // namespace

bool win::IsTrustedOwner(::PSID owner, ::PSID self) {
  // NT SERVICE\TrustedInstaller, the owner of the system's own folders.
  struct {
    ::BYTE revision = SID_REVISION;
    ::BYTE count = 6;
    ::SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    ::DWORD parts[6] = {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464};
  } installer;
  return ::IsValidSid(owner) != 0 &&
         (::EqualSid(owner, self) != 0 || ::IsWellKnownSid(owner, WinLocalSystemSid) != 0 ||
          ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != 0 || ::EqualSid(owner, &installer) != 0);
}

DWORD GetFolderHandleAccess(HANDLE handle) {
  if (detail::FaultArmed("GetFolderHandleAccess")) return INVALID_FILE_ATTRIBUTES;
  const FolderObject* folder = Folder(handle);
  if (folder == nullptr) return INVALID_FILE_ATTRIBUTES;
  bool trustedOwner = false;
  return AccessOf(folder, trustedOwner);
}

namespace {

// A search of a held folder's entries. FindFirstFileA opens the folder
// without sharing its deletion, which the lock's handle, open for deleting,
// refuses (32): the search reads the entries through a handle of its own that
// shares everything, opened by the held folder's path, which names that
// folder for as long as it is held.
struct EntrySearch : win::Search {
  explicit EntrySearch(::HANDLE native) : handle(native) {}
  EntrySearch(const EntrySearch&) = delete;
  EntrySearch& operator=(const EntrySearch&) = delete;
  ~EntrySearch() override {
    if (handle != win::InvalidNativeHandle()) ::CloseHandle(handle);
  }
  bool Close() override {
    const ::HANDLE native = handle;
    handle = win::InvalidNativeHandle();
    return ::CloseHandle(native) != 0;
  }
  bool Next(::WIN32_FIND_DATAA& found) override {
    if (at == nullptr) {
      if (::GetFileInformationByHandleEx(handle, started ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo,
                                         buffer, sizeof buffer) == 0) {
        return false;  // 18 after the last entry
      }
      started = true;
      at = buffer;
    }
    ::FILE_ID_BOTH_DIR_INFO entry;
    std::memcpy(&entry, at, offsetof(::FILE_ID_BOTH_DIR_INFO, FileName));
    const auto* name = reinterpret_cast<const ::WCHAR*>(at + offsetof(::FILE_ID_BOTH_DIR_INFO, FileName));
    at = entry.NextEntryOffset != 0 ? at + entry.NextEntryOffset : nullptr;
    found = ::WIN32_FIND_DATAA{};
    found.dwFileAttributes = entry.FileAttributes;
    found.ftCreationTime = {entry.CreationTime.LowPart, static_cast<::DWORD>(entry.CreationTime.HighPart)};
    found.ftLastAccessTime = {entry.LastAccessTime.LowPart, static_cast<::DWORD>(entry.LastAccessTime.HighPart)};
    found.ftLastWriteTime = {entry.LastWriteTime.LowPart, static_cast<::DWORD>(entry.LastWriteTime.HighPart)};
    found.nFileSizeHigh = static_cast<::DWORD>(entry.EndOfFile.HighPart);
    found.nFileSizeLow = entry.EndOfFile.LowPart;
    const int length = static_cast<int>(entry.FileNameLength / sizeof(::WCHAR));
    const int written = ::WideCharToMultiByte(CP_ACP, 0, name, length, found.cFileName,
                                              static_cast<int>(sizeof found.cFileName) - 1, nullptr, nullptr);
    if (length != 0 && written == 0) return false;
    found.cFileName[written] = '\0';
    const int shortLength = entry.ShortNameLength / static_cast<int>(sizeof(::WCHAR));
    const int shortWritten =
        ::WideCharToMultiByte(CP_ACP, 0, entry.ShortName, shortLength, found.cAlternateFileName,
                              static_cast<int>(sizeof found.cAlternateFileName) - 1, nullptr, nullptr);
    found.cAlternateFileName[shortWritten] = '\0';
    return true;
  }
  ::HANDLE handle;
  bool started = false;
  const unsigned char* at = nullptr;  // the next entry in `buffer`, or none
  alignas(8) unsigned char buffer[16384];
};

}  // namespace

HANDLE FindFirstFileInFolder(HANDLE handle, WIN32_FIND_DATAA* data) {
  if (detail::FaultArmed("FindFirstFileInFolder")) return INVALID_HANDLE_VALUE;
  FolderObject* folder = Folder(handle);
  if (folder == nullptr) return INVALID_HANDLE_VALUE;
  const ::HANDLE native =
      ::CreateFileA(folder->path, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (native == win::InvalidNativeHandle()) return INVALID_HANDLE_VALUE;
  auto* search = new EntrySearch(native);
  ::WIN32_FIND_DATAA found;
  if (!search->Next(found)) {
    const DWORD code = GetLastError();
    delete search;
    SetLastError(code == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : code);
    return INVALID_HANDLE_VALUE;
  }
  std::memcpy(data, &found, sizeof found);
  return search;
}

// The folder and every folder above it on its path: each belongs to the
// user, the system, the administrators or the installer service (anyone else
// could rewrite its access list at any time), and none lets anyone else add,
// rename or remove entries, unless others may only add their own (the
// counterpart of the sticky bit).
// The folder's path is the one it was opened by; while it is held, the work
// folder cannot be renamed or moved away from it.
BOOL IsFolderPathPrivate(HANDLE handle) {
  if (detail::FaultArmed("IsFolderPathPrivate")) return FALSE;
  FolderObject* folder = Folder(handle);
  if (folder == nullptr) return FALSE;
  Path path;
  std::strcpy(path, folder->path);
  std::size_t length = std::strlen(path);
  for (bool first = true;; first = false) {
    const HANDLE step = first ? handle : OpenFolderAt(path, true, false);
    if (step == INVALID_HANDLE_VALUE) return FALSE;
    bool trustedOwner = false;
    const DWORD access = AccessOf(Folder(step), trustedOwner);
    if (!first) CloseHandle(step);
    if (access == INVALID_FILE_ATTRIBUTES) return FALSE;
    if (!trustedOwner || ((access & FOLDER_WRITABLE_BY_OTHERS) != 0 && (access & FOLDER_STICKY) == 0)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // The folder above: separators at the end and the last name go, and the
    // separator before it, except the one of a drive's root ("C:\").
    while (length > 0 && IsPathSeparator(path[length - 1])) --length;
    while (length > 0 && !IsPathSeparator(path[length - 1])) --length;
    if (length == 0) return TRUE;  // the root was the last
    if (!(length == 3 && path[1] == ':') && length > 1) --length;
    path[length] = '\0';
  }
}

// The entry's own attributes: GetFileAttributesA does not follow a reparse
// point, and a link is told as one whatever it leads to.
DWORD GetFileAttributesInFolder(HANDLE handle, LPCSTR name) {
  if (detail::FaultArmed("GetFileAttributesInFolder")) return INVALID_FILE_ATTRIBUTES;
  FolderObject* folder = nullptr;
  Path path;
  if (!EntryPath(handle, name, folder, path)) return INVALID_FILE_ATTRIBUTES;
  const ::DWORD attributes = ::GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL;
  }
  return attributes;
}

// DeleteFileA does not follow a reparse point: it removes the link itself.
BOOL DeleteFileInFolder(HANDLE handle, LPCSTR name) {
  if (detail::FaultArmed("DeleteFileInFolder")) return FALSE;
  FolderObject* folder = nullptr;
  Path path;
  if (!EntryPath(handle, name, folder, path)) return FALSE;
  const ::DWORD attributes = ::GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return detail::RecordOutcome("DeleteFileA", path, FALSE);
  }
  const BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && attributes != INVALID_FILE_ATTRIBUTES
                      ? ::RemoveDirectoryA(path)  // a link to a folder
                      : ::DeleteFileA(path);
  return detail::RecordOutcome("DeleteFileA", path, ok);
}

BOOL RemoveFolderInFolder(HANDLE parent, LPCSTR name, HANDLE handle) {
  if (detail::FaultArmed("RemoveFolderInFolder")) return FALSE;
  FolderObject* base = nullptr;
  Path path;
  if (!EntryPath(parent, name, base, path)) return FALSE;
  FolderObject* folder = Folder(handle);
  if (folder == nullptr) return FALSE;
  if (std::strcmp(folder->path, path) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return detail::RecordOutcome("RemoveDirectoryA", path, FALSE);
  }
  // The lock lets no one open the folder for deleting, this run neither: it
  // goes, and the handle that removes the folder (when it is closed) takes its
  // place, shared as the lock is. A folder put under the name meanwhile is
  // not this run's and stays.
  ::BY_HANDLE_FILE_INFORMATION held{};
  if (::GetFileInformationByHandle(folder->handle, &held) == 0)
    return detail::RecordOutcome("RemoveDirectoryA", path, FALSE);
  constexpr ::DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  ::CloseHandle(folder->handle);
  folder->handle = ::CreateFileA(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFlags, nullptr);
  if (folder->handle == win::InvalidNativeHandle()) {
    // Held by someone still (a program of the run that inherited the lock):
    // the lock is taken again as well as it can be.
    const DWORD code = GetLastError();
    folder->handle = ::CreateFileA(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE | FILE_ADD_FILE,
                                   FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFlags, nullptr);
    SetLastError(code);
    return detail::RecordOutcome("RemoveDirectoryA", path, FALSE);
  }
  ::BY_HANDLE_FILE_INFORMATION now{};
  if (::GetFileInformationByHandle(folder->handle, &now) == 0 ||
      now.dwVolumeSerialNumber != held.dwVolumeSerialNumber || now.nFileIndexHigh != held.nFileIndexHigh ||
      now.nFileIndexLow != held.nFileIndexLow) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return detail::RecordOutcome("RemoveDirectoryA", path, FALSE);
  }
  ::FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const BOOL ok = ::SetFileInformationByHandle(folder->handle, FileDispositionInfo, &disposition, sizeof disposition);
  return detail::RecordOutcome("RemoveDirectoryA", path, ok);
}

// A real folder (no reparse point) of the current user that no one else may
// change.
BOOL CreateProcessInFolder(HANDLE handle, LPCSTR name, LPCSTR commandLine, DWORD argumentsAt,
                           PROCESS_INFORMATION* processInformation) {
  KELVAST_RECORD(std::string("CreateProcessA|") + (commandLine != nullptr ? commandLine : ""));
  if (detail::FaultArmed("CreateProcessA")) return FALSE;
  FolderObject* folder = nullptr;
  Path entry;
  if (!EntryPath(handle, name, folder, entry)) return FALSE;
  const std::size_t lineLength = commandLine != nullptr ? std::strlen(commandLine) : 0;
  if (commandLine == nullptr || processInformation == nullptr || argumentsAt > lineLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The program's part in quotes, so that its blanks do not split it into
  // arguments; the arguments as the line gives them. The system takes a
  // command line of at most 32,767 characters.
  char writable[32768];
  if (lineLength + 2 >= sizeof writable) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::size_t at = 0;
  writable[at++] = '"';
  for (std::size_t i = 0; i < argumentsAt; ++i) {
    if (commandLine[i] != '"') writable[at++] = commandLine[i];
  }
  writable[at++] = '"';
  std::memcpy(writable + at, commandLine + argumentsAt, lineLength - argumentsAt + 1);
  // The entry's path, and room for ".exe" after it.
  char path[MAX_PATH + 4];
  std::strcpy(path, entry);
  // The held folder can be neither renamed nor removed, and only its owner
  // may change its entries: its own file, by its full path, no search. The
  // system matches letter case loosely itself.
  const auto isProgram = [](const char* candidate) {
    const ::DWORD attributes = ::GetFileAttributesA(candidate);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  };
  if (!isProgram(path)) {
    const std::size_t pathLength = std::strlen(path);
    std::memcpy(path + pathLength, ".exe", 5);
    if (std::strchr(name, '.') != nullptr || !isProgram(path)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
  }
  // The program inherits the folder's handle, and with it the lock.
  if (::SetHandleInformation(folder->handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) == 0) return FALSE;
  ::STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  ::PROCESS_INFORMATION started{};
  const ::BOOL ok = ::CreateProcessA(path, writable, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started);
  const DWORD code = GetLastError();
  ::SetHandleInformation(folder->handle, HANDLE_FLAG_INHERIT, 0);
  if (ok == 0) {
    SetLastError(code);
    return FALSE;
  }
  win::GiveStarted(started, processInformation);
  return TRUE;
}

BOOL IsPrivateFolder(LPCSTR path) {
  if (detail::FaultArmed("IsPrivateFolder")) return FALSE;
  if (path == nullptr || path[0] == '\0' || std::strlen(path) >= MAX_PATH) {
    SetLastError(path == nullptr || path[0] == '\0' ? ERROR_PATH_NOT_FOUND : ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  const HANDLE folder = OpenFolderAt(path, false, false);
  if (folder == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_CANT_RESOLVE_FILENAME || GetLastError() == ERROR_DIRECTORY) {
      SetLastError(ERROR_ACCESS_DENIED);
    }
    return FALSE;
  }
  const DWORD access = GetFolderHandleAccess(folder);
  CloseHandle(folder);
  if (access != FOLDER_OWNED_BY_USER) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

}  // namespace plat

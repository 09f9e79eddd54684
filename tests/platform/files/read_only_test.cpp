// The read-only attribute: a file without any write permission bit cannot be
// written, emptied, deleted or replaced through the layer by anybody. These
// tests run as whatever user the machine gives them; as the superuser, the
// host's own permission checks would let every one of these calls through.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "core_fixture.h"

namespace platform_test {
namespace {

using namespace plat;

constexpr const char* kContent = "the bytes that must stay";

// Each attempt returns 0 when the service succeeded, else its last error. A
// handle it got is closed again.
struct Attempt {
  const char* service;
  std::function<DWORD(const char* path)> run;
};

DWORD OpenL(const char* path, int mode) {
  SetLastError(0);
  const HFILE file = _lopen(path, mode);
  if (file == HFILE_ERROR) return GetLastError();
  _lclose(file);
  return 0;
}

DWORD CreateL(const char* path) {
  SetLastError(0);
  const HFILE file = _lcreat(path, 0);
  if (file == HFILE_ERROR) return GetLastError();
  _lclose(file);
  return 0;
}

DWORD Create(const char* path, DWORD access, DWORD disposition) {
  SetLastError(0);
  HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(file);
  return 0;
}

DWORD Stream(const char* path, const char* mode) {
  SetLastError(0);
  crt::FILE* stream = crt::fopen(path, mode);
  if (stream == nullptr) return GetLastError();
  crt::fclose(stream);
  return 0;
}

DWORD Result(BOOL ok) { return ok ? 0 : GetLastError(); }

// Runs `step` on the entry of drive C: that `path` ("C:\\name") names,
// through a handle of the folder. These services take a name exactly as the
// folder holds it, so the entry's own name is looked up first.
DWORD InFolder(const char* path, const std::function<BOOL(HANDLE, const char*)>& step) {
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::string name = std::string(path).substr(3);
  for (const auto& entry : fs::directory_iterator(std::getenv("KELVAST_ROOT"))) {
    if (lower(entry.path().filename().string()) == lower(name)) name = entry.path().filename().string();
  }
  const HANDLE folder = OpenFolderHandle("C:\\");
  if (folder == INVALID_HANDLE_VALUE) return GetLastError();
  SetLastError(0);
  const DWORD error = Result(step(folder, name.c_str()));
  CloseHandle(folder);
  return error;
}

// Services that change the file at `path` or its name.
const Attempt kWriting[] = {
    {"_lopen OF_WRITE", [](const char* p) { return OpenL(p, OF_WRITE); }},
    {"_lopen OF_READWRITE", [](const char* p) { return OpenL(p, OF_READWRITE); }},
    {"_lcreat", [](const char* p) { return CreateL(p); }},
    {"CreateFileA write, existing", [](const char* p) { return Create(p, GENERIC_WRITE, OPEN_EXISTING); }},
    {"CreateFileA read+write, existing",
     [](const char* p) { return Create(p, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING); }},
    {"CreateFileA write, always", [](const char* p) { return Create(p, GENERIC_WRITE, CREATE_ALWAYS); }},
    {"CreateFileA write, open always", [](const char* p) { return Create(p, GENERIC_WRITE, OPEN_ALWAYS); }},
    {"fopen wb", [](const char* p) { return Stream(p, "wb"); }},
    {"fopen ab", [](const char* p) { return Stream(p, "ab"); }},
    {"fopen r+b", [](const char* p) { return Stream(p, "r+b"); }},
    {"DeleteFileA",
     [](const char* p) {
       SetLastError(0);
       return Result(DeleteFileA(p));
     }},
    {"DeleteFileInFolder", [](const char* p) { return InFolder(p, DeleteFileInFolder); }},
    {"fopenat wb",
     [](const char* p) {
       return InFolder(p, [](HANDLE folder, const char* name) {
         crt::FILE* stream = crt::fopenat(folder, name, "wb");
         if (stream == nullptr) return FALSE;
         crt::fclose(stream);
         return TRUE;
       });
     }},
    {"MoveFileExA onto it",
     [](const char* p) {
       WriteFile(fs::path(std::getenv("KELVAST_ROOT")) / "incoming.bin", "replacement");
       SetLastError(0);
       return Result(MoveFileExA("C:\\incoming.bin", p, MOVEFILE_REPLACE_EXISTING));
     }},
};

// Services that only read: a read-only file serves them as any other.
const Attempt kReading[] = {
    {"_lopen OF_READ", [](const char* p) { return OpenL(p, OF_READ); }},
    {"CreateFileA read", [](const char* p) { return Create(p, GENERIC_READ, OPEN_EXISTING); }},
    {"fopen rb", [](const char* p) { return Stream(p, "rb"); }},
};

struct ModeCase {
  fs::perms mode;
  bool readOnly;
};

const ModeCase kModes[] = {
    {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true},
    {fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec, true},
    {fs::perms::none, true},
    // Any write bit makes the file writable for the layer.
    {fs::perms::owner_read | fs::perms::owner_write, false},
    {fs::perms::owner_read | fs::perms::group_write, false},
    {fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write | fs::perms::others_read, false},
    {fs::perms::owner_read | fs::perms::others_write, false},
};

std::string Describe(fs::perms mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

TEST_F(CoreTest, ReadOnlyFilesRefuseEveryWritingServiceForEveryUser) {
  const fs::path file = Root() / "Locked.bin";
  for (const auto& m : kModes) {
    for (const auto& attempt : kWriting) {
      SCOPED_TRACE(std::string(attempt.service) + " on mode " + Describe(m.mode));
      fs::remove(root_ / "incoming.bin");
      if (fs::exists(file)) fs::permissions(file, fs::perms::owner_all);
      WriteFile(file, kContent);
      fs::permissions(file, m.mode);
      EXPECT_EQ((GetFileAttributesA("C:\\locked.bin") & FILE_ATTRIBUTE_READONLY) != 0, m.readOnly);

      const DWORD error = attempt.run("C:\\locked.bin");
      if (m.readOnly) {
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, m.mode);
        fs::permissions(file, fs::perms::owner_read, fs::perm_options::add);
        EXPECT_EQ(ReadFile(file), kContent);
      } else {
        EXPECT_EQ(error, 0u);
      }
    }
  }
}

TEST_F(CoreTest, ReadOnlyFilesStillServeReaders) {
  const fs::path file = Root() / "Locked.bin";
  WriteFile(file, kContent);
  fs::permissions(file, fs::perms::owner_read);
  for (const auto& attempt : kReading) {
    EXPECT_EQ(attempt.run("C:\\LOCKED.BIN"), 0u) << attempt.service;
  }
  EXPECT_EQ(ReadFile(file), kContent);
}

TEST_F(CoreTest, ReadOnlyRuleFollowsLinksForOpeningButNotForTheName) {
  // Opening through a link meets the read-only file it leads to; deleting or
  // replacing the link touches the link only.
  const fs::path target = Root() / "Target.bin";
  WriteFile(target, kContent);
  fs::permissions(target, fs::perms::owner_read);
  for (const auto& attempt : kWriting) {
    SCOPED_TRACE(attempt.service);
    fs::remove(root_ / "Link.bin");
    fs::create_symlink(target, root_ / "Link.bin");
    const std::string service = attempt.service;
    // The folder handle services never follow a link at the name either.
    const bool onTheName = service == "DeleteFileA" || service == "MoveFileExA onto it" ||
                           service == "DeleteFileInFolder" || service == "fopenat wb";
    EXPECT_EQ(attempt.run("C:\\Link.bin"), onTheName ? 0u : ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(target), kContent);
    if (onTheName) {
      EXPECT_FALSE(fs::is_symlink(root_ / "Link.bin"));
    }
  }
}

TEST_F(CoreTest, NewFilesAreNeverTakenForReadOnly) {
  // A file this call creates is writable through its handle, whatever the
  // umask leaves of its permission bits; only an existing one is refused.
  const HFILE locked = _lcreat("C:\\Fresh.txt", 1);
  ASSERT_NE(locked, HFILE_ERROR);
  EXPECT_EQ(_lwrite(locked, "abc", 3), 3u);
  _lclose(locked);
  EXPECT_EQ(CreateL("C:\\Fresh.txt"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(root_ / "Fresh.txt"), "abc");
  HANDLE made = CreateFileA("C:\\Made.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(made);
  made = CreateFileA("C:\\Made.bin", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(made);
}

// A creation mask of 222 takes every write bit: what the layer makes is still
// a normal file (or folder), which its maker may write, fill and remove.
TEST_F(CoreTest, WhatTheLayerMakesStaysWritableUnderAMaskWithoutWriteBits) {
  struct Maker {
    const char* service;
    std::function<DWORD(const char* path)> make;
  };
  const Maker files[] = {
      {"_lcreat", [](const char* p) { return CreateL(p); }},
      {"CreateFileA", [](const char* p) { return Create(p, GENERIC_WRITE, CREATE_NEW); }},
      {"fopen wb", [](const char* p) { return Stream(p, "wb"); }},
      {"fopenat wb",
       [](const char* p) {
         return InFolder(p, [](HANDLE folder, const char* name) {
           crt::FILE* stream = crt::fopenat(folder, name, "wb");
           if (stream == nullptr) return FALSE;
           crt::fclose(stream);
           return TRUE;
         });
       }},
  };
  const mode_t before = ::umask(0222);
  for (const Maker& maker : files) {
    SCOPED_TRACE(maker.service);
    ASSERT_EQ(maker.make("C:\\Made.bin"), 0u);
    EXPECT_EQ(GetFileAttributesA("C:\\Made.bin") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(OpenL("C:\\Made.bin", OF_WRITE), 0u);
    EXPECT_TRUE(DeleteFileA("C:\\Made.bin")) << GetLastError();
  }
  char temporary[MAX_PATH] = {};
  ASSERT_NE(GetTempFileNameA("C:\\", "Quo", 0, temporary), 0u);
  EXPECT_EQ(GetFileAttributesA(temporary) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(DeleteFileA(temporary)) << GetLastError();

  // Folders, by path and through a folder's handle: each takes a file and goes again.
  ASSERT_TRUE(CreateDirectoryA("C:\\Made", nullptr)) << GetLastError();
  const HANDLE root = OpenFolderHandle("C:\\");
  ASSERT_NE(root, INVALID_HANDLE_VALUE);
  const HANDLE made = OpenFolderInFolder(root, "Handled", FOLDER_CREATE);
  ASSERT_NE(made, INVALID_HANDLE_VALUE) << GetLastError();
  char unique[MAX_PATH] = {};
  const HANDLE privateFolder = CreateUniqueFolderInFolder(root, "Kelvast.", unique, sizeof unique);
  ASSERT_NE(privateFolder, INVALID_HANDLE_VALUE) << GetLastError();
  ::umask(before);
  const std::string folders[] = {"Made", "Handled", unique};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    if (::geteuid() != 0) {  // the superuser's permission checks would pass anyway
      const std::string inside = "C:\\" + folder + "\\inside.txt";
      EXPECT_EQ(Create(inside.c_str(), GENERIC_WRITE, CREATE_NEW), 0u);
      EXPECT_TRUE(DeleteFileA(inside.c_str())) << GetLastError();
    }
    const auto mode = fs::status(root_ / folder).permissions();
    EXPECT_EQ(mode & fs::perms::owner_all, fs::perms::owner_all) << Describe(mode);
    EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << Describe(mode);
  }
  CloseHandle(made);
  CloseHandle(privateFolder);
  CloseHandle(root);
  for (const std::string& folder : folders) {
    EXPECT_TRUE(RemoveDirectoryA(("C:\\" + folder).c_str())) << folder << ": " << GetLastError();
  }
}

}  // namespace
}  // namespace platform_test

// Entries that are neither files nor folders: a pipe at a file's name is no
// file on the platform. Every service that opens a file refuses it at once,
// as it refuses a folder, and none of them waits for the pipe's other end;
// the attributes call it a device.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core_fixture.h"

namespace platform_test {
namespace {

using namespace plat;

struct Opening {
  const char* service;
  std::function<DWORD(const char* path)> run;  // 0 when it opened, else its last error
};

DWORD Create(const char* path, DWORD access, DWORD disposition) {
  SetLastError(0);
  HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(file);
  return 0;
}

DWORD OpenL(const char* path, int mode) {
  SetLastError(0);
  const HFILE file = _lopen(path, mode);
  if (file == HFILE_ERROR) return GetLastError();
  _lclose(file);
  return 0;
}

DWORD Stream(const char* path, const char* mode) {
  SetLastError(0);
  crt::FILE* stream = crt::fopen(path, mode);
  if (stream == nullptr) return GetLastError();
  crt::fclose(stream);
  return 0;
}

const Opening kOpenings[] = {
    {"CreateFileA read", [](const char* p) { return Create(p, GENERIC_READ, OPEN_EXISTING); }},
    {"CreateFileA read+write", [](const char* p) { return Create(p, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING); }},
    {"CreateFileA write, always", [](const char* p) { return Create(p, GENERIC_WRITE, CREATE_ALWAYS); }},
    {"CreateFileA write, open always", [](const char* p) { return Create(p, GENERIC_WRITE, OPEN_ALWAYS); }},
    {"_lopen OF_READ", [](const char* p) { return OpenL(p, OF_READ); }},
    {"_lopen OF_WRITE", [](const char* p) { return OpenL(p, OF_WRITE); }},
    {"_lcreat",
     [](const char* p) {
       SetLastError(0);
       const HFILE file = _lcreat(p, 0);
       if (file == HFILE_ERROR) return GetLastError();
       _lclose(file);
       return DWORD{0};
     }},
    {"fopen rb", [](const char* p) { return Stream(p, "rb"); }},
    {"fopen wb", [](const char* p) { return Stream(p, "wb"); }},
    {"fopen ab", [](const char* p) { return Stream(p, "ab"); }},
};

class NonRegularTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // A wait on the pipe would hold the test for ever: it ends the test
    // program instead, and the test fails.
    ::alarm(60);
  }
  void TearDown() override {
    ::alarm(0);
    CoreTest::TearDown();
  }
};

TEST_F(NonRegularTest, EveryOpeningServiceRefusesAPipeWithoutWaiting) {
  const fs::path pipe = Root() / "Pipe.bin";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  fs::create_symlink(pipe, root_ / "Link.bin");
  for (const char* name : {"C:\\Pipe.bin", "C:\\Link.bin"}) {
    for (const auto& opening : kOpenings) {
      SCOPED_TRACE(std::string(opening.service) + " on " + name);
      EXPECT_EQ(opening.run(name), ERROR_ACCESS_DENIED);
      EXPECT_TRUE(fs::is_fifo(pipe));
    }
  }
}

TEST_F(NonRegularTest, AMessageFileThatIsAPipeYieldsTheDefault) {
  ASSERT_EQ(::mkfifo((Root() / "INSTALL.MSG").c_str(), 0644), 0);
  char text[64] = "";
  EXPECT_EQ(GetPrivateProfileStringA("Install", "Title", "built in", text, sizeof text, "C:\\INSTALL.MSG"), 8u);
  EXPECT_STREQ(text, "built in");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NonRegularTest, AttributesCallAPipeADeviceAndAFileOrFolderNever) {
  ASSERT_EQ(::mkfifo((Root() / "Pipe.bin").c_str(), 0644), 0);
  WriteFile(root_ / "File.bin", "bytes");
  fs::create_directory(root_ / "Folder");
  fs::create_symlink(root_ / "Pipe.bin", root_ / "LinkToPipe");
  fs::create_symlink(root_ / "File.bin", root_ / "LinkToFile");
  const struct {
    const char* name;
    DWORD kind;  // the attribute among DEVICE, DIRECTORY and NORMAL
    bool link;
  } cases[] = {
      {"C:\\Pipe.bin", FILE_ATTRIBUTE_DEVICE, false},  {"C:\\File.bin", FILE_ATTRIBUTE_NORMAL, false},
      {"C:\\Folder", FILE_ATTRIBUTE_DIRECTORY, false}, {"C:\\LinkToPipe", FILE_ATTRIBUTE_DEVICE, true},
      {"C:\\LinkToFile", FILE_ATTRIBUTE_NORMAL, true},
  };
  constexpr DWORD kKinds = FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD attributes = GetFileAttributesA(c.name);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & kKinds, c.kind);
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, c.link);
    WIN32_FIND_DATAA data{};
    HANDLE search = FindFirstFileA(c.name, &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes & kKinds, c.kind);
    FindClose(search);
  }
}

}  // namespace
}  // namespace platform_test

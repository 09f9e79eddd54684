// Buffered binary streams and the environment through the layer.
#include <cstdio>
#include <cstring>

#include "core_fixture.h"

namespace platform_test {
namespace {

namespace crt = plat::crt;
using plat::GetLastError;

TEST_F(CoreTest, StreamModesOnRealFiles) {
  WriteFile(Root() / "Payload.BIN", "0123456789");
  // The host name is Payload.BIN but the open uses "c:\payload.bin". The drive letter maps to
  // Root(), and names match whatever their case.
  crt::FILE* in = crt::fopen("c:\\payload.bin", "rb");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(crt::fseek(in, 0, SEEK_END), 0);
  // Seeking to the end puts the position at the file's size, 10.
  EXPECT_EQ(crt::ftell(in), 10);
  ASSERT_EQ(crt::fseek(in, 6, SEEK_SET), 0);
  char block[8] = {};
  // The 4-byte block at offset 6 is "6789", which leaves the position at the end of the file.
  EXPECT_EQ(crt::fread(block, 4, 1, in), 1u);
  EXPECT_EQ(std::string(block, 4), "6789");
  plat::SetLastError(0);
  EXPECT_EQ(crt::fread(block, 4, 1, in), 0u);  // a block read only in part counts as failed
  EXPECT_EQ(GetLastError(), plat::ERROR_HANDLE_EOF);
  // Position 10 minus 20 would be -10, so the seek is refused.
  EXPECT_EQ(crt::fseek(in, -20, SEEK_CUR), -1);
  EXPECT_EQ(GetLastError(), plat::ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(crt::fwrite("x", 1, 1, in), 0u);  // opened for reading only
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(crt::fclose(in), 0);

  crt::FILE* out = crt::fopen("C:\\PAYLOAD.bin", "wb");  // truncates the existing file
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(crt::fwrite("abc", 1, 3, out), 3u);
  EXPECT_EQ(crt::fclose(out), 0);
  // The host file keeps its first name, Payload.BIN, so the upper-case open reached the same file.
  EXPECT_EQ(ReadFile(root_ / "Payload.BIN"), "abc");

  crt::FILE* add = crt::fopen("C:\\payload.bin", "ab");
  ASSERT_NE(add, nullptr);
  // One 2-byte item is counted as 1. The file is now "abc" plus "de", which is "abcde".
  EXPECT_EQ(crt::fwrite("de", 2, 1, add), 1u);
  EXPECT_EQ(crt::fclose(add), 0);

  crt::FILE* both = crt::fopen("C:\\payload.bin", "r+b");
  ASSERT_NE(both, nullptr);
  ASSERT_EQ(crt::fseek(both, 1, SEEK_SET), 0);
  // With r+b, writing at offset 1 replaces one byte without cutting the file, which gives "aBcde".
  EXPECT_EQ(crt::fwrite("B", 1, 1, both), 1u);
  ASSERT_EQ(crt::fseek(both, 0, SEEK_SET), 0);
  EXPECT_EQ(crt::fread(block, 1, 5, both), 5u);
  EXPECT_EQ(std::string(block, 5), "aBcde");
  EXPECT_EQ(crt::fclose(both), 0);

  crt::FILE* fresh = crt::fopen("C:\\New.Exe", "wb");
  ASSERT_NE(fresh, nullptr);
  crt::fclose(fresh);
  // A file made through the layer gets the owner's execute bit on the host.
  EXPECT_NE(fs::status(root_ / "New.Exe").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(CoreTest, StreamOpenFailures) {
  fs::create_directories(Root() / "Folder");
  const struct {
    const char* path;
    const char* mode;
    plat::DWORD error;
  } table[] = {
      {"C:\\missing.bin", "rb", 2}, {"C:\\Nowhere\\x.bin", "wb", 3}, {"C:\\Folder", "rb", 5},
      {"C:\\folder", "wb", 5},      {"C:\\x.bin", "w", 87},          {"Q:\\x.bin", "wb", 3},
  };
  for (const auto& c : table) {
    plat::SetLastError(0);
    EXPECT_EQ(crt::fopen(c.path, c.mode), nullptr) << c.path << " " << c.mode;
    EXPECT_EQ(GetLastError(), c.error) << c.path << " " << c.mode;
  }
}

TEST_F(CoreTest, StreamFaultsAndShortCounts) {
  // Faults count the calls of each kind: the 2nd fwrite writes 5 of 10, the 3rd fails with 112,
  // the 3rd fopen fails with 32, the 2nd fread returns 3 bytes, and the 2nd fclose fails with 29.
  ASSERT_TRUE(plat::testing::InjectFaults("fwrite@2=short:5;fwrite@3=112;fopen@3=32;fread@2=short:3;fclose@2=29"));
  crt::FILE* out = crt::fopen("C:\\data.bin", "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(crt::fwrite("0123456789", 1, 10, out), 10u);
  plat::SetLastError(0);
  // A short write sets the error to ERROR_DISK_FULL.
  EXPECT_EQ(crt::fwrite("abcdefghij", 1, 10, out), 5u);
  EXPECT_EQ(GetLastError(), plat::ERROR_DISK_FULL);
  plat::SetLastError(0);
  EXPECT_EQ(crt::fwrite("ABCDEFGHIJ", 1, 10, out), 0u);
  EXPECT_EQ(GetLastError(), 112u);
  EXPECT_EQ(crt::fclose(out), 0);
  // The 10 bytes of the first write plus 5 of the second. The failed third write adds nothing.
  EXPECT_EQ(ReadFile(root_ / "data.bin"), "0123456789abcde");

  crt::FILE* in = crt::fopen("C:\\data.bin", "rb");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(crt::fopen("C:\\data.bin", "rb"), nullptr);  // third open fails
  EXPECT_EQ(GetLastError(), 32u);
  char block[16] = {};
  EXPECT_EQ(crt::fread(block, 1, 4, in), 4u);
  plat::SetLastError(0);
  EXPECT_EQ(crt::fread(block, 1, 8, in), 3u);
  EXPECT_NE(GetLastError(), 0u);
  // The second read starts at offset 4, after the 4 bytes already read, so its 3 bytes are "456".
  EXPECT_EQ(std::string(block, 3), "456");
  EXPECT_EQ(crt::fclose(in), EOF);
  EXPECT_EQ(GetLastError(), 29u);
}

TEST_F(CoreTest, EnvironmentLookup) {
  ::setenv("KELVAST_CORE_PROBE", "value here", 1);
  const char* found = crt::getenv("KELVAST_CORE_PROBE");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "value here");
  EXPECT_EQ(crt::getenv("KELVAST_CORE_SURELY_UNSET"), nullptr);
  ASSERT_TRUE(plat::testing::InjectFaults("getenv@3=203"));
  // The third getenv call fails by injection with 203, even though the variable is set.
  EXPECT_EQ(crt::getenv("KELVAST_CORE_PROBE"), nullptr);
  EXPECT_EQ(GetLastError(), 203u);
  ::unsetenv("KELVAST_CORE_PROBE");
}

TEST_F(CoreTest, TerminalQueryOfDescriptorsThatAreNotOpen) {
  // -1 and 1000 are not open descriptors. The query answers 0 and sets ERROR_INVALID_HANDLE.
  for (const int descriptor : {-1, 1000}) {
    SCOPED_TRACE(descriptor);
    plat::SetLastError(0);
    EXPECT_EQ(crt::_isatty(descriptor), 0);
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_HANDLE);
  }
}

}  // namespace
}  // namespace platform_test

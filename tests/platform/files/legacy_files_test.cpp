// The _l file services (_lopen, _lcreat, _lread, _lwrite, _llseek, _lclose)
// on real files, with faults through the seam.
#include <cstring>

#include "core_fixture.h"

namespace platform_test {
namespace {

using namespace plat;

// One handle goes through write, seek and read. Then a read-only reopen checks the bytes and the
// handle rules.
TEST_F(CoreTest, CreateWriteSeekReadClose) {
  WriteFile(Root() / "Data.bin", "old content that is longer");
  const HFILE out = _lcreat("C:\\data.BIN", 0);  // reuses the existing name, truncates
  ASSERT_NE(out, HFILE_ERROR);
  // OpenFailures relies on 0 never being a valid handle.
  EXPECT_NE(out, 0);
  EXPECT_EQ(fs::file_size(root_ / "Data.bin"), 0u);
  EXPECT_FALSE(fs::exists(root_ / "data.BIN"));
  EXPECT_EQ(_lwrite(out, "hello world", 11), 11u);
  // _llseek returns the new position, so after eleven bytes FILE_CURRENT and FILE_END both give
  // 11.
  EXPECT_EQ(_llseek(out, 0, FILE_CURRENT), 11);
  EXPECT_EQ(_llseek(out, 0, FILE_END), 11);
  EXPECT_EQ(_llseek(out, 6, FILE_BEGIN), 6);
  // The zeroed buffer supplies the terminator EXPECT_STREQ needs after five bytes.
  char buffer[32] = {};
  EXPECT_EQ(_lread(out, buffer, sizeof buffer), 5u);  // opened for reading and writing
  EXPECT_STREQ(buffer, "world");
  EXPECT_EQ(_lread(out, buffer, sizeof buffer), 0u);  // end of file, as often as asked
  EXPECT_EQ(_lread(out, buffer, sizeof buffer), 0u);
  SetLastError(0);
  EXPECT_EQ(_llseek(out, -1, FILE_BEGIN), -1);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(_lclose(out), 0);
  EXPECT_EQ(ReadFile(root_ / "Data.bin"), "hello world");

  // Another spelling of the same name must reach the same host file.
  const HFILE in = _lopen("c:\\DATA.bin", OF_READ);
  ASSERT_NE(in, HFILE_ERROR);
  EXPECT_EQ(_llseek(in, 0, FILE_END), 11);
  EXPECT_EQ(_llseek(in, 0, FILE_BEGIN), 0);
  EXPECT_EQ(_lread(in, buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // (UINT)-1 is the failure value of both _lwrite and _lread.
  EXPECT_EQ(_lwrite(in, "x", 1), static_cast<UINT>(-1));  // read-only handle
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(_lclose(in), 0);
  EXPECT_EQ(_lclose(in), HFILE_ERROR);  // closed already
}

TEST_F(CoreTest, CreatedFilesRunnableByOwnerAndReadOnlyAttribute) {
  // The second argument is the attribute: 0 gives a normal file, 1 a read-only one.
  const HFILE normal = _lcreat("C:\\Prog.exe", 0);
  const HFILE locked = _lcreat("C:\\Locked.txt", 1);
  ASSERT_NE(normal, HFILE_ERROR);
  ASSERT_NE(locked, HFILE_ERROR);
  EXPECT_EQ(_lwrite(locked, "abc", 3), 3u);  // the handle itself still writes
  _lclose(normal);
  _lclose(locked);
  const auto p = fs::status(root_ / "Prog.exe").permissions();
  EXPECT_NE(p & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(p & fs::perms::owner_write, fs::perms::none);
  // Every write bit is cleared on the host, yet the bytes written through the open handle are
  // kept.
  const auto l = fs::status(root_ / "Locked.txt").permissions();
  EXPECT_EQ(l & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perms::none);
  EXPECT_EQ(ReadFile(root_ / "Locked.txt"), "abc");
}

struct OpenFailure {
  const char* path;
  bool create;
  DWORD error;
};

TEST_F(CoreTest, OpenFailures) {
  fs::create_directories(Root() / "Folder");
  // Missing folders give 3 on open and create alike. A folder gives 5 whatever the case of its
  // name, and a name on drive E: gives 3.
  const OpenFailure table[] = {
      {"C:\\missing.txt", false, 2}, {"C:\\Nowhere\\a.txt", false, 3}, {"C:\\Nowhere\\a.txt", true, 3},
      {"C:\\Folder", false, 5},      {"C:\\folder", true, 5},          {"E:\\a.txt", true, 3},
  };
  for (const auto& c : table) {
    SetLastError(0);
    EXPECT_EQ(c.create ? _lcreat(c.path, 0) : _lopen(c.path, OF_READ), HFILE_ERROR) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  EXPECT_EQ(_lread(0, nullptr, 1), static_cast<UINT>(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(CoreTest, ShortAndFailedTransfersThroughTheSeam) {
  const HFILE out = _lcreat("C:\\part.bin", 0);
  ASSERT_NE(out, HFILE_ERROR);
  // Counting starts at injection: the second _lwrite moves four bytes, and the third fails with
  // 112. Later calls run normally.
  ASSERT_TRUE(plat::testing::InjectFaults("_lwrite@2=short:4;_lwrite@3=112"));
  EXPECT_EQ(_lwrite(out, "0123456789", 10), 10u);
  EXPECT_EQ(_lwrite(out, "abcdefghij", 10), 4u);  // only K bytes move
  SetLastError(0);
  EXPECT_EQ(_lwrite(out, "ABCDEFGHIJ", 10), static_cast<UINT>(-1));
  EXPECT_EQ(GetLastError(), 112u);
  EXPECT_EQ(_lwrite(out, "xy", 2), 2u);
  EXPECT_EQ(_lwrite(out, "z", 1), 1u);
  _lclose(out);
  // The failed write left nothing, so the file holds 10 + 4 + 2 + 1 = 17 bytes.
  EXPECT_EQ(ReadFile(root_ / "part.bin"), "0123456789abcdxyz");

  plat::testing::ClearFaults();
  // After ClearFaults the counts restart. Read 1 is cut to three bytes, read 2 allows 100 but asks
  // for 5, read 3 fails with 30, and _lclose fails with 5.
  ASSERT_TRUE(plat::testing::InjectFaults("_lread@1=short:3;_lread@2=short:100;_lread@3=30;_lclose=5"));
  const HFILE in = _lopen("C:\\part.bin", OF_READ);
  char buffer[64] = {};
  // "012" arrives first, then five more bytes into buffer + 3, giving "01234567".
  EXPECT_EQ(_lread(in, buffer, 10), 3u);
  EXPECT_EQ(_lread(in, buffer + 3, 5), 5u);  // K above the count moves the count
  EXPECT_EQ(std::string(buffer, 8), "01234567");
  EXPECT_EQ(_lread(in, buffer, 10), static_cast<UINT>(-1));
  EXPECT_EQ(GetLastError(), 30u);
  EXPECT_EQ(_lclose(in), HFILE_ERROR);
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_EQ(_lclose(in), HFILE_ERROR);  // the handle went with the failed close
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(CoreTest, LargeTransfersLoopToTheEnd) {
  // The pattern shifts every 512 bytes, so a dropped, repeated or reordered block would not
  // compare equal.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
  const HFILE out = _lcreat("C:\\big.bin", 0);
  ASSERT_EQ(_lwrite(out, data.data(), static_cast<UINT>(data.size())), data.size());
  _lclose(out);
  // The buffer is ten bytes longer than the file, so the count shows the read stopped at end of
  // file. It is then cut to the file's size to compare.
  std::string back(data.size() + 10, '\0');
  const HFILE in = _lopen("C:\\BIG.BIN", OF_READ);
  EXPECT_EQ(_lread(in, back.data(), static_cast<UINT>(back.size())), data.size());
  _lclose(in);
  back.resize(data.size());
  EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace platform_test

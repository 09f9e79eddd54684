// Host error numbers to the platform's codes, and the texts of those codes.
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "common/internal.h"
#include "core_fixture.h"

namespace platform_test {
namespace {

TEST(ErrorMap, ErrnoToCode) {
  // Each host error maps to one code whatever the step, and several errors can share a code:
  // EMFILE and ENFILE both give 4. SetLastErrorFromErrno must store the same code that
  // GetLastError then returns.
  const std::pair<int, plat::DWORD> table[] = {
      {ENOENT, 2},    {ENOTDIR, 3},        {EMFILE, 4},  {ENFILE, 4},   {EACCES, 5},   {EPERM, 5},
      {EROFS, 5},     {EISDIR, 5},         {EBADF, 6},   {ENOMEM, 8},   {EBUSY, 32},   {ETXTBSY, 32},
      {EEXIST, 80},   {EINVAL, 87},        {EPIPE, 109}, {ENOSPC, 112}, {EDQUOT, 112}, {ENOTEMPTY, 145},
      {ENOEXEC, 193}, {ENAMETOOLONG, 206}, {EIO, 1117},  {ELOOP, 1921}, {EXDEV, 31},   {ECHILD, 31}};
  for (const auto& [error, code] : table) {
    EXPECT_EQ(plat::detail::ErrorFromErrno(error), code) << std::strerror(error);
    plat::detail::SetLastErrorFromErrno(error);
    EXPECT_EQ(plat::GetLastError(), code);
  }
}

// The few host errors that mean something of their own in one step; in any
// other step each keeps its one code.
TEST(ErrorMap, ErrnoToCodeInTheStepItCameFrom) {
  using plat::detail::HostStep;
  // Each row gives the code in a step and the code with no step. For example, EINVAL is 131 in
  // Seek but 87 elsewhere.
  const struct {
    HostStep step;
    int error;
    plat::DWORD code;
    plat::DWORD elsewhere;
  } table[] = {
      {HostStep::Seek, EINVAL, 131, 87},         {HostStep::Lock, EWOULDBLOCK, 32, 31},
      {HostStep::OpenFolder, ENOTDIR, 267, 3},   {HostStep::MakeEntry, EEXIST, 183, 80},
      {HostStep::ListFolder, ENOENT, 3, 2},      {HostStep::ListFolder, ENOTDIR, 3, 3},
      {HostStep::RemoveFolder, EEXIST, 145, 80}, {HostStep::RemoveFolder, ENOTDIR, 267, 3},
      {HostStep::Rename, EEXIST, 183, 80},       {HostStep::Rename, EXDEV, 17, 31},
      {HostStep::Rename, EISDIR, 5, 5},          {HostStep::Rename, ENOTDIR, 5, 3},
      {HostStep::Rename, ENOTEMPTY, 5, 145},
  };
  for (const auto& row : table) {
    EXPECT_EQ(plat::detail::ErrorFromErrno(row.error, row.step), row.code) << std::strerror(row.error);
    // Calling with no step again after the step call shows the step-specific meaning does not
    // carry over into later calls.
    EXPECT_EQ(plat::detail::ErrorFromErrno(row.error), row.elsewhere) << std::strerror(row.error);
    plat::detail::SetLastErrorFromErrno(row.error, row.step);
    EXPECT_EQ(plat::GetLastError(), row.code);
  }
  // Errors without a meaning of their own in a step keep their one code there.
  EXPECT_EQ(plat::detail::ErrorFromErrno(EACCES, HostStep::Lock), 5u);
  // ENOSPC during Rename keeps its general code 112.
  EXPECT_EQ(plat::detail::ErrorFromErrno(ENOSPC, HostStep::Rename), 112u);
}

// The last error is per thread. A new thread starts at 0, and its SetLastError(5) leaves the main
// thread's 112 alone.
TEST(ErrorMap, LastErrorIsPerThread) {
  plat::SetLastError(112);
  plat::DWORD seen = 0;
  std::thread other([&seen] {
    seen = plat::GetLastError();
    plat::SetLastError(5);
  });
  other.join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(plat::GetLastError(), 112u);
}

// Texts come from the layer's own table, with inserts ignored, in the neutral default language.
constexpr plat::DWORD kFlags = plat::FORMAT_MESSAGE_FROM_SYSTEM | plat::FORMAT_MESSAGE_IGNORE_INSERTS;
const plat::DWORD kLanguage = plat::MAKELANGID(plat::LANG_NEUTRAL, plat::SUBLANG_DEFAULT);

TEST(FormatMessage, EveryKnownCodeHasOneLineEndingInCrLf) {
  const plat::DWORD codes[] = {0,   1,   2,   3,   4,   5,   6,    8,    13,   18,   29,   30,
                               31,  32,  38,  50,  80,  87,  109,  112,  122,  123,  131,  145,
                               170, 183, 193, 206, 267, 317, 1117, 1155, 1392, 1400, 1814, 1921};
  std::set<std::string> texts;
  for (plat::DWORD code : codes) {
    char buffer[512];
    // Filling with 'Z' first means strlen equal to n proves a NUL was written right after the
    // text, not found among leftover zeros.
    std::memset(buffer, 'Z', sizeof buffer);
    const plat::DWORD n = plat::FormatMessageA(kFlags, nullptr, code, kLanguage, buffer, sizeof buffer, nullptr);
    // More than 2 bytes, so the text is more than a bare CR LF.
    ASSERT_GT(n, 2u) << code;
    ASSERT_EQ(std::strlen(buffer), n) << code;
    const std::string text(buffer, n);
    EXPECT_EQ(text.substr(n - 2), "\r\n") << code;
    EXPECT_EQ(text.find('\n'), n - 1) << code;  // one line
    texts.insert(text);
  }
  // A set drops duplicates, so equal sizes mean every code has its own text.
  EXPECT_EQ(texts.size(), std::size(codes));  // no two codes share a text
}

// An unknown code returns 0, sets 317 and leaves the buffer untouched. An exact-size buffer and
// other flags are checked below.
TEST(FormatMessage, UnknownCodeAndSmallBufferWriteNothing) {
  char buffer[64];
  std::memset(buffer, 'Z', sizeof buffer);
  plat::SetLastError(0);
  EXPECT_EQ(plat::FormatMessageA(kFlags, nullptr, 99999, kLanguage, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(plat::GetLastError(), 317u);
  EXPECT_EQ(buffer[0], 'Z');

  char full[256];
  const plat::DWORD n = plat::FormatMessageA(kFlags, nullptr, 112, kLanguage, full, sizeof full, nullptr);
  ASSERT_GT(n, 0u);
  // Exactly the text and its NUL fit; one byte less writes nothing.
  EXPECT_EQ(plat::FormatMessageA(kFlags, nullptr, 112, kLanguage, buffer, n + 1, nullptr), n);
  // Refilled so the 'Z' check shows the failing call wrote nothing, rather than finding bytes left
  // by the successful call above.
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(plat::FormatMessageA(kFlags, nullptr, 112, kLanguage, buffer, n, nullptr), 0u);
  EXPECT_EQ(plat::GetLastError(), 122u);
  EXPECT_EQ(buffer[0], 'Z');

  // Flags other than kFlags are refused: 0 is returned and the last error is 87.
  EXPECT_EQ(plat::FormatMessageA(0x100, nullptr, 112, kLanguage, full, sizeof full, nullptr), 0u);
  EXPECT_EQ(plat::GetLastError(), 87u);
}

}  // namespace
}  // namespace platform_test

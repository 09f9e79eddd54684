// wsprintfA and wnsprintfA: our own formatter, bounded, and safe for formats
// that come from files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/services.h"

using namespace plat;

namespace platform_test {
namespace {

// Results are collected first and checked together, so one failing case doesn't hide the others.
struct FormatCase {
  const char* name;
  std::string expected;
  std::string actual;
  int length;
};

// One shared buffer, larger than the 1024-byte cap, so a write past the cap would show in the
// bytes beyond it.
char buffer[2048];

FormatCase Take(const char* name, const std::string& expected, int length) {
  // Converting buffer to std::string copies it up to its first NUL, before the next call
  // overwrites it.
  return FormatCase{name, expected, buffer, length};
}

TEST(Wsprintf, ConversionsTable) {
  const char* path = "C:\\Temp dir\\Kelvast.tmp";
  std::vector<FormatCase> cases;
  int n = 0;
  n = wsprintfA(buffer, "%s\\install.exe", path);
  cases.push_back(Take("string", "C:\\Temp dir\\Kelvast.tmp\\install.exe", n));
  n = wsprintfA(buffer, "plain text, no conversion");
  cases.push_back(Take("no conversion", "plain text, no conversion", n));
  n = wsprintfA(buffer, "%s|%s|%s", "a", "bb", "ccc");
  cases.push_back(Take("three strings", "a|bb|ccc", n));
  n = wsprintfA(buffer, "100%% of %s", "x");
  cases.push_back(Take("percent", "100% of x", n));
  // INT32_MIN and the largest unsigned 32-bit value both print in full.
  n = wsprintfA(buffer, "%d %i %d %u", 42, -7, INT32_MIN, 4294967295u);
  cases.push_back(Take("integers", "42 -7 -2147483648 4294967295", n));
  n = wsprintfA(buffer, "%x %X %lx %lu %ld", 0xBEEFu, 0xBEEFu, 0xFFFFFFFFu, 123456u, -5);
  cases.push_back(Take("hex and long", "beef BEEF ffffffff 123456 -5", n));
  n = wsprintfA(buffer, "[%5d][%-5d][%05d][%.3d][%#x]", 42, 42, -42, 7, 255u);
  // %05d on -42 puts the sign first and pads with zeros to width 5, giving "-0042". %.3d on 7
  // gives "007", and %#x on 255 gives "0xff".
  cases.push_back(Take("width and flags", "[   42][42   ][-0042][007][0xff]", n));
  n = wsprintfA(buffer, "[%8s][%-8s][%.2s][%c%c]", "ab", "ab", "abcdef", 'o', 'k');
  cases.push_back(Take("string fields", "[      ab][ab      ][ab][ok]", n));
  n = wsprintfA(buffer, "[%s]", static_cast<const char*>(nullptr));
  cases.push_back(Take("null string", "[(null)]", n));
  // Conversions that are not ours stay in the text and take no argument.
  n = wsprintfA(buffer, "a%nb%pc%qd%s", "used");
  // "%s" after the three foreign conversions still takes the first and only argument.
  cases.push_back(Take("foreign conversions", "a%nb%pc%qdused", n));
  n = wsprintfA(buffer, "trailing %");
  cases.push_back(Take("lone percent at the end", "trailing %", n));
  n = wsprintfA(buffer, "%");
  cases.push_back(Take("only a percent", "%", n));
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_EQ(c.length, static_cast<int>(c.expected.size())) << c.name;
  }
}

TEST(Wsprintf, CutsAt1024BytesWithTheNul) {
  const std::string longText(3000, 'x');
  std::memset(buffer, '#', sizeof buffer);
  const int n = wsprintfA(buffer, "<%s>", longText.c_str());
  // "<" plus 1022 x's makes 1023 characters, and the NUL fills byte 1023. The result is the count
  // written, not the full length of 3002, and the closing '>' is cut.
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(std::strlen(buffer), 1023u);
  EXPECT_EQ(buffer[0], '<');
  EXPECT_EQ(buffer[1022], 'x');
  EXPECT_EQ(buffer[1024], '#') << "wrote past the bound";
}

TEST(Wnsprintf, BoundedBySizeTable) {
  struct Case {
    int size;
    const char* format;
    const char* argument;
    int result;
    const char* text;
  };
  // "hello!" needs 7 bytes with its NUL. With 6 bytes, 5 characters and the NUL fit, and the call
  // returns -1.
  const Case cases[] = {
      {16, "%s!", "hello", 6, "hello!"}, {7, "%s!", "hello", 6, "hello!"},  // exactly fits with the NUL
      {6, "%s!", "hello", -1, "hello"},                                     // one short: cut, -1
      {1, "%s", "hello", -1, ""},                                           // only the NUL fits
      {4, "%05d", nullptr, -1, "000"},                                      // padding is cut too
      {8, "%%%s%%", "ab", 4, "%ab%"},
  };
  for (const auto& c : cases) {
    char out[32];
    std::memset(out, '#', sizeof out);
    const int n =
        c.argument != nullptr ? wnsprintfA(out, c.size, c.format, c.argument) : wnsprintfA(out, c.size, c.format, 42);
    EXPECT_EQ(n, c.result) << c.format << " size " << c.size;
    EXPECT_STREQ(out, c.text) << c.format << " size " << c.size;
    // The byte just past size must still be '#' after every call.
    EXPECT_EQ(out[c.size], '#') << "wrote past size " << c.size;
  }
  char out[4] = "abc";
  // Size 0 writes nothing at all, not even a NUL, and returns -1.
  EXPECT_EQ(wnsprintfA(out, 0, "%s", "x"), -1);
  EXPECT_STREQ(out, "abc");
}

}  // namespace
}  // namespace platform_test

// The payload format's shared pieces: the rules a packed name must meet, and
// the record bytes, pinned here byte for byte.

#include "payload/rules.h"

#include <gtest/gtest.h>

#include <string>

#include "payload/records.h"

namespace tools_test {
namespace {

namespace rules = kelvast::payload;

// Each name is checked against two rules: plain, what a launcher accepts, and packable, what
// kelvast-pack writes. In every case here packable is the stricter one: 245 to 259 characters, a
// leading dot and "..." are plain but not packable. The limits sit between 244 and 245 for packing
// and between 259 and 260 for reading.
TEST(PackedNames, LimitsAndPlainNames) {
  struct Case {
    const char* what;
    std::string name;
    bool plain;     // what a launcher accepts as a record's name
    bool packable;  // what kelvast-pack writes
  };
  const std::vector<Case> cases = {
      {"ordinary", "INSTALL.EXE", true, true},
      {"244 characters", std::string(244, 'n'), true, true},
      {"245 characters", std::string(245, 'n'), true, false},
      {"259 characters", std::string(259, 'n'), true, false},
      {"260 characters", std::string(260, 'n'), false, false},
      {"dot first", ".setup.ini", true, false},
      {"dot last", "setup.", true, true},
      {"dots only", "...", true, false},
      {"dot", ".", false, false},
      {"dot dot", "..", false, false},
      {"empty", "", false, false},
      {"backslash", "a\\b", false, false},
      {"slash", "a/b", false, false},
      {"stream mark", "a:b", false, false},
      {"NUL inside", std::string("a\0b", 3), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rules::IsPlainFileName(c.name), c.plain);
    EXPECT_EQ(rules::IsPackableName(c.name), c.packable);
  }
  // "C:\Kelvast.tmp\" and the longest packable name fill a path buffer exactly.
  EXPECT_EQ(std::string("C:\\Kelvast.tmp\\").size() + rules::kMaxPackedNameLength, rules::kPathBufferSize - 1);
}

// Only 'A' to 'Z' are lowered; '@' and '[' sit just outside that range, and '\xC4' shows that
// bytes above 127 pass unchanged.
TEST(PackedNames, LetterCaseFolding) {
  struct Case {
    char in;
    char out;
  };
  for (const Case& c : {Case{'A', 'a'}, Case{'Z', 'z'}, Case{'a', 'a'}, Case{'@', '@'}, Case{'[', '['}, Case{'.', '.'},
                        Case{'\xC4', '\xC4'}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(rules::FoldCase(c.in), c.out);
  }
}

// Every record starts with the same four-byte magic. A header adds a NUL-ended command, and a file
// head adds a little-endian 32-bit size and a NUL-ended name: 240 gives F0 00 00 00. An end record
// carries size zero.
TEST(RecordBytes, AsTheLauncherReadsThem) {
  namespace p = kelvast::payload;
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string made;
    std::string bytes;
  };
  // The s suffix keeps embedded NULs. The largest-size bytes are split because "\x7FA" would read
  // as one hex escape.
  const std::vector<Case> cases = {
      {"magic", p::RecordMagic(), "\x21\x4E\xD8\x4A"s},
      {"header record", p::HeaderRecord("%s\\install.exe"), "\x21\x4E\xD8\x4A%s\\install.exe\0"s},
      {"header record, empty template", p::HeaderRecord(""), "\x21\x4E\xD8\x4A\0"s},
      {"file record head", p::FileRecordHead("INSTALL.MSG", 240), "\x21\x4E\xD8\x4A\xF0\0\0\0INSTALL.MSG\0"s},
      {"file record head, largest size", p::FileRecordHead("A", 0x7FFFFFFF),
       "\x21\x4E\xD8\x4A\xFF\xFF\xFF\x7F"
       "A\0"s},
      {"end record", p::EndRecord(), "\x21\x4E\xD8\x4A\0\0\0\0"s},
      {"trailer", p::Trailer(0x18035), "\x35\x80\x01\x00"s},
      {"number", p::Le32(0x01020304), "\x04\x03\x02\x01"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.made, c.bytes);
  }
  // The bytes are read low byte first: 35 80 01 00 gives 0x18035.
  EXPECT_EQ(p::GetLe32("\x35\x80\x01\x00"), 0x18035u);
  EXPECT_EQ(p::GetLe32("\xFF\xFF\xFF\xFF"), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tools_test

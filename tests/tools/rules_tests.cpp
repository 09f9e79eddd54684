// The rules a packed name must meet, as the launcher and kelvast-pack share them.

#include <gtest/gtest.h>

#include <string>

#include "payload_rules.h"

namespace {

namespace rules = kelvast::payload;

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

TEST(PackedNames, LetterCaseFolding) {
  struct Case {
    char in;
    char out;
  };
  for (const Case& c : {Case{'A', 'a'}, Case{'Z', 'z'}, Case{'a', 'a'}, Case{'@', '@'}, Case{'[', '['},
                        Case{'.', '.'}, Case{'\xC4', '\xC4'}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(rules::FoldCase(c.in), c.out);
  }
}

}  // namespace

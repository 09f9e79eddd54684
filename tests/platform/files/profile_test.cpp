// GetPrivateProfileStringA on real initialisation files.
#include <cstring>

#include "services_fixture.h"

using namespace plat;

namespace platform_test {
namespace {

// The file holds the cases LookupTable reads, and the space in the folder name tests path
// handling. The cases are comments, a padded section header, quoting, tabs, an empty value, a key
// without '=', a long value and a repeated section.
class Profile : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    fs::create_directories(root_ / "Work Dir");
    // CR LF lines, with one LF-only line among them.
    WriteFile(root_ / "Work Dir" / "install.msg",
              "; a comment line\r\n"
              "[Other]\r\n"
              "Prolog=wrong section\r\n"
              "[ Install ]\r\n"
              "Prolog = Initializing installation. Please wait !  \r\n"
              "Title=\"Quoted Title\"\r\n"
              "Single='single quoted'\n"
              "Mixed=\"not stripped'\r\n"
              "Inner=a \"b\" c\r\n"
              "\tTabbed\t=\ttab value\t\r\n"
              "readerr=Unable to read file: %s\r\n"
              "Empty=\r\n"
              ";Commented=hidden\r\n"
              "  ; Indented=hidden too\r\n"
              "NoEquals\r\n"
              "LongValue=0123456789abcdefghij\r\n"
              "[install]\r\n"
              "Late=second section of the same name\r\n");
  }
};

TEST_F(Profile, LookupTable) {
  struct Case {
    const char* section;
    const char* key;
    const char* fallback;
    DWORD size;
    const char* expected;
  };
  // With size 11, LongValue keeps ten characters plus the NUL, and with size 1 only the NUL. With
  // size 5, the default cuts to "defa". Quotes are stripped only when both ends match, Empty gives
  // "" and not the default, and Late shows a repeated section is searched.
  const Case cases[] = {
      {"Install", "Prolog", "dflt", 80, "Initializing installation. Please wait !"},
      {"INSTALL", "PROLOG", "dflt", 80, "Initializing installation. Please wait !"},
      {"Install", "Title", "dflt", 40, "Quoted Title"},
      {"Install", "Single", "dflt", 40, "single quoted"},
      {"Install", "Mixed", "dflt", 40, "\"not stripped'"},
      {"Install", "Inner", "dflt", 40, "a \"b\" c"},
      {"Install", "Tabbed", "dflt", 40, "tab value"},
      {"Install", "ReadErr", "", 128, "Unable to read file: %s"},
      {"Install", "Empty", "dflt", 40, ""},
      {"Install", "Commented", "dflt", 40, "dflt"},
      {"Install", "Indented", "dflt", 40, "dflt"},
      {"Install", "NoEquals", "dflt", 40, "dflt"},
      {"Install", "LongValue", "dflt", 11, "0123456789"},
      {"Install", "LongValue", "dflt", 1, ""},
      {"Install", "Missing", "defaultvalue", 5, "defa"},
      {"Install", "Missing", nullptr, 40, ""},
      {"Nope", "Prolog", "Copying files to harddisk", 80, "Copying files to harddisk"},
      {"Other", "Prolog", "dflt", 80, "wrong section"},
      {"Install", "Late", "dflt", 80, "second section of the same name"},
  };
  for (const auto& c : cases) {
    char out[160];
    // The '#' fill shows whether anything lands at out[size]. The count must equal the text's
    // length, without its terminator.
    std::memset(out, '#', sizeof out);
    const DWORD n = GetPrivateProfileStringA(c.section, c.key, c.fallback, out, c.size, "C:\\work dir\\INSTALL.MSG");
    const std::string label = std::string(c.section) + "/" + c.key + " size " + std::to_string(c.size);
    EXPECT_STREQ(out, c.expected) << label;
    EXPECT_EQ(n, std::strlen(c.expected)) << label;
    EXPECT_EQ(out[c.size], '#') << label << ": wrote past the buffer";
  }
}

TEST_F(Profile, AValueEndsAtItsFirstNul) {
  // Each value must stop at its first NUL, even inside quotes.
  std::string text = "[Install]\r\nMemErr=before";
  text += '\0';
  text += "after\r\nTitle=";
  text += '\0';
  text += "hidden\r\nQuoted=\"in";
  text += '\0';
  text += "side\"\r\n";
  WriteFile(root_ / "Work Dir" / "nul.msg", text);
  struct Case {
    const char* key;
    const char* expected;
  };
  // Title's NUL comes first, so it yields "" rather than the default. Quoted yields "in" without
  // its opening quote.
  const Case cases[] = {{"MemErr", "before"}, {"Title", ""}, {"Quoted", "in"}};
  for (const auto& c : cases) {
    char out[40];
    std::memset(out, '#', sizeof out);
    const DWORD n = GetPrivateProfileStringA("Install", c.key, "dflt", out, sizeof out, "C:\\Work Dir\\nul.msg");
    EXPECT_STREQ(out, c.expected) << c.key;
    EXPECT_EQ(n, std::strlen(c.expected)) << c.key << ": the count must be the text's length";
  }
}

TEST_F(Profile, MissingFileOrFolderGivesTheDefault) {
  // A missing file, a missing folder and drive D: all give the default. 13 is the length of
  // "Install error".
  const char* files[] = {"C:\\Work Dir\\NOSUCH.MSG", "C:\\No Folder\\INSTALL.MSG", "D:\\INSTALL.MSG"};
  for (const char* file : files) {
    char out[16];
    const DWORD n = GetPrivateProfileStringA("Install", "Title", "Install error", out, sizeof out, file);
    EXPECT_STREQ(out, "Install error") << file;
    EXPECT_EQ(n, 13u) << file;
  }
}

TEST_F(Profile, ListingModesAreNotOffered) {
  // A null key or section would ask for a list of names. Each call instead returns 0 and an empty
  // string, not the default "d".
  char out[16] = "unchanged";
  EXPECT_EQ(GetPrivateProfileStringA("Install", nullptr, "d", out, sizeof out, "C:\\Work Dir\\install.msg"), 0u);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "unchanged");
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, "Title", "d", out, sizeof out, "C:\\Work Dir\\install.msg"), 0u);
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace platform_test

// The message file and the error box.
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "bootstrap/bootstrap.h"
#include "platform/testing.h"
#include "support.h"

namespace bootstrap_test {
namespace {

const std::string kFallback =
    "An error has occured, but the message file (INSTALL.MSG) containing errors are missing. "
    "The error id is: ";
const std::string kShippedTitle = "Kelvast 1.0";
const std::string kPath = "C:\\WINDOWS\\Quorvant.exe";

std::string Messages(const std::string& lines) { return "[Install]\r\n" + lines; }

struct BoxCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no message file; "shipped": the shipped one
  const char* key;
  std::optional<std::string> argument;  // nullopt: no argument
  std::string caption;
  std::string text;
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class ShowInstallErrorTest : public BootstrapTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ShowInstallErrorTest, ShowsOneBoxWithTheExpectedCaptionAndText) {
  const BoxCase& c = GetParam();
  if (c.file == std::string("shipped")) {
    InstallShippedMessages();
  } else if (c.file) {
    WriteMessages(*c.file);
  }
  ShowInstallError(c.key, c.argument ? c.argument->c_str() : nullptr);

  const auto events = plat::testing::Events();
  const auto boxes = Boxes(events);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, c.caption);
  EXPECT_EQ(boxes[0].text, c.text);
  EXPECT_EQ(boxes[0].type, "16");  // MB_OK | MB_ICONERROR
  // The arrow cursor comes before the box.
  const long arrow = Find(events, "SetCursor|IDC_ARROW");
  ASSERT_GE(arrow, 0);
  EXPECT_LT(arrow, Find(events, "MessageBoxA|"));
}

const std::string k127(127, 'r');
const std::string k39(39, 't');

INSTANTIATE_TEST_SUITE_P(
    Boxes, ShowInstallErrorTest,
    ::testing::Values(
        BoxCase{"NoFileFallbackNamesTheKeyNotThePath", std::nullopt, "ReadErr", "C:\\x\\INSTALL.EX2", "Install error",
                kFallback + "ReadErr"},
        BoxCase{"NoFileFallbackWithoutArgument", std::nullopt, "RunErr", std::nullopt, "Install error",
                kFallback + "RunErr"},
        BoxCase{"OtherSectionCountsAsMissing", "[Setup]\r\nReadErr=Nope %s\r\n", "ReadErr", "p", "Install error",
                kFallback + "ReadErr"},
        BoxCase{"EmptyValueCountsAsMissing", Messages("Title=Mine\r\nReadErr=\r\n"), "ReadErr", "p", "Install error",
                kFallback + "ReadErr"},
        BoxCase{"MemErrInTheFileServesNoOtherKey", Messages("MemErr=Not enough free memory\r\n"), "WriteErr", "p",
                "Install error", kFallback + "WriteErr"},
        BoxCase{"ShippedWriteErrWithPath", "shipped", "WriteErr", "C:\\WINDOWS\\Quorvant.exe", kShippedTitle,
                "Unable to write to file: " + kPath},
        BoxCase{"ShippedReadErrWithPath", "shipped", "ReadErr", "/tmp/own folder/INSTALL.EX2", kShippedTitle,
                "Unable to read file: /tmp/own folder/INSTALL.EX2"},
        BoxCase{"ShippedBadDataWithPath", "shipped", "BadData", "/x/INSTALL.EX2", kShippedTitle,
                "Bad crc in file: /x/INSTALL.EX2"},
        BoxCase{"ShippedRunErrWithoutArgument", "shipped", "RunErr", std::nullopt, kShippedTitle,
                "Unable to run program"},
        BoxCase{"ShippedTextWithoutArgumentIsNotFormatted", "shipped", "ReadErr", std::nullopt, kShippedTitle,
                "Unable to read file: %s"},
        BoxCase{"PercentKeptWhenNothingIsFormatted", Messages("RunErr=100% %d %% done\r\n"), "RunErr", std::nullopt,
                "Install error", "100% %d %% done"},
        BoxCase{"ArgumentWithoutPlaceIsNotShown", Messages("ReadErr=Cannot read it\r\n"), "ReadErr", "/some/path",
                "Install error", "Cannot read it"},
        BoxCase{"LowerCaseKeyServes", "[install]\r\nreaderr=Low %s\r\ntitle=Low title\r\n", "ReadErr", "p", "Low title",
                "Low p"},
        BoxCase{"NoTitleKeyGivesDefaultCaption", Messages("RunErr=Cannot run\r\n"), "RunErr", std::nullopt,
                "Install error", "Cannot run"},
        BoxCase{"EmptyTitleGivesEmptyCaption", Messages("Title=\r\nRunErr=Cannot run\r\n"), "RunErr", std::nullopt, "",
                "Cannot run"},
        BoxCase{"TextCutTo127", Messages("RunErr=" + k127 + "XYZ\r\n"), "RunErr", std::nullopt, "Install error", k127},
        BoxCase{"CaptionCutTo39", Messages("Title=" + k39 + "XYZ\r\nRunErr=x\r\n"), "RunErr", std::nullopt, k39, "x"},
        BoxCase{"OnlyTheFirstPercentSTakesTheArgument", Messages("ReadErr=%s and %s, 100%% %d %x %n %p\r\n"), "ReadErr",
                "ARG", "Install error", "ARG and %s, 100% %d %x %n %p"},
        BoxCase{"ComposedTextStaysWithinItsBuffer", Messages("ReadErr=%s" + std::string(120, '.') + "\r\n"), "ReadErr",
                std::string(300, 'a'), "Install error", std::string(300, 'a') + std::string(87, '.')}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

TEST_F(BootstrapTest, ReadMessageCopiesTheValueOrTheDefaultAndCountsIt) {
  WriteMessages(Messages("Prolog = \"Hello there\"\r\nRunErr=run\r\n"));
  char buffer[16];
  EXPECT_EQ(ReadMessage("prolog", "default", buffer, sizeof buffer), 11u);
  EXPECT_STREQ(buffer, "Hello there");
  EXPECT_EQ(ReadMessage("Missing", "the default", buffer, sizeof buffer), 11u);
  EXPECT_STREQ(buffer, "the default");
  EXPECT_EQ(ReadMessage("Missing", "a default longer than sixteen", buffer, sizeof buffer), 15u);
  EXPECT_STREQ(buffer, "a default longe");
}

TEST_F(BootstrapTest, ReadMessageLooksOnlyInTheOwnFolder) {
  // A message file in the current folder is not consulted.
  WriteFile(fs::current_path() / "INSTALL.MSG", Messages("RunErr=from the current folder\r\n"));
  char buffer[64];
  EXPECT_EQ(ReadMessage("RunErr", "", buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");
  // Not even when there is no own folder: then no file is read at all.
  OwnFolder[0] = '\0';
  EXPECT_EQ(ReadMessage("RunErr", "built in", buffer, sizeof buffer), 8u);
  EXPECT_STREQ(buffer, "built in");
  EXPECT_EQ(ReadMessage("RunErr", "", buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");
}

TEST_F(BootstrapTest, ShippedMessageFileIsExactlyAsDescribed) {
  const std::string shipped = ReadFile(SHIPPED_MESSAGE_FILE);
  EXPECT_EQ(shipped.size(), 240u);
  EXPECT_EQ(shipped,
            "[Install]\r\n"
            "Prolog=Initializing installation. Please wait !\r\n"
            "Title=" +
                kShippedTitle +
                "\r\n"
                "ReadErr=Unable to read file: %s\r\n"
                "WriteErr=Unable to write to file: %s\r\n"
                "RunErr=Unable to run program\r\n"
                "MemErr=Not enough free memory\r\n"
                "BadData=Bad crc in file: %s\r\n");
  EXPECT_EQ(kShippedTitle.size(), 11u);
}

struct ComposeCase {
  const char* text;
  const char* argument;
  std::size_t size;
  const char* expected;
};

TEST(ComposeMessageTest, PutsTheArgumentOnlyAtTheFirstPercentS) {
  const ComposeCase cases[] = {
      {"a %s b", "X", 64, "a X b"},
      {"%s%s", "X", 64, "X%s"},
      {"%%s %s", "X", 64, "%s X"},
      {"%d %i %x %n %p %", "X", 64, "%d %i %x %n %p %"},
      {"%5s|%-3s|%.2s", "X", 64, "%5s|%-3s|%.2s"},
      {"no place", "X", 64, "no place"},
      {"%s", "", 64, ""},
      {"abc%s", "XYZ", 5, "abcX"},
      {"abcdef", "X", 1, ""},
  };
  for (const auto& c : cases) {
    char out[64];
    std::memset(out, '#', sizeof out);
    const std::size_t length = ComposeMessage(c.text, c.argument, out, c.size);
    EXPECT_STREQ(out, c.expected) << c.text;
    EXPECT_EQ(length, std::strlen(c.expected)) << c.text;
    EXPECT_LT(length, c.size) << c.text;
  }
}

}  // namespace
}  // namespace bootstrap_test

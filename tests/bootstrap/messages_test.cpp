// The message file and the error box.
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "bootstrap/bootstrap.h"
#include "message_box_cases.h"
#include "platform/testing.h"
#include "support.h"

namespace bootstrap_test {
namespace {

using namespace bootstrap_cases;

// Each BoxCase runs with a fresh BootstrapTest fixture, so a message file written for one case
// never reaches the next.
class ShowInstallErrorTest : public BootstrapTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ShowInstallErrorTest, ShowsOneBoxWithTheExpectedCaptionAndText) {
  const BoxCase& c = GetParam();
  // Comparing the optional with "shipped" is false for nullopt, so a case without a file writes
  // nothing and expects the built-in fallback text.
  if (c.file == std::string("shipped")) {
    InstallShippedMessages();
  } else if (c.file) {
    WriteMessages(*c.file);
  }
  // A case with no argument passes a null pointer rather than an empty string.
  ShowInstallError(c.key, c.argument ? c.argument->c_str() : nullptr);

  const auto events = plat::testing::Events();
  const auto boxes = Boxes(events);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, c.caption);
  EXPECT_EQ(boxes[0].text, c.text);
  EXPECT_EQ(boxes[0].type, "16");  // MB_OK | MB_ICONERROR
  // The arrow cursor comes before the box.
  const long arrow = Find(events, "SetCursor|IDC_ARROW");
  // A negative index means the cursor event was never recorded, so the order check below would be
  // meaningless.
  ASSERT_GE(arrow, 0);
  EXPECT_LT(arrow, Find(events, "MessageBoxA|"));
}

// The case names become the test names, so each must be unique and usable as a test name.
INSTANTIATE_TEST_SUITE_P(Boxes, ShowInstallErrorTest, ::testing::ValuesIn(MessageBoxCases()),
                         [](const ::testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

TEST_F(BootstrapTest, ReadMessageCopiesTheValueOrTheDefaultAndCountsIt) {
  WriteMessages(kReadFile);
  // The 64-byte buffer is larger than any case's size, so only c.size limits the copy: size 16
  // with "a default longer than sixteen" keeps 15 characters and the terminator.
  for (const ReadCase& c : ReadMessageCases()) {
    char buffer[64];
    EXPECT_EQ(ReadMessage(c.key, c.defaultText, buffer, c.size), c.text.size()) << c.key << " " << c.size;
    EXPECT_EQ(std::string(buffer), c.text) << c.key << " " << c.size;
  }
}

TEST_F(BootstrapTest, ReadMessageLooksOnlyInTheOwnFolder) {
  // A message file in the current folder is not consulted.
  WriteFile(fs::current_path() / "INSTALL.MSG", Messages("RunErr=from the current folder\r\n"));
  char buffer[64];
  // The file in the current folder is ignored, so the empty default comes back with a count of 0.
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
  // The 240 bytes pin down the whole shipped file, line endings included.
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
    // Filling with '#' means a stale stack byte cannot pass for a terminator.
    std::memset(out, '#', sizeof out);
    const std::size_t length = ComposeMessage(c.text, c.argument, out, c.size);
    EXPECT_STREQ(out, c.expected) << c.text;
    EXPECT_EQ(length, std::strlen(c.expected)) << c.text;
    // The length is always below the size: "abc%s" with "XYZ" in 5 bytes gives "abcX", 4
    // characters plus the terminator.
    EXPECT_LT(length, c.size) << c.text;
  }
}

}  // namespace
}  // namespace bootstrap_test

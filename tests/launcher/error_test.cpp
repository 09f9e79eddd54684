/*
 * Tests CError, which takes the last error as its code when given 0 and the given code otherwise.
 * Show puts the caption and text in a message box. The text lives in one buffer that every CError
 * shares, so an unknown code shows whatever an earlier error left there.
 */
#include <string>

#include "fixture.h"

namespace launcher_test {
namespace {

using kelvast::launcher::CError;
using ErrorTest = LauncherTest;

// The failed fopen leaves ERROR_FILE_NOT_FOUND as the last error, which CError(0) then takes as
// its code.
TEST_F(ErrorTest, CodeZeroTakesTheLastErrorOfAFailedOpen) {
  ASSERT_EQ(plat::crt::fopen((dir_ / "missing.bin").string().c_str(), "rb"), nullptr);
  CError error(0);
  EXPECT_EQ(error.Code(), plat::ERROR_FILE_NOT_FOUND);
  error.Show();
  EXPECT_EQ(MessageBoxes(), std::vector<std::string>{"MessageBoxA|Kelvast|The file could not be found.\r\n|16"});
}

TEST_F(ErrorTest, FixedCodeIgnoresTheLastError) {
  plat::SetLastError(plat::ERROR_ACCESS_DENIED);
  CError error(plat::ERROR_FILE_CORRUPT);
  EXPECT_EQ(error.Code(), 1392u);
  EXPECT_STREQ(error.GetCaption(), "Kelvast");
  EXPECT_STREQ(error.GetText(), "The file or folder is damaged and cannot be read.\r\n");
  EXPECT_EQ(error.GetText(), kelvast::launcher::MessageText());  // the one shared buffer
}

// The first unknown code finds the buffer empty. Once a known code has filled it, the unknown one
// shows that code's text again.
TEST_F(ErrorTest, UnknownCodeKeepsWhatTheBufferHeld) {
  CError unknown(0xDEAD);
  unknown.Show();
  CError known(plat::ERROR_ACCESS_DENIED);
  known.Show();
  unknown.Show();
  const std::string text5 = "Access was denied.\r\n";
  EXPECT_EQ(MessageBoxes(), (std::vector<std::string>{"MessageBoxA|Kelvast||16", "MessageBoxA|Kelvast|" + text5 + "|16",
                                                      "MessageBoxA|Kelvast|" + text5 + "|16"}));
}

// The copy keeps the original's code, although the last error has since been reset.
TEST_F(ErrorTest, CopyShowsTheSameText) {
  plat::SetLastError(plat::ERROR_DISK_FULL);
  const CError original(0);
  plat::SetLastError(plat::ERROR_SUCCESS);
  CError copy(original);
  EXPECT_EQ(copy.Code(), 112u);
  copy.Show();
  EXPECT_EQ(MessageBoxes(), std::vector<std::string>{"MessageBoxA|Kelvast|The disk is full.\r\n|16"});
}

class Overriding : public CError {
 public:
  Overriding() : CError(plat::ERROR_FILE_CORRUPT) {}
  plat::LPCSTR GetCaption() override { return "Other caption"; }
  plat::LPCSTR GetText() override { return "other text"; }
};

TEST_F(ErrorTest, ShowReachesOverridesThroughTheVirtualTable) {
  Overriding derived;
  CError& base = derived;
  base.Show();
  EXPECT_EQ(MessageBoxes(), std::vector<std::string>{"MessageBoxA|Other caption|other text|16"});
}

}  // namespace
}  // namespace launcher_test

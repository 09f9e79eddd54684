// The start banner: geometry, colours and the order of the drawing calls.
#include <ostream>
#include <string>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "platform/testing.h"
#include "support.h"

namespace bootstrap_test {
namespace {

// The drawing calls of the banner, in order, for a text, its measured size
// and where the box and the text land.
std::vector<std::string> BannerEvents(const std::string& text, int cx, int cy, int left, int top) {
  const auto n = [](int v) { return std::to_string(v); };
  return {
      "CreateDCA|DISPLAY",
      "GetTextExtentPoint32A|" + text + "|" + n(cx) + "|" + n(cy),
      "CreateSolidBrush|0x800000",
      "SelectObject|brush",
      "CreatePen|0|3|0x0",
      "SelectObject|pen",
      "Rectangle|" + n(left) + "|" + n(top) + "|" + n(left + cx + 10) + "|" + n(top + cy + 10),
      "SelectObject|pen",
      "SelectObject|brush",
      "DeleteObject|pen",
      "DeleteObject|brush",
      "SetBkMode|1",
      "SetTextColor|0xFFFF",
      "TextOutA|" + n(left + 5) + "|" + n(top + 5) + "|" + text,
      "DeleteDC",
  };
}

struct GeometryCase {
  const char* name;
  int screenWidth, screenHeight;
  int cx, cy;
  int left, top;  // the box's top-left corner
};
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class BannerGeometryTest : public BootstrapTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(BannerGeometryTest, DrawsTheBoxAndTheTextWhereExpected) {
  const GeometryCase& c = GetParam();
  InstallShippedMessages();
  plat::testing::SetScreen(c.screenWidth, c.screenHeight);
  plat::testing::SetTextExtent(c.cx, c.cy);
  DrawStartBanner();
  EXPECT_EQ(plat::testing::Events(),
            BannerEvents("Initializing installation. Please wait !", c.cx, c.cy, c.left, c.top));
}

INSTANTIATE_TEST_SUITE_P(Banner, BannerGeometryTest,
                         ::testing::Values(
                             // Box (218, 230)-(428, 256), text at (223, 235).
                             GeometryCase{"TextInsideTheScreen", 640, 480, 200, 16, 218, 230},
                             // Left -32.5 truncates toward zero; box (-32, 230)-(679, 256), text at (-27, 235).
                             GeometryCase{"TextWiderThanTheScreen", 640, 480, 701, 16, -32, 230},
                             GeometryCase{"OddRemaindersTruncate", 1024, 768, 3, 1, 508, 381}),
                         [](const ::testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

TEST_F(BootstrapTest, BannerWithoutMessageFileShowsTheDefaultText) {
  plat::testing::SetScreen(640, 480);
  plat::testing::SetTextExtent(200, 16);
  DrawStartBanner();
  EXPECT_EQ(plat::testing::Events(), BannerEvents("Copying files to harddisk", 200, 16, 218, 230));
}

TEST_F(BootstrapTest, BannerTextIsCutTo79BeforeItIsMeasured) {
  const std::string longText(79, 'p');
  WriteMessages("[Install]\r\nProlog=" + longText + "TAIL\r\n");
  plat::testing::SetScreen(1024, 768);
  plat::testing::SetTextExtent(-1, 0);  // the layer's own measure: 8 pixels a character, 16 high
  DrawStartBanner();
  const int cx = 79 * 8;
  EXPECT_EQ(plat::testing::Events(), BannerEvents(longText, cx, 16, (1024 - (cx + 4)) / 2, (768 - 20) / 2));
}

// Without a device context there is nothing to paint on: the banner asks for
// one and draws nothing, and no drawing object is made.
TEST_F(BootstrapTest, BannerWithoutDeviceContextDrawsNothing) {
  ASSERT_TRUE(plat::testing::InjectFaults("CreateDCA=87"));
  DrawStartBanner();
  EXPECT_EQ(plat::testing::Events(), std::vector<std::string>{"CreateDCA|DISPLAY"});
}

}  // namespace
}  // namespace bootstrap_test

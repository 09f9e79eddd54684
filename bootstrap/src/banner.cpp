// The start banner: one line of text painted straight onto the screen.
#include <cstring>

#include "bootstrap/bootstrap.h"

using namespace plat;

namespace kelvast::bootstrap {

namespace {

constexpr COLORREF kBoxColour = 0x800000;    // dark blue
constexpr COLORREF kFrameColour = 0x000000;  // black
constexpr COLORREF kTextColour = 0x00FFFF;   // yellow
constexpr int kFrameWidth = 3;

// Brushes and pens are drawing objects; the screen selects them as such.
HGDIOBJ AsObject(HBRUSH brush) { return reinterpret_cast<HGDIOBJ>(brush); }
HGDIOBJ AsObject(HPEN pen) { return reinterpret_cast<HGDIOBJ>(pen); }

}  // namespace

void DrawStartBanner() {
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  if (dc == nullptr) {
    return;  // no screen to paint on: the banner is only decoration
  }

  char text[kPrologSize];
  ReadMessage("Prolog", "Copying files to harddisk", text, sizeof text);
  const int length = static_cast<int>(std::strlen(text));

  SIZE extent{0, 0};
  GetTextExtentPoint32A(dc, text, length, &extent);
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);

  // The box is the text plus 10, centred as if it were the text plus 4.
  const int left = (width - (extent.cx + 4)) / 2;
  const int top = (height - (extent.cy + 4)) / 2;

  HBRUSH brush = CreateSolidBrush(kBoxColour);
  HGDIOBJ previousBrush = SelectObject(dc, AsObject(brush));
  HPEN pen = CreatePen(PS_SOLID, kFrameWidth, kFrameColour);
  HGDIOBJ previousPen = SelectObject(dc, AsObject(pen));

  Rectangle(dc, left, top, left + extent.cx + 10, top + extent.cy + 10);

  SelectObject(dc, previousPen);
  SelectObject(dc, previousBrush);
  DeleteObject(AsObject(pen));
  DeleteObject(AsObject(brush));

  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kTextColour);
  TextOutA(dc, left + 5, top + 5, text, length);

  DeleteDC(dc);
}

}  // namespace kelvast::bootstrap

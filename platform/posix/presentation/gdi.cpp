// Drawing on the screen through a device context: the device context keeps
// its pen, brush, background mode and text colour, and what it draws goes to
// the presentation's screen (present.cpp). Every call is recorded with its
// geometry.
//
// Brushes and pens start with their GdiObject part at the same address, so
// that a caller may pass an HBRUSH or HPEN as HGDIOBJ by reinterpreting it.
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/internal.h"
#include "posix/core/ascii.h"
#include "posix/core/state.h"

namespace plat {

// `kind` decides which slot of a device context SelectObject fills. `stock` marks the defaults
// that DeleteObject keeps.
struct GdiObject {
  enum class Kind { Brush, Pen };
  Kind kind;
  COLORREF colour = 0;
  int style = 0;       // a pen's style
  int width = 1;       // a pen's width
  bool stock = false;  // a device context's own default object
};
// These two add no fields. They give brushes and pens their own types for the two maps.
struct BrushObject : GdiObject {};
struct PenObject : GdiObject {};

// Each context owns its default brush and pen. `brush` and `pen` point either at these or at
// objects held in GdiState, and are never null once CreateDCA returns.
struct DcObject {
  BrushObject defaultBrush{};
  PenObject defaultPen{};
  GdiObject* brush = nullptr;
  GdiObject* pen = nullptr;
  int backgroundMode = OPAQUE;
  COLORREF textColour = 0;
  COLORREF backgroundColour = 0xFFFFFF;
};

// Each map is keyed by the same pointer that is handed out as the handle, so a handle is checked
// by lookup before it is used.
struct GdiState {
  // Brushes and pens made, each kept with its own type.
  std::map<GdiObject*, std::unique_ptr<BrushObject>> brushes;
  std::map<GdiObject*, std::unique_ptr<PenObject>> pens;
  std::map<DcObject*, std::unique_ptr<DcObject>> contexts;
};

// There is one state per process, and nothing here takes a lock around it.
GdiState& Gdi() { return detail::ProcessWide<GdiState>(); }

namespace {

// Rectangle compares the selected pen's style with this value.
constexpr int kNullPen = 5;  // PS_NULL

// A null or unknown handle sets ERROR_INVALID_HANDLE and gives null.
DcObject* LiveDc(HDC dc) {
  auto& contexts = Gdi().contexts;
  const auto found = dc != nullptr ? contexts.find(dc) : contexts.end();
  if (found == contexts.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return found->second.get();
}

// A live object: one made by CreateSolidBrush or CreatePen, or a default
// object of a live device context.
GdiObject* LiveObject(HGDIOBJ object) {
  // A null object gives null without an error, and the callers set one.
  if (object == nullptr) return nullptr;
  auto& state = Gdi();
  // Made objects are found by map lookup, while defaults are found by walking every live context.
  if (state.brushes.count(object) != 0 || state.pens.count(object) != 0) return object;
  for (auto& [dc, owned] : state.contexts) {
    if (object == &owned->defaultBrush || object == &owned->defaultPen) return object;
  }
  return nullptr;
}

[[maybe_unused]] const char* KindName(const GdiObject* object) {
  return object->kind == GdiObject::Kind::Brush ? "brush" : "pen";
}

// Copies exactly `length` bytes, so the text need not end in NUL. A null text or a length of zero
// or less gives an empty string.
std::string Text(LPCSTR text, int length) {
  if (text == nullptr || length <= 0) return {};
  return std::string(text, static_cast<std::size_t>(length));
}

bool IsDisplay(LPCSTR driver) { return driver != nullptr && detail::SameIgnoringCase(driver, "DISPLAY"); }

}  // namespace

// The call is recorded before the fault check, so a faulted call still shows. The default brush is
// white, and the default pen is colour 0, style 0 and width 1.
HDC CreateDCA(LPCSTR driver, LPCSTR /*device*/, LPCSTR /*output*/, const void* /*initData*/) {
  KELVAST_RECORD(std::string("CreateDCA|") + (driver != nullptr ? driver : ""));
  if (detail::FaultArmed("CreateDCA")) return nullptr;
  if (!IsDisplay(driver)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto dc = std::make_unique<DcObject>();
  dc->defaultBrush.kind = GdiObject::Kind::Brush;
  dc->defaultBrush.colour = 0xFFFFFF;
  dc->defaultBrush.stock = true;
  dc->defaultPen.kind = GdiObject::Kind::Pen;
  dc->defaultPen.stock = true;
  dc->brush = &dc->defaultBrush;
  dc->pen = &dc->defaultPen;
  DcObject* handle = dc.get();
  // The handle is the object's address, and the map keeps the object alive until DeleteDC.
  Gdi().contexts.emplace(handle, std::move(dc));
  return handle;
}

// Erasing frees the context together with its default objects. Brushes and pens it had selected
// stay in GdiState and can then be deleted.
BOOL DeleteDC(HDC dc) {
  if (LiveDc(dc) == nullptr) return FALSE;
  KELVAST_RECORD("DeleteDC");
  Gdi().contexts.erase(dc);
  return TRUE;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size) {
  if (LiveDc(dc) == nullptr) return FALSE;
  if (size == nullptr || length < 0 || (text == nullptr && length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Tries the override first, then the presenter's measure, then 8 by 16 per character. With the
  // fallback, "abc" gives 24 by 16 and length 0 gives 0 by 16.
  if (const auto extent = detail::TextExtentOverride()) {
    *size = *extent;
  } else if (const auto measured = detail::CurrentPresenter().TextExtent(Text(text, length))) {
    *size = *measured;
  } else {
    *size = SIZE{8 * length, 16};
  }
  KELVAST_RECORD("GetTextExtentPoint32A|" + Text(text, length) + "|" + std::to_string(size->cx) + "|" +
                 std::to_string(size->cy));
  return TRUE;
}

// The screen size comes from the override, else the presenter, else kDefaultScreen. Any index
// other than the two screen sizes returns 0.
int GetSystemMetrics(int index) {
  auto shown = detail::ScreenOverride();
  if (!shown) shown = detail::CurrentPresenter().ScreenSize();
  const SIZE screen = shown ? *shown : detail::kDefaultScreen;
  switch (index) {
    case SM_CXSCREEN:
      return screen.cx;
    case SM_CYSCREEN:
      return screen.cy;
    default:
      return 0;
  }
}

// Has no fault check and no failure.
HBRUSH CreateSolidBrush(COLORREF colour) {
  KELVAST_RECORD("CreateSolidBrush|" + detail::Hex(colour));
  auto brush = std::make_unique<BrushObject>();
  brush->kind = GdiObject::Kind::Brush;
  brush->colour = colour;
  BrushObject* handle = brush.get();
  Gdi().brushes.emplace(handle, std::move(brush));
  return handle;
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  KELVAST_RECORD("CreatePen|" + std::to_string(style) + "|" + std::to_string(width) + "|" + detail::Hex(colour));
  auto pen = std::make_unique<PenObject>();
  pen->kind = GdiObject::Kind::Pen;
  pen->colour = colour;
  pen->style = style;
  // A width below 1 becomes 1, so 0 or -3 gives 1, while the style is kept as given.
  pen->width = width < 1 ? 1 : width;
  PenObject* handle = pen.get();
  Gdi().pens.emplace(handle, std::move(pen));
  return handle;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DcObject* live = LiveDc(dc);
  if (live == nullptr) return nullptr;
  GdiObject* selected = LiveObject(object);
  if (selected == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  KELVAST_RECORD(std::string("SelectObject|") + KindName(selected));
  // The slot follows the object's kind, and the previous object of that kind is returned, so
  // selecting it again restores the context.
  GdiObject*& slot = selected->kind == GdiObject::Kind::Brush ? live->brush : live->pen;
  GdiObject* previous = slot;
  slot = selected;
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  GdiObject* live = LiveObject(object);
  if (live == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  KELVAST_RECORD(std::string("DeleteObject|") + KindName(live));
  // A default returns TRUE before the selection check.
  if (live->stock) return TRUE;  // a default object is never deleted
  // An object that is still selected into a device context stays.
  for (auto& [dc, owned] : Gdi().contexts) {
    if (owned->brush == live || owned->pen == live) return FALSE;
  }
  // The handle is in only one map, so one of these two erases does nothing.
  Gdi().brushes.erase(live);
  Gdi().pens.erase(live);
  return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  DcObject* live = LiveDc(dc);
  if (live == nullptr) return FALSE;
  KELVAST_RECORD("Rectangle|" + std::to_string(left) + "|" + std::to_string(top) + "|" + std::to_string(right) + "|" +
                 std::to_string(bottom));
  detail::ScreenPen pen;
  // A pen whose style is kNullPen draws no outline. The brush gives only its colour.
  pen.none = live->pen->style == kNullPen;
  pen.width = live->pen->width;
  pen.colour = live->pen->colour;
  detail::ScreenBrush brush;
  brush.colour = live->brush->colour;
  detail::CurrentPresenter().DrawRectangle(RECT{left, top, right, bottom}, pen, brush);
  return TRUE;
}

int SetBkMode(HDC dc, int mode) {
  DcObject* live = LiveDc(dc);
  if (live == nullptr) return 0;
  // A bad mode is not recorded and leaves the context unchanged.
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  KELVAST_RECORD("SetBkMode|" + std::to_string(mode));
  const int previous = live->backgroundMode;
  live->backgroundMode = mode;
  return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  DcObject* live = LiveDc(dc);
  // The colour itself is not checked, and the previous one is returned.
  if (live == nullptr) return 0xFFFFFFFF;  // CLR_INVALID
  KELVAST_RECORD("SetTextColor|" + detail::Hex(colour));
  const COLORREF previous = live->textColour;
  live->textColour = colour;
  return previous;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
  DcObject* live = LiveDc(dc);
  if (live == nullptr) return FALSE;
  if (length < 0 || (text == nullptr && length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string shown = Text(text, length);
  KELVAST_RECORD("TextOutA|" + std::to_string(x) + "|" + std::to_string(y) + "|" + shown);
  // The background colour is used only in OPAQUE mode. No call shown here changes it from
  // 0xFFFFFF.
  detail::CurrentPresenter().DrawText(x, y, shown, live->textColour, live->backgroundMode == OPAQUE,
                                      live->backgroundColour);
  return TRUE;
}

}  // namespace plat

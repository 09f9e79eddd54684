// The presentation on an X server, through the core protocol and its core
// font "fixed".
//
// libX11 is loaded when the presentation is chosen (dlopen of
// "libX11.so.6"), and the functions it needs are resolved into one table; the
// programs have no link-time tie to any X library. No library, or no server
// that answers, and the layer shows on the terminal instead.
//
// The connection thread (connection.h) owns the connection and is the only
// one that calls Xlib: every service here hands it its work and waits until it
// is done. Between jobs it has the presenter handle the server's events
// (exposures, keys and buttons of message boxes) and play the clips of
// animation controls.
//
// A request to end the program (HoldTerminationRequests) answers every open
// message box with OK, as the user would, so that the program can clean up
// and end by it.
//
// Dialogs: the template's size in dialog units goes through the font's base
// units (average width of the letters, height); a dialog without a caption is
// an override-redirect window with a raised frame of 3 pixels around its
// client area (DS_MODALFRAME), centred with DS_CENTER; it is mapped by
// ShowWindow. An animation control decodes its clip (RIFF "AVI ", 8-bit
// BI_RLE8 frames, delta frames included) and plays it at the
// clip's own rate; the colour of the first frame's top-left pixel is the
// clip's background and is drawn in the dialog's colour (ACS_TRANSPARENT),
// and the clip is centred in the control (ACS_CENTER). A progress bar is a
// framed well filled from the left to its position, 0 to 100.
//
// Message boxes are managed top-level windows, centred, titled with the
// caption, with the icon of their type, the text wrapped to 360 pixels and an
// OK button; Return, Enter, Escape, Space, a click on OK or closing the window
// answers them.
//
// The screen device context paints on the screen: each drawing lands in an
// override-redirect window that exactly covers what it paints and shows what
// lay on the screen there before, with the drawing on top. Repainting the
// screen removes these windows, and what lies below them paints itself again.
//
// The foreground window is the root window's _NET_ACTIVE_WINDOW; a window of
// another program exists while the server can tell its attributes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/internal.h"
#include "posix/presentation/windowing.h"
#include "posix/presentation/x11/clip.h"
#include "posix/presentation/x11/connection.h"
#include "posix/presentation/x11/xlib.h"

namespace plat::detail {

namespace {

// Colours of the dialogs and boxes.
constexpr COLORREF kFace = 0xC8D0D4;  // window background
constexpr COLORREF kLight = 0xFFFFFF;
constexpr COLORREF kShadow = 0x808080;
constexpr COLORREF kDark = 0x404040;
constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kBarFill = 0x800000;  // dark blue
constexpr COLORREF kErrorRed = 0x0000CC;
constexpr COLORREF kInfoBlue = 0xCC3300;
constexpr COLORREF kWarnYellow = 0x00CCFF;

constexpr UINT kStyleCaption = 0x00C00000;  // WS_CAPTION
constexpr UINT kStyleBorder = 0x00800000;   // WS_BORDER
constexpr UINT kStyleModalFrame = 0x80;     // DS_MODALFRAME
constexpr UINT kStyleCentre = 0x800;        // DS_CENTER
constexpr int kFrame = 3;
constexpr int kBoxMargin = 12;
constexpr int kBoxTextWidth = 360;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

// ---------------------------------------------------------------- windows
struct ShownControl {
  WindowObject* object;
  XRectangle area;  // in the dialog window
  bool bar = false;
  int position = 0;
  const Resource* clipSource = nullptr;
  std::unique_ptr<Clip> clip;
  bool playing = false;
  int frame = 0, first = 0, last = 0, repeat = -1;
  long long nextFrame = 0;
};

struct ShownDialog {
  WindowObject* object;
  Window window = 0;
  int width = 0, height = 0;
  int frame = 0;  // width of the frame around the client area
  bool mapped = false;
  std::vector<ShownControl> controls;
};

struct Box {
  std::string caption;
  std::vector<std::string> lines;
  UINT type = 0;
  Window window = 0;
  int width = 0, height = 0;
  int textX = 0, textY = 0;
  XRectangle button{};
  bool answered = false;
};

struct Patch {
  Window window;
  Pixmap pixmap;
  RECT area;
};

class X11Presenter final : public Presenter, public ConnectionUser {
 public:
  X11Presenter() = default;
  X11Presenter(const X11Presenter&) = delete;
  X11Presenter& operator=(const X11Presenter&) = delete;
  ~X11Presenter() override = default;

  // See X11Connection::Connect: once abandoned, the connection thread owns
  // this presenter.
  Link Connect() { return connection_.Connect(); }

  // ------------------------------------------------------------ services
  int MessageBox(const std::string& caption, const std::string& text, UINT type) override {
    Box box;
    box.caption = caption;
    box.type = type;
    // A request to end the program answers the box (Serve), as the user would.
    connection_.Run([&] { OpenBox(box, text); });
    connection_.WaitUntil([&] { return box.answered; });
    connection_.Run([&] { CloseBox(box); });
    return IDOK;
  }

  void WindowCreated(WindowObject* dialog) override {
    connection_.Run([&] { CreateDialogWindow(dialog); });
  }

  void WindowChanged(WindowObject* window) override {
    connection_.Run([&] { Change(window); });
  }

  void WindowDestroyed(WindowObject* dialog) override {
    connection_.Run([&] {
      auto* shown = static_cast<ShownDialog*>(dialog->shown);
      if (shown == nullptr) return;
      xlib.XDestroyWindow(display_, shown->window);
      std::erase(dialogs_, shown);
      delete shown;
      dialog->shown = nullptr;
    });
  }

  void CursorChanged(WORD id) override {
    connection_.Run([&] {
      // The wait cursor, and the arrow for every other.
      const bool wait = id == IDC_WAIT_ID;
      Cursor& cursor = cursors_[wait ? 1 : 0];
      if (cursor == 0) cursor = xlib.XCreateFontCursor(display_, wait ? XC_watch : XC_left_ptr);
      cursor_ = cursor;
      for (ShownDialog* shown : dialogs_) xlib.XDefineCursor(display_, shown->window, cursor_);
      for (Box* box : boxes_) xlib.XDefineCursor(display_, box->window, cursor_);
    });
  }

  std::optional<SIZE> ScreenSize() override { return screenSize_; }

  // Measured from the font's own metrics, which never change: no request.
  // Nothing once the server is gone.
  std::optional<SIZE> TextExtent(const std::string& text) override {
    std::optional<SIZE> extent;
    connection_.Run([&] { extent = Extent(text); });
    return extent;
  }

  void DrawRectangle(const RECT& outline, const ScreenPen& pen, const ScreenBrush& brush) override {
    // A pen of width w is centred on the outline: w/2 pixels outside it.
    const int width = pen.none ? 0 : pen.width;
    const int outside = width / 2;
    const int beyond = width > 0 ? (width - 1) / 2 : 0;
    const RECT area{outline.left - outside, outline.top - outside, outline.right + beyond, outline.bottom + beyond};
    connection_.Run([&] {
      const Patch* patch = PatchFor(area);
      if (patch == nullptr) return;
      const int x = area.left - patch->area.left;
      const int y = area.top - patch->area.top;
      const int w = area.right - area.left;
      const int h = area.bottom - area.top;
      Fill(patch->pixmap, brush.colour, x, y, w, h);
      if (width > 0) {
        Fill(patch->pixmap, pen.colour, x, y, w, width);
        Fill(patch->pixmap, pen.colour, x, y + h - width, w, width);
        Fill(patch->pixmap, pen.colour, x, y, width, h);
        Fill(patch->pixmap, pen.colour, x + w - width, y, width, h);
      }
      xlib.XClearWindow(display_, patch->window);
      xlib.XSync(display_, False);
    });
  }

  void DrawText(int x, int y, const std::string& text, COLORREF colour, bool opaque, COLORREF background) override {
    connection_.Run([&] {
      const SIZE extent = Extent(text);
      const Patch* patch = PatchFor(RECT{x, y, x + extent.cx, y + extent.cy});
      if (patch == nullptr) return;
      xlib.XSetForeground(display_, gc_, Pixel(colour));
      const int left = x - patch->area.left;
      const int baseline = y - patch->area.top + font_->ascent;
      const int length = static_cast<int>(text.size());
      if (opaque) {
        xlib.XSetBackground(display_, gc_, Pixel(background));
        xlib.XDrawImageString(display_, patch->pixmap, gc_, left, baseline, text.data(), length);
      } else {
        xlib.XDrawString(display_, patch->pixmap, gc_, left, baseline, text.data(), length);
      }
      xlib.XClearWindow(display_, patch->window);
      xlib.XSync(display_, False);
    });
  }

  void RepaintScreen(const RECT* area) override {
    connection_.Run([&] {
      std::erase_if(patches_, [&](const Patch& patch) {
        const RECT& r = patch.area;
        if (area != nullptr &&
            (r.right <= area->left || r.left >= area->right || r.bottom <= area->top || r.top >= area->bottom)) {
          return false;
        }
        xlib.XDestroyWindow(display_, patch.window);
        xlib.XFreePixmap(display_, patch.pixmap);
        return true;
      });
      xlib.XSync(display_, False);
    });
  }

  std::optional<HWND> ForegroundWindow() override {
    HWND found = nullptr;
    connection_.Run([&] {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      Window active = 0;
      if (xlib.XGetWindowProperty(display_, root_, activeAtom_, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                  &data) == Success &&
          data != nullptr) {
        if (type == XA_WINDOW && format == 32 && count == 1) {
          active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        }
        xlib.XFree(data);
      }
      if (active == 0) return;
      for (ShownDialog* shown : dialogs_) {
        if (shown->window == active) found = shown->object;
      }
      for (WindowObject* window : foreign_) {
        if (window->native == active) found = window;
      }
      if (found == nullptr) {
        found = new WindowObject(WindowObject::Kind::Foreign);  // kept to the end
        found->native = active;
        foreign_.push_back(found);
      }
    });
    return found;
  }

  std::optional<bool> WindowExists(HWND window) override {
    std::optional<bool> exists;
    connection_.Run([&] {
      for (WindowObject* known : foreign_) {
        if (known != window) continue;
        XWindowAttributes attributes;
        exists = xlib.XGetWindowAttributes(display_, known->native, &attributes) != 0;
      }
    });
    return exists;
  }

  // ------------------------------------------------------------ the connection's calls
  void Opened(Display* display, XFontStruct* font) override {
    display_ = display;
    font_ = font;
    screen_ = DefaultScreen(display);
    root_ = RootWindow(display, screen_);
    depth_ = DefaultDepth(display, screen_);
    screenSize_ = SIZE{DisplayWidth(display, screen_), DisplayHeight(display, screen_)};
    XGCValues values{};
    values.font = font->fid;
    gc_ = xlib.XCreateGC(display, root_, GCFont, &values);
    values.subwindow_mode = IncludeInferiors;
    copyGc_ = xlib.XCreateGC(display, root_, GCSubwindowMode, &values);
    deleteAtom_ = xlib.XInternAtom(display, "WM_DELETE_WINDOW", False);
    protocolsAtom_ = xlib.XInternAtom(display, "WM_PROTOCOLS", False);
    activeAtom_ = xlib.XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    baseX_ = (TextWidth(letters) / 26 + 1) / 2;
    baseY_ = LineHeight();
  }

  // Every box still open is answered.
  void TerminationHeld() override {
    for (Box* box : boxes_) {
      if (!box->answered) Answer(*box);
    }
  }

 private:
  // ------------------------------------------------------------ drawing
  unsigned long Pixel(COLORREF colour) {
    for (const auto& [known, pixel] : colours_) {
      if (known == colour) return pixel;
    }
    XColor wanted{};
    wanted.red = static_cast<unsigned short>((colour & 0xFF) * 257);
    wanted.green = static_cast<unsigned short>(((colour >> 8) & 0xFF) * 257);
    wanted.blue = static_cast<unsigned short>(((colour >> 16) & 0xFF) * 257);
    wanted.flags = DoRed | DoGreen | DoBlue;
    xlib.XAllocColor(display_, DefaultColormap(display_, screen_), &wanted);
    colours_.emplace_back(colour, wanted.pixel);
    return wanted.pixel;
  }

  void Fill(Drawable target, COLORREF colour, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    xlib.XSetForeground(display_, gc_, Pixel(colour));
    xlib.XFillRectangle(display_, target, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }

  // A raised (or, with `sunken`, lowered) edge of `width` pixels.
  void Edge(Drawable target, int x, int y, int w, int h, bool sunken) {
    const COLORREF outerLight = sunken ? kShadow : kFace;
    const COLORREF outerDark = sunken ? kLight : kDark;
    const COLORREF innerLight = sunken ? kDark : kLight;
    const COLORREF innerDark = sunken ? kFace : kShadow;
    Fill(target, outerDark, x, y, w, h);
    Fill(target, outerLight, x, y, w - 1, h - 1);
    Fill(target, innerDark, x + 1, y + 1, w - 2, h - 2);
    Fill(target, innerLight, x + 1, y + 1, w - 3, h - 3);
    Fill(target, kFace, x + 2, y + 2, w - 4, h - 4);
  }

  void Text(Drawable target, int x, int top, const std::string& text) {
    xlib.XDrawString(display_, target, gc_, x, top + font_->ascent, text.data(), static_cast<int>(text.size()));
  }

  int TextWidth(const std::string& text) { return xlib.XTextWidth(font_, text.data(), static_cast<int>(text.size())); }
  int LineHeight() const { return font_->ascent + font_->descent; }
  SIZE Extent(const std::string& text) { return SIZE{TextWidth(text), LineHeight()}; }

  // The screen's paint over `area`: a window that shows what lay there, with
  // the drawings on top of it. An earlier one that covers the area serves.
  const Patch* PatchFor(const RECT& area) {
    for (auto it = patches_.rbegin(); it != patches_.rend(); ++it) {
      const RECT& r = it->area;
      if (r.left <= area.left && r.top <= area.top && r.right >= area.right && r.bottom >= area.bottom) {
        return &*it;
      }
    }
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767) return nullptr;
    const Pixmap pixmap = xlib.XCreatePixmap(display_, root_, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                             static_cast<unsigned>(depth_));
    xlib.XCopyArea(display_, root_, pixmap, copyGc_, area.left, area.top, static_cast<unsigned>(w),
                   static_cast<unsigned>(h), 0, 0);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = pixmap;
    const Window window =
        xlib.XCreateWindow(display_, root_, area.left, area.top, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
    xlib.XMapRaised(display_, window);
    patches_.push_back(Patch{window, pixmap, area});
    return &patches_.back();
  }

  // ------------------------------------------------------------ dialogs
  int Units(int value, int base, int divisor) const { return (value * base + divisor / 2) / divisor; }

  void CreateDialogWindow(WindowObject* dialog) {
    const DialogTemplate* layout = dialog->layout;
    if (layout == nullptr) return;
    auto shown = std::make_unique<ShownDialog>();
    shown->object = dialog;
    const bool captioned = (layout->style & kStyleCaption) == kStyleCaption;
    if (!captioned) {
      shown->frame = (layout->style & kStyleModalFrame) != 0 ? kFrame : (layout->style & kStyleBorder) != 0 ? 1 : 0;
    }
    shown->width = Units(layout->cx, baseX_, 4) + 2 * shown->frame;
    shown->height = Units(layout->cy, baseY_, 8) + 2 * shown->frame;
    int x = Units(layout->x, baseX_, 4);
    int y = Units(layout->y, baseY_, 8);
    if ((layout->style & kStyleCentre) != 0) {
      x = (screenSize_.cx - shown->width) / 2;
      y = (screenSize_.cy - shown->height) / 2;
    }
    for (WindowObject* child : dialog->children) {
      const DialogControl* item = child->item;
      if (item == nullptr) continue;
      ShownControl control;
      control.object = child;
      control.area.x = static_cast<short>(shown->frame + Units(item->x, baseX_, 4));
      control.area.y = static_cast<short>(shown->frame + Units(item->y, baseY_, 8));
      control.area.width = static_cast<unsigned short>(Units(item->cx, baseX_, 4));
      control.area.height = static_cast<unsigned short>(Units(item->cy, baseY_, 8));
      control.bar = child->controlClass == WindowObject::ControlClass::ProgressBar;
      shown->controls.push_back(std::move(control));
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = captioned ? False : True;
    attributes.background_pixel = Pixel(kFace);
    attributes.event_mask = ExposureMask;
    attributes.cursor = cursor_;
    shown->window =
        xlib.XCreateWindow(display_, root_, x, y, static_cast<unsigned>(shown->width),
                           static_cast<unsigned>(shown->height), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel | CWEventMask | (cursor_ != 0 ? CWCursor : 0), &attributes);
    if (captioned && layout->title != nullptr) xlib.XStoreName(display_, shown->window, layout->title);
    dialog->shown = shown.get();
    dialogs_.push_back(shown.release());
  }

  void Change(WindowObject* window) {
    WindowObject* dialog = window->kind == WindowObject::Kind::Control ? window->parent : window;
    auto* shown = dialog != nullptr ? static_cast<ShownDialog*>(dialog->shown) : nullptr;
    if (shown == nullptr) return;
    if (window == dialog) {
      if (dialog->visible != shown->mapped) {
        shown->mapped = dialog->visible;
        if (shown->mapped) {
          xlib.XMapRaised(display_, shown->window);
        } else {
          xlib.XUnmapWindow(display_, shown->window);
        }
      }
      Paint(*shown);
      xlib.XSync(display_, False);
      return;
    }
    for (ShownControl& control : shown->controls) {
      if (control.object != window) continue;
      control.position = window->position;
      if (control.clipSource != window->clip) {
        control.clipSource = window->clip;
        control.clip.reset();
        auto clip = std::make_unique<Clip>();
        if (window->clip != nullptr &&
            ReadClip(static_cast<const unsigned char*>(window->clip->data), window->clip->size, *clip)) {
          control.clip = std::move(clip);
        }
      }
      const bool start = window->playing && !control.playing;
      control.playing = window->playing && control.clip != nullptr;
      if (start && control.playing) {
        const int count = static_cast<int>(control.clip->frames.size());
        control.first = window->playFrom < count ? window->playFrom : count - 1;
        control.last = window->playTo < count ? window->playTo : count - 1;
        control.repeat = window->playRepeat;
        control.frame = control.first;
        control.nextFrame = NowMicroseconds() + control.clip->frameMicroseconds;
      }
      if (shown->mapped) PaintControl(*shown, control);
    }
    xlib.XSync(display_, False);
  }

  void Paint(const ShownDialog& shown) {
    if (!shown.mapped) return;
    if (shown.frame == kFrame) {
      Edge(shown.window, 0, 0, shown.width, shown.height, false);
    } else if (shown.frame == 1) {
      Fill(shown.window, kBlack, 0, 0, shown.width, shown.height);
      Fill(shown.window, kFace, 1, 1, shown.width - 2, shown.height - 2);
    }
    for (const ShownControl& control : shown.controls) PaintControl(shown, control);
  }

  void PaintControl(const ShownDialog& shown, const ShownControl& control) {
    const XRectangle& r = control.area;
    if (control.bar) {
      Fill(shown.window, kShadow, r.x, r.y, r.width, r.height);  // the border
      Fill(shown.window, kFace, r.x + 1, r.y + 1, r.width - 2, r.height - 2);
      const int inner = r.width - 4;
      Fill(shown.window, kBarFill, r.x + 2, r.y + 2, inner * control.position / 100, r.height - 4);
      return;
    }
    if (control.clip == nullptr) return;
    const Clip& clip = *control.clip;
    const auto& pixels = clip.frames[static_cast<std::size_t>(control.frame)];
    const unsigned char key = clip.frames.front().front();
    const int left = r.x + (r.width - clip.width) / 2;
    const int top = r.y + (r.height - clip.height) / 2;
    int drawn = -1;  // the colour set last
    for (int y = 0; y < clip.height; ++y) {
      const unsigned char* row = &pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(clip.width)];
      for (int x = 0; x < clip.width;) {
        const int index = row[x];
        int end = x + 1;
        while (end < clip.width && row[end] == index) ++end;
        if (index != drawn) {
          xlib.XSetForeground(display_, gc_, Pixel(index == key ? kFace : clip.palette[index]));
          drawn = index;
        }
        xlib.XFillRectangle(display_, shown.window, gc_, left + x, top + y, static_cast<unsigned>(end - x), 1);
        x = end;
      }
    }
  }

  // Moves every playing clip on to the frame it is due for.
  long long Animate() override {
    long long soonest = -1;
    const long long now = NowMicroseconds();
    for (ShownDialog* shown : dialogs_) {
      for (ShownControl& control : shown->controls) {
        if (!control.playing) continue;
        if (now >= control.nextFrame) {
          if (control.frame < control.last) {
            ++control.frame;
          } else if (control.repeat < 0 || --control.repeat > 0) {
            control.frame = control.first;
          } else {
            control.playing = false;
            continue;
          }
          control.nextFrame += control.clip->frameMicroseconds;
          if (control.nextFrame <= now) control.nextFrame = now + control.clip->frameMicroseconds;
          if (shown->mapped) PaintControl(*shown, control);
        }
        const long long left = control.nextFrame - now;
        if (soonest < 0 || left < soonest) soonest = left;
      }
    }
    return soonest;
  }

  // ------------------------------------------------------------ message boxes
  void OpenBox(Box& box, const std::string& text) {
    // Lines: the text's own, each wrapped at the last blank that fits the
    // width; a word wider than that is cut.
    std::string clean;
    for (char c : text) {
      if (c != '\r') clean += c;
    }
    const char* all = clean.c_str();
    for (std::size_t start = 0; start <= clean.size();) {
      std::size_t end = clean.find('\n', start);
      if (end == std::string::npos) end = clean.size();
      std::size_t line = start;
      do {
        std::size_t fits = line;
        std::size_t blank = 0;
        while (fits < end && xlib.XTextWidth(font_, all + line, static_cast<int>(fits + 1 - line)) <= kBoxTextWidth) {
          if (all[fits] == ' ') blank = fits;
          ++fits;
        }
        if (fits < end && blank > line) fits = blank;
        if (fits == line && fits < end) ++fits;
        box.lines.emplace_back(all + line, fits - line);
        line = fits < end && all[fits] == ' ' ? fits + 1 : fits;
      } while (line < end);
      start = end + 1;
    }
    while (box.lines.size() > 1 && box.lines.back().empty()) box.lines.pop_back();

    const int lineHeight = LineHeight();
    const bool icon = (box.type & 0xF0) != 0;
    int textWidth = 0;
    for (const auto& line : box.lines) textWidth = std::max(textWidth, TextWidth(line));
    const int textHeight = static_cast<int>(box.lines.size()) * lineHeight;
    const int body = std::max(icon ? 32 : 0, textHeight);
    box.textX = kBoxMargin + (icon ? 32 + kBoxMargin : 0);
    box.textY = kBoxMargin + (body - textHeight) / 2;
    box.width = std::max(box.textX + textWidth + kBoxMargin, kButtonWidth + 2 * kBoxMargin);
    box.button = XRectangle{static_cast<short>((box.width - kButtonWidth) / 2),
                            static_cast<short>(2 * kBoxMargin + body), kButtonWidth, kButtonHeight};
    box.height = box.button.y + kButtonHeight + kBoxMargin;

    XSetWindowAttributes attributes{};
    attributes.background_pixel = Pixel(kFace);
    attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    attributes.cursor = cursor_;
    const int x = (screenSize_.cx - box.width) / 2;
    const int y = (screenSize_.cy - box.height) / 2;
    box.window = xlib.XCreateWindow(display_, root_, x, y, static_cast<unsigned>(box.width),
                                    static_cast<unsigned>(box.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                    CWBackPixel | CWEventMask | (cursor_ != 0 ? CWCursor : 0), &attributes);
    xlib.XStoreName(display_, box.window, box.caption.c_str());
    xlib.XSetWMProtocols(display_, box.window, &deleteAtom_, 1);
    xlib.XMapRaised(display_, box.window);
    boxes_.push_back(&box);
  }

  void CloseBox(Box& box) {
    std::erase(boxes_, &box);
    xlib.XDestroyWindow(display_, box.window);
    xlib.XSync(display_, False);
  }

  void Answer(Box& box) {
    connection_.Announce([&] { box.answered = true; });
  }

  void PaintBox(Box& box) {
    const Window w = box.window;
    // The icon of the box's type: a circle with a sign, or a triangle.
    const int ix = kBoxMargin;
    const int iy = kBoxMargin;
    const UINT kind = box.type & 0xF0;
    const char* sign = kind == 0x20 ? "?" : kind == 0x30 ? "!" : kind == 0x40 ? "i" : nullptr;
    if (kind == 0x30) {
      XPoint corners[] = {{static_cast<short>(ix + 16), static_cast<short>(iy + 1)},
                          {static_cast<short>(ix + 31), static_cast<short>(iy + 30)},
                          {static_cast<short>(ix), static_cast<short>(iy + 30)}};
      xlib.XSetForeground(display_, gc_, Pixel(kWarnYellow));
      xlib.XFillPolygon(display_, w, gc_, corners, 3, Convex, CoordModeOrigin);
      xlib.XSetForeground(display_, gc_, Pixel(kBlack));
    } else if (kind != 0) {
      xlib.XSetForeground(display_, gc_, Pixel(kind == 0x10 ? kErrorRed : kInfoBlue));
      xlib.XFillArc(display_, w, gc_, ix, iy, 32, 32, 0, 360 * 64);
      xlib.XSetForeground(display_, gc_, Pixel(kLight));
    }
    if (kind == 0x10) {
      xlib.XSetLineAttributes(display_, gc_, 3, LineSolid, CapButt, JoinMiter);
      xlib.XDrawLine(display_, w, gc_, ix + 10, iy + 10, ix + 22, iy + 22);
      xlib.XDrawLine(display_, w, gc_, ix + 22, iy + 10, ix + 10, iy + 22);
      xlib.XSetLineAttributes(display_, gc_, 0, LineSolid, CapButt, JoinMiter);
    } else if (sign != nullptr) {
      Text(w, ix + 16 - TextWidth(sign) / 2, iy + 16 - LineHeight() / 2 + 2, sign);
    }
    xlib.XSetForeground(display_, gc_, Pixel(kBlack));
    const int lineHeight = LineHeight();
    for (std::size_t i = 0; i < box.lines.size(); ++i) {
      Text(w, box.textX, box.textY + static_cast<int>(i) * lineHeight, box.lines[i]);
    }
    const XRectangle& b = box.button;
    Fill(w, kBlack, b.x, b.y, b.width, b.height);  // the default button's frame
    Edge(w, b.x + 1, b.y + 1, b.width - 2, b.height - 2, false);
    xlib.XSetForeground(display_, gc_, Pixel(kBlack));
    Text(w, b.x + (b.width - TextWidth("OK")) / 2, b.y + (b.height - lineHeight) / 2, "OK");
  }

  // ------------------------------------------------------------ events
  void Handle(XEvent& event) override {
    const Window target = event.xany.window;
    if (event.type == Expose && event.xexpose.count == 0) {
      for (ShownDialog* shown : dialogs_) {
        if (shown->window == target) Paint(*shown);
      }
    }
    for (Box* box : boxes_) {
      if (box->window != target || box->answered) continue;
      switch (event.type) {
        case Expose:
          if (event.xexpose.count == 0) PaintBox(*box);
          break;
        case MapNotify:
          xlib.XSetInputFocus(display_, box->window, RevertToParent, CurrentTime);
          break;
        case KeyPress: {
          const KeySym key = xlib.XLookupKeysym(&event.xkey, 0);
          if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space) {
            Answer(*box);
          }
          break;
        }
        case ButtonRelease: {
          const XRectangle& b = box->button;
          const int x = event.xbutton.x;
          const int y = event.xbutton.y;
          if (event.xbutton.button == Button1 && x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) {
            Answer(*box);
          }
          break;
        }
        case ClientMessage:
          if (event.xclient.message_type == protocolsAtom_ &&
              static_cast<Atom>(event.xclient.data.l[0]) == deleteAtom_) {
            Answer(*box);
          }
          break;
        default:
          break;
      }
    }
  }

  X11Connection connection_{*this};

  // Set by the connection thread before it tells Connect the display serves.
  Display* display_ = nullptr;
  XFontStruct* font_ = nullptr;
  int screen_ = 0;
  Window root_ = 0;
  int depth_ = 24;
  SIZE screenSize_{};
  GC gc_ = nullptr;
  GC copyGc_ = nullptr;
  Atom deleteAtom_ = 0, protocolsAtom_ = 0, activeAtom_ = 0;
  int baseX_ = 6, baseY_ = 13;
  Cursor cursor_ = 0;
  Cursor cursors_[2] = {};  // the arrow, the wait cursor

  // Owned by the thread.
  std::vector<std::pair<COLORREF, unsigned long>> colours_;
  std::vector<ShownDialog*> dialogs_;
  std::vector<Box*> boxes_;
  std::vector<Patch> patches_;
  std::vector<WindowObject*> foreign_;  // windows of other programs met so far
};

}  // namespace

Presenter* OpenX11Presenter() {
  // Without a display named there is none to open: the library is not even
  // loaded, which would cost the start of every run a few libraries.
  const char* named = std::getenv("DISPLAY");
  if (named == nullptr || *named == '\0') return nullptr;
  if (!LoadX11()) return nullptr;
  auto* presenter = new X11Presenter;
  switch (presenter->Connect()) {
    case Link::Serving:
      return presenter;
    case Link::Abandoned:
      return nullptr;  // the connection thread owns it now
    default:
      delete presenter;
      return nullptr;
  }
}

}  // namespace plat::detail

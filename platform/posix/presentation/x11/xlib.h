// The Xlib functions the X presentation calls, as one table of pointers that
// LoadX11 fills from the library it loads (dlopen of "libX11.so.6", or the
// library KELVAST_X11_LIBRARY names in a test build): the programs have no
// link-time tie to any X library. Only the connection thread calls them.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plat::detail {

// clang-format off
#define KELVAST_X_FUNCTIONS(F)                                                                             \
  F(XOpenDisplay) F(XCreateWindow) F(XMapRaised) F(XUnmapWindow) F(XDestroyWindow)                         \
  F(XCreateGC) F(XSetForeground) F(XSetBackground) F(XFillRectangle) F(XDrawString)                        \
  F(XDrawImageString) F(XLoadQueryFont) F(XTextWidth) F(XFlush) F(XSync)                                   \
  F(XPending) F(XNextEvent) F(XInternAtom) F(XSetWMProtocols) F(XStoreName)                                \
  F(XCreateFontCursor) F(XDefineCursor) F(XAllocColor) F(XGetWindowProperty) F(XFree)                      \
  F(XGetWindowAttributes) F(XSetErrorHandler) F(XSetIOErrorHandler) F(XSetInputFocus) F(XLookupKeysym)     \
  F(XCopyArea) F(XCreatePixmap) F(XFreePixmap) F(XClearWindow) F(XFillArc)                                 \
  F(XDrawLine) F(XSetLineAttributes) F(XFillPolygon) F(XCloseDisplay)
// clang-format on

// The functions, in the order of their names below: one table of pointers,
// filled by one loop.
struct XFunctions {
#define KELVAST_X_MEMBER(name) decltype(&::name) name;  // NOLINT(bugprone-macro-parentheses): a declaration
  KELVAST_X_FUNCTIONS(KELVAST_X_MEMBER)
#undef KELVAST_X_MEMBER
};

// The table; empty until LoadX11 has filled it.
extern XFunctions xlib;

// Loads the X library and resolves every function of the table; false when
// the library or one of its functions is missing.
bool LoadX11();

}  // namespace plat::detail

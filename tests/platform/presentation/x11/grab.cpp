// Writes the X screen, or a part of it, as a PNG file: the pictures of the
// README. Usage:
//   x11_grab OUTPUT.png                    the whole screen
//   x11_grab OUTPUT.png X Y WIDTH HEIGHT   a rectangle
//   x11_grab OUTPUT.png centre WIDTH HEIGHT  a rectangle in the middle
//   x11_grab OUTPUT.png window NAME        a named top-level window and 8
//                                          pixels around it
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zlib_streams.h"

namespace {

// Writes the value big-endian, so 640 becomes the bytes 00 00 02 80.
void Put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A PNG chunk: the length counts only the data, the 4-character type must be readable, and the
// CRC32 covers the type and data but not the length.
void Chunk(std::string& out, const char* type, const std::string& data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  Put32(out, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Scales one colour field to 0..255. With mask 0xF800 the shift is 11 and the field's largest
// value is 31, so a field of 16 gives 16*255/31 = 131; a zero mask returns 0 before the bit search
// could loop forever.
int Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  return static_cast<int>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

}  // namespace

int main(int argc, char** argv) {
  // The argument counts are 2 for the whole screen, 4 for a window, 5 for centre, and 6 for a
  // rectangle.
  if (argc != 2 && argc != 4 && argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: x11_grab OUTPUT.png [X Y WIDTH HEIGHT | centre WIDTH HEIGHT | window NAME]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x11_grab: no X server\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  int x = 0, y = 0;
  int width = DisplayWidth(display, screen);
  int height = DisplayHeight(display, screen);
  const std::string mode = argc > 2 ? argv[2] : "";
  if (argc == 6) {
    x = std::atoi(argv[2]);
    y = std::atoi(argv[3]);
    width = std::atoi(argv[4]);
    height = std::atoi(argv[5]);
  } else if (argc == 5 && mode == "centre") {
    x = (width - std::atoi(argv[3])) / 2;
    y = (height - std::atoi(argv[4])) / 2;
    width = std::atoi(argv[3]);
    height = std::atoi(argv[4]);
  } else if (argc == 4 && mode == "window") {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool found = false;
    // Only direct children of the root window are searched; the first viewable one with the exact
    // name wins and gains 8 pixels on each side, hence the +16.
    XQueryTree(display, RootWindow(display, screen), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes a;
      if (XFetchName(display, children[i], &name) != 0 && name != nullptr && std::string(name) == argv[3] &&
          XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state == IsViewable) {
        x = a.x - 8;
        y = a.y - 8;
        width = a.width + 16;
        height = a.height + 16;
        found = true;
      }
      if (name != nullptr) XFree(name);
    }
    if (children != nullptr) XFree(children);
    if (!found) {
      std::fprintf(stderr, "x11_grab: no window named %s\n", argv[3]);
      return 1;
    }
  } else if (argc != 2) {
    std::fprintf(stderr, "x11_grab: unknown part %s\n", argv[2]);
    return 2;
  }
  XImage* image = XGetImage(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return 1;
  std::string raw;
  // Each PNG row starts with filter byte 0 followed by RGB triples, giving 1 + 3*width bytes per
  // row.
  for (int row = 0; row < height; ++row) {
    raw += '\0';  // no filter
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      raw += static_cast<char>(Channel(pixel, image->red_mask));
      raw += static_cast<char>(Channel(pixel, image->green_mask));
      raw += static_cast<char>(Channel(pixel, image->blue_mask));
    }
  }
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, static_cast<std::uint32_t>(width));
  Put32(header, static_cast<std::uint32_t>(height));
  // The five bytes after width and height are bit depth 8, colour type 2 for RGB, then
  // compression, filter and interlace all set to 0.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", testsupport::Deflate(raw));
  Chunk(png, "IEND", "");
  std::FILE* out = std::fopen(argv[1], "wb");
  // A failure to open, write or close is reported with the output name and ends the program with
  // 1.
  if (out == nullptr || std::fwrite(png.data(), 1, png.size(), out) != png.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}

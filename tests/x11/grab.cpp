// Writes the X screen (or a rectangle of it) as a PNG file: the pictures of
// the README. Usage: x11_grab OUTPUT.png [X Y WIDTH HEIGHT]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Writes the value most significant byte first, the order PNG uses; for example, 266 becomes 00 00
// 01 0A.
void Put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts only the data, while the CRC covers the four-character type and the data but
// not the length.
void Chunk(std::string& out, const char* type, const std::string& data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  Put32(out, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Scales a channel's masked bits to the range 0 to 255. With mask 0xF800 and pixel 0xF800 the
// shift is 11, which gives 31 * 255 / 31 = 255. A zero mask gives 0.
int Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  return static_cast<int>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

}  // namespace

int main(int argc, char** argv) {
  // The tool takes either the output file alone or the output file and four numbers, and exits
  // with 2 otherwise.
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: x11_grab OUTPUT.png [X Y WIDTH HEIGHT]\n");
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
  // The rectangle replaces the whole screen, and its numbers are read with atoi.
  if (argc == 6) {
    x = std::atoi(argv[2]);
    y = std::atoi(argv[3]);
    width = std::atoi(argv[4]);
    height = std::atoi(argv[5]);
  }
  XImage* image = XGetImage(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // XGetImage returns null when it cannot read the rectangle, and the tool then exits with 1.
  if (image == nullptr) return 1;
  std::string raw;
  // Each row is one filter byte followed by three bytes a pixel, so raw holds height * (1 + 3 *
  // width) bytes; a 2 by 2 grab gives 14.
  for (int row = 0; row < height; ++row) {
    raw += '\0';  // no filter
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      raw += static_cast<char>(Channel(pixel, image->red_mask));
      raw += static_cast<char>(Channel(pixel, image->green_mask));
      raw += static_cast<char>(Channel(pixel, image->blue_mask));
    }
  }
  // compressBound sizes the buffer for the worst case, and compress2 at level 9 then sets
  // packedSize to the length it actually wrote.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<Bytef> packed(packedSize);
  compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, static_cast<std::uint32_t>(width));
  Put32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", std::string(reinterpret_cast<char*>(packed.data()), packedSize));
  // An empty IEND chunk ends the file.
  Chunk(png, "IEND", "");
  std::FILE* out = std::fopen(argv[1], "wb");
  // Failing to open the file, a short write or a failed close each report through perror and exit
  // with 1.
  if (out == nullptr || std::fwrite(png.data(), 1, png.size(), out) != png.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}

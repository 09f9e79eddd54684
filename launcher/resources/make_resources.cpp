// Makes the launcher's pictures and writes them as byte arrays into a C++
// source file that the launcher is built with:
//   - the animation clip: a RIFF "AVI " file, one video stream "RLE " (BI_RLE8),
//     260 x 40 pixels, 16-colour palette, 17 frames of 100000 microseconds,
//     an idx1 entry per frame. A sheet of paper travels from a parcel on the
//     left to a folder on the right, along a track that fills behind it.
//     The first frame is a whole picture (a key frame); each later frame
//     holds only the pixels that changed since the frame before it.
//   - the icon: a 32 x 32, 16-colour .ico file showing a parcel with an arrow.
// Usage: make_resources OUTPUT.cpp
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kClipWidth = 260;
constexpr int kClipHeight = 40;
constexpr int kFrames = 17;
constexpr std::uint32_t kFrameMicroseconds = 100000;
constexpr int kIconSize = 32;

// The 16 colours of both pictures (red, green, blue).
constexpr std::uint8_t kPalette[16][3] = {{192, 192, 192}, {0, 0, 0},     {128, 0, 0},   {0, 128, 0},
                                          {128, 128, 0},   {0, 0, 128},   {128, 0, 128}, {0, 128, 128},
                                          {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                          {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
enum Colour : std::uint8_t {
  kSilver = 0,
  kBlack = 1,
  kMaroon = 2,
  kOlive = 4,
  kNavy = 5,
  kGrey = 8,
  kYellow = 11,
  kBlue = 12,
  kWhite = 15
};

void Put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(Bytes& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void PutTag(Bytes& out, const char* tag) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(tag[i]));
  }
}
void Patch32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// A chunk or list: tag, size placeholder; Close fills the size and pads.
std::size_t Open(Bytes& out, const char* tag) {
  PutTag(out, tag);
  const std::size_t at = out.size();
  Put32(out, 0);
  return at;
}
void Close(Bytes& out, std::size_t sizeAt) {
  Patch32(out, sizeAt, static_cast<std::uint32_t>(out.size() - sizeAt - 4));
  if (out.size() % 2 != 0) {
    out.push_back(0);
  }
}

struct Picture {
  int width, height;
  std::vector<std::uint8_t> pixels;  // top row first
  Picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), kSilver) {}
  void Fill(int left, int top, int right, int bottom, std::uint8_t colour) {
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        if (x >= 0 && x < width && y >= 0 && y < height) {
          pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = colour;
        }
      }
    }
  }
  void Frame(int left, int top, int right, int bottom, std::uint8_t colour) {
    Fill(left, top, right, top + 1, colour);
    Fill(left, bottom - 1, right, bottom, colour);
    Fill(left, top, left + 1, bottom, colour);
    Fill(right - 1, top, right, bottom, colour);
  }
  std::uint8_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

void DrawParcel(Picture& p, int left, int top, int size) {
  p.Fill(left, top, left + size, top + size, kOlive);
  p.Frame(left, top, left + size, top + size, kBlack);
  p.Fill(left + size / 2 - 2, top, left + size / 2 + 2, top + size, kMaroon);
  p.Fill(left, top + size / 2 - 2, left + size, top + size / 2 + 2, kMaroon);
}

void DrawFolder(Picture& p, int left, int top) {
  p.Fill(left, top, left + 14, top + 5, kYellow);
  p.Frame(left, top, left + 14, top + 5, kBlack);
  p.Fill(left, top + 4, left + 32, top + 28, kYellow);
  p.Frame(left, top + 4, left + 32, top + 28, kBlack);
}

void DrawSheet(Picture& p, int left, int top) {
  p.Fill(left, top, left + 14, top + 18, kWhite);
  p.Frame(left, top, left + 14, top + 18, kBlack);
  for (int line = 0; line < 4; ++line) {
    p.Fill(left + 3, top + 4 + 3 * line, left + 11, top + 5 + 3 * line, kNavy);
  }
}

Picture ClipFrame(int frame) {
  Picture p(kClipWidth, kClipHeight);
  DrawParcel(p, 8, 6, 28);
  DrawFolder(p, 220, 6);
  // The track: blue where the sheet has passed, grey ahead of it.
  const int sheetLeft = 44 + frame * 10;
  p.Fill(44, 30, sheetLeft, 33, kBlue);
  p.Fill(sheetLeft, 30, 216, 33, kGrey);
  DrawSheet(p, sheetLeft, 8 + (frame % 2 == 0 ? 0 : 2));
  return p;
}

// Run-length encoding of 8-bit pixels: rows from the bottom up, each row as
// (count, colour) pairs ending with 0 0; the picture ends with 0 1.
Bytes EncodeRle8(const Picture& p) {
  Bytes out;
  for (int y = p.height - 1; y >= 0; --y) {
    int x = 0;
    while (x < p.width) {
      const std::uint8_t colour = p.At(x, y);
      int run = 1;
      while (x + run < p.width && run < 255 && p.At(x + run, y) == colour) {
        ++run;
      }
      out.push_back(static_cast<std::uint8_t>(run));
      out.push_back(colour);
      x += run;
    }
    out.push_back(0);
    out.push_back(y == 0 ? 1 : 0);
  }
  return out;
}

// Run-length encoding of the pixels that changed from `before` to `after`.
// Unchanged stretches are skipped: 0 0 moves to the start of the next row,
// 0 2 dx dy moves right by dx and on by dy rows; the picture ends with 0 1 as
// soon as nothing further changes. Changed stretches are (count, colour)
// pairs. Rows run from the bottom up, as in a whole picture.
Bytes EncodeRle8Delta(const Picture& before, const Picture& after) {
  // Two changed stretches this close together are sent as one: re-sending the
  // unchanged pixels between them costs no more than a move.
  constexpr int kJoinGap = 4;
  Bytes out;
  int cursorX = 0;
  int cursorRow = 0;  // 0 is the bottom row
  const auto move = [&](int dx, int dy) {
    while (dx > 0 || dy > 0) {
      const int stepX = dx > 255 ? 255 : dx;
      const int stepY = dy > 255 ? 255 : dy;
      out.push_back(0);
      out.push_back(2);
      out.push_back(static_cast<std::uint8_t>(stepX));
      out.push_back(static_cast<std::uint8_t>(stepY));
      dx -= stepX;
      dy -= stepY;
    }
  };
  for (int row = 0; row < after.height; ++row) {
    const int y = after.height - 1 - row;
    const auto changed = [&](int x) { return before.At(x, y) != after.At(x, y); };
    int x = 0;
    while (x < after.width) {
      if (!changed(x)) {
        ++x;
        continue;
      }
      // One stretch: from x up to the last changed pixel that is followed by
      // fewer than kJoinGap unchanged ones before the next change.
      int end = x + 1;
      for (int next = end; next < after.width && next - end < kJoinGap; ++next) {
        if (changed(next)) {
          end = next + 1;
        }
      }
      // Move the cursor to (x, row).
      if (row > cursorRow && x < cursorX) {
        out.push_back(0);  // end of row: to the start of the next one
        out.push_back(0);
        ++cursorRow;
        cursorX = 0;
      }
      move(x - cursorX, row - cursorRow);
      cursorX = x;
      cursorRow = row;
      while (cursorX < end) {
        const std::uint8_t colour = after.At(cursorX, y);
        int run = 1;
        while (cursorX + run < end && run < 255 && after.At(cursorX + run, y) == colour) {
          ++run;
        }
        out.push_back(static_cast<std::uint8_t>(run));
        out.push_back(colour);
        cursorX += run;
      }
      x = end;
    }
  }
  out.push_back(0);
  out.push_back(1);
  return out;
}

void PutPalette(Bytes& out) {
  for (const auto& colour : kPalette) {
    out.push_back(colour[2]);
    out.push_back(colour[1]);
    out.push_back(colour[0]);
    out.push_back(0);
  }
}

void PutBitmapHeader(Bytes& out, int width, int height, int bits, std::uint32_t compression, std::uint32_t imageSize) {
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(width));
  Put32(out, static_cast<std::uint32_t>(height));
  Put16(out, 1);
  Put16(out, static_cast<std::uint32_t>(bits));
  Put32(out, compression);
  Put32(out, imageSize);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 16);  // colours used
  Put32(out, 0);
}

Bytes MakeClip() {
  std::vector<Bytes> frames;
  std::uint32_t largest = 0;
  Picture previous = ClipFrame(0);
  frames.push_back(EncodeRle8(previous));
  for (int i = 1; i < kFrames; ++i) {
    Picture current = ClipFrame(i);
    frames.push_back(EncodeRle8Delta(previous, current));
    previous = std::move(current);
  }
  for (const Bytes& frame : frames) {
    if (frame.size() > largest) {
      largest = static_cast<std::uint32_t>(frame.size());
    }
  }
  Bytes out;
  const std::size_t riff = Open(out, "RIFF");
  PutTag(out, "AVI ");

  const std::size_t hdrl = Open(out, "LIST");
  PutTag(out, "hdrl");
  const std::size_t avih = Open(out, "avih");
  Put32(out, kFrameMicroseconds);
  Put32(out, largest * (1000000 / kFrameMicroseconds));  // max bytes per second
  Put32(out, 0);                                         // padding granularity
  Put32(out, 0x10);                                      // has an index
  Put32(out, kFrames);
  Put32(out, 0);  // initial frames
  Put32(out, 1);  // streams
  Put32(out, largest);
  Put32(out, kClipWidth);
  Put32(out, kClipHeight);
  for (int i = 0; i < 4; ++i) {
    Put32(out, 0);
  }
  Close(out, avih);

  const std::size_t strl = Open(out, "LIST");
  PutTag(out, "strl");
  const std::size_t strh = Open(out, "strh");
  PutTag(out, "vids");
  PutTag(out, "RLE ");
  Put32(out, 0);                             // flags
  Put16(out, 0);                             // priority
  Put16(out, 0);                             // language
  Put32(out, 0);                             // initial frames
  Put32(out, 1);                             // scale
  Put32(out, 1000000 / kFrameMicroseconds);  // rate: frames per second
  Put32(out, 0);                             // start
  Put32(out, kFrames);
  Put32(out, largest);
  Put32(out, 0xFFFFFFFF);  // quality: default
  Put32(out, 0);           // sample size: varies
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, kClipWidth);
  Put16(out, kClipHeight);
  Close(out, strh);
  const std::size_t strf = Open(out, "strf");
  PutBitmapHeader(out, kClipWidth, kClipHeight, 8, 1 /* BI_RLE8 */, largest);
  PutPalette(out);
  Close(out, strf);
  Close(out, strl);
  Close(out, hdrl);

  const std::size_t movi = Open(out, "LIST");
  const std::size_t moviStart = out.size();
  PutTag(out, "movi");
  std::vector<std::uint32_t> offsets;
  for (const Bytes& frame : frames) {
    offsets.push_back(static_cast<std::uint32_t>(out.size() - moviStart));
    const std::size_t chunk = Open(out, "00dc");
    out.insert(out.end(), frame.begin(), frame.end());
    Close(out, chunk);
  }
  Close(out, movi);

  const std::size_t idx1 = Open(out, "idx1");
  for (int i = 0; i < kFrames; ++i) {
    PutTag(out, "00dc");
    Put32(out, i == 0 ? 0x10 : 0);  // only the first frame is a key frame
    Put32(out, offsets[static_cast<std::size_t>(i)]);
    Put32(out, static_cast<std::uint32_t>(frames[static_cast<std::size_t>(i)].size()));
  }
  Close(out, idx1);
  Close(out, riff);
  return out;
}

Picture IconPicture() {
  Picture p(kIconSize, kIconSize);
  DrawParcel(p, 4, 10, 20);
  // An arrow pointing down into the parcel.
  p.Fill(12, 1, 16, 8, kBlue);
  for (int row = 0; row < 4; ++row) {
    p.Fill(9 + row, 7 + row, 19 - row, 8 + row, kBlue);
  }
  p.Fill(26, 24, 30, 30, kNavy);
  return p;
}

Bytes MakeIcon() {
  const Picture p = IconPicture();
  constexpr int kRowBytes = kIconSize / 2;      // 4 bits per pixel
  constexpr int kMaskRowBytes = kIconSize / 8;  // 1 bit per pixel, rows of 32 bits
  constexpr std::uint32_t kImageBytes = 40 + 16 * 4 + kRowBytes * kIconSize + kMaskRowBytes * kIconSize;
  Bytes out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // icon
  Put16(out, 1);  // one image
  out.push_back(kIconSize);
  out.push_back(kIconSize);
  out.push_back(16);  // colours
  out.push_back(0);
  Put16(out, 1);  // planes
  Put16(out, 4);  // bits per pixel
  Put32(out, kImageBytes);
  Put32(out, 22);  // the image follows the directory
  PutBitmapHeader(out, kIconSize, kIconSize * 2, 4, 0, kRowBytes * kIconSize + kMaskRowBytes * kIconSize);
  PutPalette(out);
  for (int y = kIconSize - 1; y >= 0; --y) {
    for (int x = 0; x < kIconSize; x += 2) {
      out.push_back(static_cast<std::uint8_t>(p.At(x, y) << 4 | p.At(x + 1, y)));
    }
  }
  // The mask: silver is the background and shows through.
  for (int y = kIconSize - 1; y >= 0; --y) {
    for (int byte = 0; byte < kMaskRowBytes; ++byte) {
      std::uint8_t bits = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (p.At(byte * 8 + bit, y) == kSilver) {
          bits |= static_cast<std::uint8_t>(0x80 >> bit);
        }
      }
      out.push_back(bits);
    }
  }
  return out;
}

void WriteArray(std::FILE* out, const char* name, const Bytes& bytes) {
  std::fprintf(out, "extern const unsigned char %s[] = {", name);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::fprintf(out, "%s%u,", i % 20 == 0 ? "\n  " : "", static_cast<unsigned>(bytes[i]));
  }
  std::fprintf(out, "\n};\nextern const std::size_t %sSize = sizeof %s;\n\n", name, name);
}

// Writes `bytes` as the whole file `path`; false on failure.
bool WriteFile(const char* path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

// OUTPUT.cpp: the clip and the icon as arrays, for the layer's resource table;
// --files CLIP.avi ICON.ico: the same bytes as files, for a resource script.
int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--files") {
    return WriteFile(argv[2], MakeClip()) && WriteFile(argv[3], MakeIcon()) ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_resources OUTPUT.cpp | --files CLIP.avi ICON.ico\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Made by launcher/resources/make_resources.cpp; do not edit.\n"
               "#include <cstddef>\n\n"
               "namespace kelvast::launcher::resources {\n\n");
  WriteArray(out, "kClip", MakeClip());
  WriteArray(out, "kIcon", MakeIcon());
  std::fprintf(out, "}  // namespace kelvast::launcher::resources\n");
  return std::fclose(out) == 0 ? 0 : 1;
}

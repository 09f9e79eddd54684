// The clip decoder of the X presentation.
#include "posix/presentation/x11/clip.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace plat::detail {

namespace {

// Reads a little-endian word. The top byte is widened before shifting so it never shifts into the
// sign bit of an int.
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Applies one BI_RLE8 frame to `pixels`.
void DecodeFrame(const unsigned char* p, const unsigned char* end, int width, int height,
                 std::vector<unsigned char>& pixels) {
  int x = 0;
  int row = 0;  // rows run from the bottom up
  const auto put = [&](unsigned char index) {
    // Row 0 is the bottom line, so with a height of 4 it writes from index 3 × width.
    if (x < width && row < height)
      pixels[static_cast<std::size_t>(height - 1 - row) * static_cast<std::size_t>(width) +
             static_cast<std::size_t>(x)] = index;
    ++x;
  };
  while (end - p >= 2) {
    const unsigned char count = *p++;
    const unsigned char value = *p++;
    if (count != 0) {
      for (int i = 0; i < count; ++i) put(value);
    } else if (value == 0) {
      x = 0;
      ++row;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      // Truncated escapes end the frame with whatever has been written so far.
      if (end - p < 2) return;
      x += p[0];
      row += p[1];
      p += 2;
    } else {
      if (end - p < value) return;
      for (int i = 0; i < value; ++i) put(p[i]);
      // Literal runs are padded to an even length: a run of 3 consumes 4 bytes.
      p += value + (value & 1);
    }
  }
}

}  // namespace

// Reads a RIFF "AVI " clip with one 8-bit video stream.
bool ReadClip(const unsigned char* data, std::size_t size, Clip& clip) {
  // Walks the chunks as one flat sequence, entering each LIST by skipping its 12-byte header.
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "AVI ", 4) != 0) {
    return false;
  }
  bool rle = false;
  int bits = 0;
  std::vector<std::pair<const unsigned char*, std::size_t>> chunks;
  // The chunks in file order; a list is entered where it starts.
  const unsigned char* end = data + size;
  for (const unsigned char* p = data + 12; end - p >= 8;) {
    const std::uint32_t length = Le32(p + 4);
    const unsigned char* body = p + 8;
    // A chunk that claims more bytes than remain ends the walk, and what was found so far is kept.
    if (length > static_cast<std::size_t>(end - body)) break;
    if (std::memcmp(p, "LIST", 4) == 0) {
      p += 12;
      continue;
    }
    p = body + length + (length & 1);
    // A zero frame time in avih keeps the default of 100000 microseconds.
    if (std::memcmp(body - 8, "avih", 4) == 0 && length >= 4 && Le32(body) != 0) {
      clip.frameMicroseconds = static_cast<long>(Le32(body));
    } else if (std::memcmp(body - 8, "strf", 4) == 0 && length >= 40 && clip.width == 0) {
      clip.width = static_cast<int>(Le32(body + 4));
      clip.height = static_cast<int>(Le32(body + 8));
      bits = body[14];
      rle = Le32(body + 16) == 1;
      std::uint32_t colours = Le32(body + 32);
      if (colours == 0 || colours > 256) colours = 256;
      const std::uint32_t header = Le32(body);
      // The bound keeps each 4-byte palette entry inside the chunk.
      for (std::uint32_t i = 0; i < colours && header + 4 * i + 3 < length; ++i) {
        const unsigned char* entry = body + header + 4 * i;  // blue, green, red
        clip.palette[i] = entry[2] | (entry[1] << 8) | (entry[0] << 16);
      }
    } else if (std::memcmp(body - 6, "dc", 2) == 0 || std::memcmp(body - 6, "db", 2) == 0) {
      chunks.emplace_back(body, length);
    }
  }
  if (bits != 8 || !rle || clip.width <= 0 || clip.height <= 0 || clip.width > 4096 || clip.height > 4096 ||
      chunks.empty()) {
    return false;
  }
  // Every frame is decoded into one shared buffer, which starts at zero and is copied after each
  // frame, so each delta builds on the frame before it.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(clip.width * clip.height), 0);
  for (const auto& [body, length] : chunks) {
    DecodeFrame(body, body + length, clip.width, clip.height, pixels);
    clip.frames.push_back(pixels);
  }
  return true;
}

}  // namespace plat::detail

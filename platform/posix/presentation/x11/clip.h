// Animation clips as the X presentation plays them: a RIFF "AVI " clip with
// one 8-bit BI_RLE8 video stream (delta frames included), decoded into whole
// frames of palette indices.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/services.h"

namespace plat::detail {

struct Clip {
  int width = 0, height = 0;
  long frameMicroseconds = 100000;
  COLORREF palette[256] = {};
  std::vector<std::vector<unsigned char>> frames;  // palette indices, top row first
};

// Reads a RIFF "AVI " clip with one 8-bit video stream. False when the data is
// no such clip.
bool ReadClip(const unsigned char* data, std::size_t size, Clip& clip);

}  // namespace plat::detail

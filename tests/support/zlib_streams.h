// zlib streams made by zlib itself, for the tests' payloads and as the
// reference the product's streams are checked against.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace testsupport {

// One complete zlib stream of `data`, made by zlib at `level`; throws when
// zlib fails.
inline std::string Deflate(const std::string& data, int level = 9) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

// One complete zlib stream of `data` made with the preset `dictionary`, which
// an inflater must be given to read it; throws when zlib fails.
inline std::string DeflateWithDictionary(const std::string& data, const std::string& dictionary, int level = 9) {
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) throw std::runtime_error("deflateInit failed");
  deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate with a dictionary failed");
  return out;
}

}  // namespace testsupport

// What the expansion benchmarks share: their input (a zlib stream of real
// files), their limit (zlib's own inflate loop over C streams, nothing around
// it), the check that two outputs agree, and the median. Every zlib and C
// stream result is checked: a benchmark that times a failed run measures
// nothing.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <istream>
#include <string>
#include <vector>

namespace benchsupport {

// What DeflateListedFiles read and wrote.
struct DeflateTotals {
  unsigned long files = 0;
  unsigned long long in = 0;   // bytes read from the files
  unsigned long long out = 0;  // bytes of the stream
};

// Deflates the concatenation of the files whose paths `list` gives, one per
// line, at `level` into one zlib stream in `outName`, until the stream holds
// about `target` bytes. Files that cannot be opened are passed over. Returns
// false, with `error` set, when zlib or a write fails.
inline bool DeflateListedFiles(std::istream& list, const std::string& outName, unsigned long long target, int level,
                               DeflateTotals& totals, std::string& error) {
  std::FILE* out = std::fopen(outName.c_str(), "wb");
  if (out == nullptr) {
    error = "cannot create " + outName;
    return false;
  }
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) {
    std::fclose(out);
    error = "deflateInit failed";
    return false;
  }
  std::vector<unsigned char> in(1 << 17);
  std::vector<unsigned char> packed(1 << 17);
  bool ok = true;
  // Deflates what z holds; with Z_FINISH, until the stream's end.
  auto pump = [&](int flush) {
    int result = Z_OK;
    do {
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      result = deflate(&z, flush);
      if (result == Z_STREAM_ERROR) {
        error = "deflate failed";
        return false;
      }
      const std::size_t have = packed.size() - z.avail_out;
      if (std::fwrite(packed.data(), 1, have, out) != have) {
        error = "cannot write " + outName;
        return false;
      }
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return true;
  };
  std::string path;
  while (ok && z.total_out < target && std::getline(list, path)) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) continue;
    ++totals.files;
    std::size_t n = 0;
    while (ok && z.total_out < target && (n = std::fread(in.data(), 1, in.size(), file)) > 0) {
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      totals.in += n;
      ok = pump(Z_NO_FLUSH);
    }
    std::fclose(file);
  }
  z.avail_in = 0;
  ok = ok && pump(Z_FINISH);
  totals.out = z.total_out;
  deflateEnd(&z);
  if (std::fclose(out) != 0 && ok) {
    error = "cannot close " + outName;
    ok = false;
  }
  return ok;
}

// The limit: the inflate loop of zlib's own usage example with `chunk`-byte
// buffers, from the file `inName` to the file `outName`. Returns false, with
// `error` set, when a file, zlib or the stream fails.
inline bool MinimalInflate(const std::string& inName, const std::string& outName, std::size_t chunk,
                           std::string& error) {
  std::FILE* source = std::fopen(inName.c_str(), "rb");
  std::FILE* dest = source == nullptr ? nullptr : std::fopen(outName.c_str(), "wb");
  if (dest == nullptr) {
    if (source != nullptr) std::fclose(source);
    error = "minimal: cannot open " + inName + " or " + outName;
    return false;
  }
  std::vector<unsigned char> in(chunk);
  std::vector<unsigned char> out(chunk);
  z_stream z{};
  bool ok = inflateInit(&z) == Z_OK;
  if (!ok) error = "minimal: inflateInit failed";
  int result = Z_OK;
  while (ok && result != Z_STREAM_END) {
    z.avail_in = static_cast<uInt>(std::fread(in.data(), 1, chunk, source));
    if (std::ferror(source)) {
      error = "minimal: cannot read " + inName;
      ok = false;
      break;
    }
    if (z.avail_in == 0) break;
    z.next_in = in.data();
    do {
      z.avail_out = static_cast<uInt>(chunk);
      z.next_out = out.data();
      result = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that this call could make no progress.
      if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_STREAM_ERROR) {
        error = "minimal: inflate failed";
        ok = false;
        break;
      }
      const std::size_t have = chunk - z.avail_out;
      if (std::fwrite(out.data(), 1, have, dest) != have) {
        error = "minimal: cannot write " + outName;
        ok = false;
        break;
      }
    } while (z.avail_out == 0);
  }
  inflateEnd(&z);
  std::fclose(source);
  if (std::fclose(dest) != 0 && ok) {
    error = "minimal: cannot close " + outName;
    ok = false;
  }
  if (ok && result != Z_STREAM_END) {
    error = "minimal: the stream ends early";
    ok = false;
  }
  return ok;
}

// Whether the files `a` and `b` hold the same bytes (false when either cannot
// be read).
inline bool SameFiles(const std::string& a, const std::string& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 20);
  std::vector<char> bb(1 << 20);
  while (same) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0 && !std::ferror(fa) && !std::ferror(fb);
    if (na == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace benchsupport

// The inflated bytes of a launcher file's zlib stream, read in exact amounts;
// every fault in the compressed bytes is a FormatFault placed in the file.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvast::pack {

// The stream between the stub and the trailer, `compressed` bytes from
// `start` on in `file`; `where` begins the text of every fault.
class Inflater {
 public:
  Inflater(std::FILE* file, std::uint64_t start, std::uint64_t compressed, std::string where);
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Exactly `size` bytes, or a refusal.
  void Read(void* destination, std::size_t size);
  // After the end record: the stream must end with nothing more in it, its
  // Adler-32 must match, and nothing may lie between it and the trailer.
  void Finish();
  // Inflated bytes handed out so far: the payload offset of the next one.
  std::uint64_t Produced() const { return produced_; }

 private:
  void Step();
  // A fault in the compressed bytes, placed at the first one inflate has not
  // taken.
  [[noreturn]] void Fail(const std::string& why) const;

  std::FILE* file_;
  std::uint64_t start_;  // the stream's offset in the file
  std::uint64_t size_;
  std::uint64_t left_;
  std::string where_;
  std::vector<unsigned char> input_;
  z_stream stream_{};
  bool ended_ = false;
  std::uint64_t produced_ = 0;
};

// A little-endian 32-bit word of the stream.
std::uint32_t ReadWord(Inflater& z);
// A NUL-terminated text of at most `limit` bytes, NUL included; `what` names
// it in the fault when it is longer.
std::string ReadText(Inflater& z, std::size_t limit, const std::string& what, const std::string& where);

}  // namespace kelvast::pack

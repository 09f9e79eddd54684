// One zlib stream made on several threads.
//
// The input is cut into pieces of a fixed size, counted from the start of the
// input, so the cuts depend on the input alone. Each piece is deflated on its
// own (raw deflate, no dictionary from the piece before) and ends on a byte
// boundary with a full flush, the last one with the final block; the pieces
// are written in order behind a zlib header and followed by the Adler-32 of
// the whole input, combined from the pieces' own. Any zlib inflater reads the
// result as one ordinary stream, and it is the same byte for byte whatever
// the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace kelvast::pack {

constexpr std::size_t kDefaultPieceSize = std::size_t{1} << 20;
constexpr std::size_t kMaxPieceSize = std::size_t{1} << 28;

struct DeflateSettings {
  int level = 9;                              // 0 to 9
  unsigned jobs = 1;                          // threads that deflate, at least 1
  std::size_t pieceSize = kDefaultPieceSize;  // 1 to kMaxPieceSize
};

class ParallelDeflater {
 public:
  // Receives the stream in order, on the thread that calls Feed and Finish.
  using Sink = std::function<void(const unsigned char* data, std::size_t size)>;
  // Told the input bytes whose compressed form has been handed to the sink.
  using Progress = std::function<void(std::uint64_t done)>;

  // `total` is the exact number of input bytes that Feed will be given. At
  // most a few pieces per thread are held at a time, whatever the total.
  ParallelDeflater(std::uint64_t total, const DeflateSettings& settings, Sink sink, Progress progress = {});
  ~ParallelDeflater();
  ParallelDeflater(const ParallelDeflater&) = delete;
  ParallelDeflater& operator=(const ParallelDeflater&) = delete;

  // The next input bytes. Throws ToolError when zlib fails, and whatever the
  // sink throws.
  void Feed(const void* data, std::size_t size);
  // After exactly `total` bytes: hands the rest of the stream to the sink.
  void Finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvast::pack

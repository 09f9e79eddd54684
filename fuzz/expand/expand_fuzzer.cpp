// The data engine library's ZlibExpandEngine::Run between in-memory endpoints.
//
// Input: byte 0 picks the endpoints' behaviour, byte 1 a level and a write
// number, the rest is the data.
//   byte 0 & 7:   how much each Read gives: 0 all it may, 1 one byte, 2 seven
//                 bytes, 3 4093 bytes, 4 varying with the data, else all
//   byte 0 & 8:   the output takes one byte less on write (byte 1 % 8) + 1
//   byte 0 & 16:  the data is first compressed by ZlibCompressEngine at level
//                 byte 1 % 10, so the expansion must give the data back
// Otherwise the data is the zlib stream itself, and zlib's own inflate tells
// what the expansion must give: the same bytes, or XZlib when the stream is
// damaged, cut short or asks for a dictionary (bytes behind the end of the
// stream are ignored).
//
// Stops (a crash for libFuzzer) on any other outcome, on a Write of no bytes
// or more than the engine's buffer, or when an endpoint is opened twice,
// closed by the engine, or used before it is opened.
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/zlib_engines.h"
#include "fuzz_support.h"

namespace {

namespace kf = kelvast::fuzz;

constexpr std::size_t kOutputCap = 16u << 20;  // larger outputs are not compared

struct TooBig {};

class MemoryInput : public EngineInput {
 public:
  MemoryInput(std::string_view data, unsigned pattern) : data_(data), pattern_(pattern) {}
  void Open() override {
    kf::Check(!opened_, "input opened twice");
    opened_ = true;
  }
  void Close() override { kf::Fail("the engine closed its input"); }
  std::uint16_t Read(void* buffer, std::uint16_t count) override {
    kf::Check(opened_, "read before the input was opened");
    std::size_t give = count;
    switch (pattern_) {
      case 1:
        give = 1;
        break;
      case 2:
        give = 7;
        break;
      case 3:
        give = 4093;
        break;
      case 4:
        give = at_ < data_.size() ? 1 + static_cast<unsigned char>(data_[at_]) * 37 % 9000 : 1;
        break;
      default:
        break;
    }
    give = std::min({give, static_cast<std::size_t>(count), data_.size() - at_});
    std::copy_n(data_.data() + at_, give, static_cast<char*>(buffer));
    at_ += give;
    return static_cast<std::uint16_t>(give);
  }
  std::int32_t Size() override { return static_cast<std::int32_t>(data_.size()); }

 private:
  std::string_view data_;
  unsigned pattern_;
  std::size_t at_ = 0;
  bool opened_ = false;
};

class MemoryOutput : public EngineOutput {
 public:
  explicit MemoryOutput(unsigned shortWrite) : shortWrite_(shortWrite) {}
  void Open() override {
    kf::Check(!opened_, "output opened twice");
    opened_ = true;
  }
  void Close() override { kf::Fail("the engine closed its output"); }
  std::uint16_t Write(const void* buffer, std::uint16_t count) override {
    kf::Check(opened_, "write before the output was opened");
    kf::Check(count > 0 && count <= ZlibExpandEngine::kBufferSize, "a write of " + std::to_string(count) + " bytes");
    ++writes_;
    const std::size_t take = writes_ == shortWrite_ ? count - 1u : count;
    if (bytes_.size() + take > kOutputCap) throw TooBig{};
    bytes_.append(static_cast<const char*>(buffer), take);
    return static_cast<std::uint16_t>(take);
  }
  const std::string& bytes() const { return bytes_; }
  unsigned writes() const { return writes_; }

 private:
  unsigned shortWrite_;  // 0: none
  unsigned writes_ = 0;
  std::string bytes_;
  bool opened_ = false;
};

enum class Outcome { kDone, kZlib, kShortWrite, kTooBig };

// Runs an engine as a client does and says how it ended.
template <typename Engine>
Outcome RunEngine(Engine& engine, MemoryInput& input, MemoryOutput& output) {
  try {
    engine.PreRun();
    engine.Run(input, output);
    engine.PostRun();
    return Outcome::kDone;
  } catch (const typename Engine::XZlib&) {
    return Outcome::kZlib;
  } catch (const DataEngine::XshortWrite&) {
    return Outcome::kShortWrite;
  } catch (const TooBig&) {
    return Outcome::kTooBig;
  }
}

struct Reference {
  bool ok = false;
  bool tooBig = false;
  std::string bytes;
};

// zlib's own inflate over the whole stream at once.
Reference Inflate(std::string_view stream) {
  Reference ref;
  z_stream z{};
  kf::Check(inflateInit(&z) == Z_OK, "inflateInit failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  unsigned char chunk[65536];
  for (;;) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    ref.bytes.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
    if (ref.bytes.size() > kOutputCap) {
      ref.tooBig = true;
      break;
    }
    if (rc == Z_STREAM_END) {
      ref.ok = true;
      break;
    }
    if (rc != Z_OK) break;  // damaged, a dictionary, or cut short
  }
  inflateEnd(&z);
  return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const unsigned pattern = data[0] & 7u;
  const unsigned shortWrite = (data[0] & 8u) != 0 ? data[1] % 8u + 1 : 0;
  const bool roundTrip = (data[0] & 16u) != 0;
  const std::string_view payload(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string stream(payload);
  if (roundTrip) {
    MemoryInput input(payload, pattern);
    MemoryOutput output(0);
    auto compress = std::make_unique<ZlibCompressEngine>();
    compress->SetLevel(data[1] % 10);
    kf::Check(RunEngine(*compress, input, output) == Outcome::kDone, "compression failed");
    stream = output.bytes();
  }

  const Reference ref = Inflate(stream);
  if (roundTrip) {
    kf::Check(ref.ok && ref.bytes == payload, "the compressed stream does not inflate to the data");
  }

  MemoryInput input(stream, pattern);
  MemoryOutput output(shortWrite);
  auto engine = std::make_unique<ZlibExpandEngine>();
  const Outcome outcome = RunEngine(*engine, input, output);
  switch (outcome) {
    case Outcome::kDone:
      kf::Check(ref.ok && !ref.tooBig, "expanded a stream that zlib refuses");
      kf::Check(output.bytes() == ref.bytes, "the expansion differs from zlib's");
      kf::Check(shortWrite == 0 || output.writes() < shortWrite, "a short write went unnoticed");
      break;
    case Outcome::kZlib:
      kf::Check(!ref.ok && !ref.tooBig, "XZlib on a stream that zlib inflates");
      kf::Check(shortWrite == 0 || output.writes() < shortWrite, "a short write went unnoticed");
      break;
    case Outcome::kShortWrite:
      kf::Check(shortWrite != 0 && output.writes() == shortWrite, "XshortWrite without a short write");
      break;
    case Outcome::kTooBig:
      kf::Check(ref.tooBig || !ref.ok, "too big for the engine but not for zlib");
      break;
  }
  if (outcome != Outcome::kTooBig && outcome != Outcome::kShortWrite) {
    // What was written before a failure is the start of zlib's output.
    kf::Check(ref.bytes.compare(0, output.bytes().size(), output.bytes()) == 0 || ref.tooBig,
              "the expansion wrote bytes zlib does not give");
  }
  // Another run on the same engine starts afresh.
  if (outcome != Outcome::kDone) {
    MemoryInput again(stream, 0);
    MemoryOutput out(0);
    const Outcome second = RunEngine(*engine, again, out);
    if (ref.ok && !ref.tooBig) {
      kf::Check(second == Outcome::kDone && out.bytes() == ref.bytes, "a second run on the engine differs");
    }
  }
  return 0;
}

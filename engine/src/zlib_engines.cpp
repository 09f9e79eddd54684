#include "engine/zlib_engines.h"

#include <utility>

namespace {

constexpr uInt kFull = 8192;

std::string StreamText(const z_stream& stream) {
  return stream.msg != nullptr ? std::string(stream.msg) : std::string();
}

// The loop both engines share. Z is inflate or deflate. While streaming,
// output leaves only in full blocks; the finishing phase reads no more input
// and works on what is left in the input buffer. Once Z reports the end of the
// stream nothing more is read, so bytes after the stream are ignored.
template <typename XZlib, int (*Z)(z_streamp, int)>
void TwoPhaseRun(DataEngine& engine, z_stream& stream, Bytef* in, Bytef* out,
                 EngineInput& input, EngineOutput& output) {
  input.Open();
  output.Open();
  engine.Init();

  stream.next_out = out;
  stream.avail_out = kFull;
  stream.avail_in = 0;

  // Streaming phase.
  for (;;) {
    if (stream.avail_in == 0) {
      std::uint16_t got = input.Read(in, static_cast<std::uint16_t>(kFull));
      if (got == 0) break;
      stream.next_in = in;
      stream.avail_in = got;
    }
    if (stream.avail_out == 0) {
      if (output.Write(out, static_cast<std::uint16_t>(kFull)) != kFull)
        throw DataEngine::XshortWrite();
      stream.next_out = out;
      stream.avail_out = kFull;
    }
    int result = Z(&stream, Z_NO_FLUSH);
    if (result < 0) throw XZlib(StreamText(stream));
    if (result == Z_STREAM_END) break;
    if (result == Z_NEED_DICT) throw XZlib("need dictionary");
  }

  // Finishing phase.
  for (;;) {
    if (stream.avail_out != kFull) {
      auto pending = static_cast<std::uint16_t>(kFull - stream.avail_out);
      if (output.Write(out, pending) != pending) throw DataEngine::XshortWrite();
      stream.next_out = out;
      stream.avail_out = kFull;
    }
    int result = Z(&stream, Z_FINISH);
    if (result < 0) throw XZlib(StreamText(stream));
    if (result == Z_STREAM_END) break;
    if (result == Z_NEED_DICT) throw XZlib("need dictionary");
  }

  if (stream.avail_out != kFull) {
    auto pending = static_cast<std::uint16_t>(kFull - stream.avail_out);
    if (output.Write(out, pending) != pending) throw DataEngine::XshortWrite();
  }

  engine.End();
}

}  // namespace

// ------------------------------------------------------------------ expand

ZlibExpandEngine::XZlib::XZlib(std::string message) : xmsg(std::move(message)) {}

ZlibExpandEngine::ZlibExpandEngine() : in_(), out_(), stream_(), live_(false) {}

void ZlibExpandEngine::Init() {
  // A run that failed earlier on this engine left its working state behind.
  if (live_) inflateEnd(&stream_);
  stream_.zalloc = Z_NULL;
  stream_.zfree = Z_NULL;
  stream_.opaque = Z_NULL;
  inflateInit(&stream_);
  live_ = true;
}

void ZlibExpandEngine::End() {
  inflateEnd(&stream_);
  live_ = false;
}

ZlibExpandEngine::~ZlibExpandEngine() {
  if (live_) inflateEnd(&stream_);
}

void ZlibExpandEngine::Run(EngineInput& input, EngineOutput& output) {
  TwoPhaseRun<XZlib, inflate>(*this, stream_, in_, out_, input, output);
}

// ------------------------------------------------------------------ compress

ZlibCompressEngine::XZlib::XZlib(std::string message) : xmsg(std::move(message)) {}

ZlibCompressEngine::ZlibCompressEngine()
    : stream_(), in_(), out_(), level_(Z_DEFAULT_COMPRESSION), live_(false) {}

void ZlibCompressEngine::SetLevel(std::int32_t level) {
  if (level >= 0 && level <= 9) level_ = level;
}

void ZlibCompressEngine::Init() {
  if (live_) deflateEnd(&stream_);
  stream_.zalloc = Z_NULL;
  stream_.zfree = Z_NULL;
  stream_.opaque = Z_NULL;
  deflateInit(&stream_, level_);
  live_ = true;
}

void ZlibCompressEngine::End() {
  deflateEnd(&stream_);
  live_ = false;
}

ZlibCompressEngine::~ZlibCompressEngine() {
  if (live_) deflateEnd(&stream_);
}

void ZlibCompressEngine::Run(EngineInput& input, EngineOutput& output) {
  TwoPhaseRun<XZlib, deflate>(*this, stream_, in_, out_, input, output);
}

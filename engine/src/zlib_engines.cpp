#include "engine/zlib_engines.h"

#include <utility>

#include "platform/services.h"

namespace {

// The bytes of one of an engine's buffers, as zlib counts them.
constexpr uInt kBufferBytes = kZlibEngineBufferSize;

// zlib's text for a failed run: what it left in msg, empty when nothing.
std::string RunText(const z_stream& stream) { return stream.msg != nullptr ? std::string(stream.msg) : std::string(); }

// zlib's text for a failed start: what it left in msg, else its text for the code.
std::string StreamText(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return std::string(stream.msg);
  const char* text = zError(code);
  return text != nullptr ? std::string(text) : std::string();
}

// zlib's working memory comes from the system's fixed blocks.
void UseSystemMemory(z_stream& stream) {
  stream.zalloc = &plat::LocalAllocForC;
  stream.zfree = &plat::LocalFreeForC;
  stream.opaque = Z_NULL;
}

// The engine's exception for a zlib call that returned `code`: a lack of
// memory, told apart from every other failure, always carries a text; any
// other failure in the middle of a run carries only what zlib left in msg.
template <typename Engine>
[[noreturn]] void ThrowFailure(const z_stream& stream, int code, bool starting) {
  if (code == Z_MEM_ERROR) throw typename Engine::XmemErr(StreamText(stream, code));
  throw typename Engine::XZlib(starting ? StreamText(stream, code) : RunText(stream));
}

// The loop both engines share. Z is inflate or deflate. While streaming,
// output leaves only in full blocks; the finishing phase reads no more input
// and works on what is left in the input buffer. Once Z reports the end of the
// stream nothing more is read, so bytes after the stream are ignored.
template <typename Engine, int (*Z)(z_streamp, int)>
void TwoPhaseRun(DataEngine& engine, z_stream& stream, Bytef* in, Bytef* out, EngineInput& input,
                 EngineOutput& output) {
  input.Open();
  output.Open();
  engine.Init();

  stream.next_out = out;
  stream.avail_out = kBufferBytes;
  stream.avail_in = 0;

  // Streaming phase.
  for (;;) {
    if (stream.avail_in == 0) {
      std::uint16_t got = input.Read(in, static_cast<std::uint16_t>(kBufferBytes));
      if (got == 0) break;
      stream.next_in = in;
      stream.avail_in = got;
    }
    if (stream.avail_out == 0) {
      if (output.Write(out, static_cast<std::uint16_t>(kBufferBytes)) != kBufferBytes) throw DataEngine::XshortWrite();
      stream.next_out = out;
      stream.avail_out = kBufferBytes;
    }
    int result = Z(&stream, Z_NO_FLUSH);
    if (result < 0) ThrowFailure<Engine>(stream, result, false);
    if (result == Z_STREAM_END) break;
    if (result == Z_NEED_DICT) throw typename Engine::XZlib("need dictionary");
  }

  // Finishing phase.
  for (;;) {
    if (stream.avail_out != kBufferBytes) {
      auto pending = static_cast<std::uint16_t>(kBufferBytes - stream.avail_out);
      if (output.Write(out, pending) != pending) throw DataEngine::XshortWrite();
      stream.next_out = out;
      stream.avail_out = kBufferBytes;
    }
    int result = Z(&stream, Z_FINISH);
    if (result < 0) ThrowFailure<Engine>(stream, result, false);
    if (result == Z_STREAM_END) break;
    if (result == Z_NEED_DICT) throw typename Engine::XZlib("need dictionary");
  }

  if (stream.avail_out != kBufferBytes) {
    auto pending = static_cast<std::uint16_t>(kBufferBytes - stream.avail_out);
    if (output.Write(out, pending) != pending) throw DataEngine::XshortWrite();
  }

  engine.End();
}

}  // namespace

// ------------------------------------------------------------------ expand

ZlibExpandEngine::XZlib::XZlib(std::string message) : xmsg(std::move(message)) {}
ZlibExpandEngine::XmemErr::XmemErr(std::string message) : XZlib(std::move(message)) {}

ZlibExpandEngine::ZlibExpandEngine() : in_(), out_(), stream_(), live_(false) {}

void ZlibExpandEngine::Init() {
  // A run that failed earlier on this engine left its working state behind.
  if (live_) inflateEnd(&stream_);
  live_ = false;
  UseSystemMemory(stream_);
  stream_.msg = Z_NULL;
  const int started = inflateInit(&stream_);
  // A failed start keeps nothing that End or the destructor would release.
  if (started != Z_OK) ThrowFailure<ZlibExpandEngine>(stream_, started, true);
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
  TwoPhaseRun<ZlibExpandEngine, inflate>(*this, stream_, in_, out_, input, output);
}

// ------------------------------------------------------------------ compress

ZlibCompressEngine::XZlib::XZlib(std::string message) : xmsg(std::move(message)) {}
ZlibCompressEngine::XmemErr::XmemErr(std::string message) : XZlib(std::move(message)) {}

ZlibCompressEngine::ZlibCompressEngine() : stream_(), in_(), out_(), level_(Z_DEFAULT_COMPRESSION), live_(false) {}

void ZlibCompressEngine::SetLevel(std::int32_t level) {
  if (level >= 0 && level <= 9) level_ = level;
}

void ZlibCompressEngine::Init() {
  if (live_) deflateEnd(&stream_);
  live_ = false;
  UseSystemMemory(stream_);
  stream_.msg = Z_NULL;
  const int started = deflateInit(&stream_, level_);
  if (started != Z_OK) ThrowFailure<ZlibCompressEngine>(stream_, started, true);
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
  TwoPhaseRun<ZlibCompressEngine, deflate>(*this, stream_, in_, out_, input, output);
}

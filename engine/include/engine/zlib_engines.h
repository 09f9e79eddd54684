// The library's two engines: ZlibExpandEngine inflates one zlib stream from
// its input into its output; ZlibCompressEngine deflates its whole input into
// one zlib stream. Both drive zlib over two buffers (kZlibEngineBufferSize) inside
// the engine object, so engines are large: create them on the heap.
//
// A zlib failure leaves Run as the engine's own XZlib, carrying the text zlib
// left in the stream's msg field (empty when there is none). When zlib cannot
// have memory for its working state (which comes from LocalAlloc), at the
// stream's start in Init or later in Run, the failure is the engine's XmemErr,
// an XZlib of its own kind, so that a client can tell a lack of memory from
// damaged data; it carries msg, or zlib's text for the code when msg is empty
// ("insufficient memory"). Endpoint exceptions pass through Run unchanged.
// After a failed run the engine still holds zlib's working state; its
// destructor releases it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/engine.h"

// The size of each of an engine's two buffers: zlib reads from one and writes
// to the other, and the engine moves full buffers to its endpoints.
inline constexpr std::size_t kZlibEngineBufferSize = 8192;

class ZlibExpandEngine : public DataEngine {
 public:
  class XZlib : public xmsg {
   public:
    explicit XZlib(std::string message);
  };
  // zlib could not have the memory it needed.
  class XmemErr : public XZlib {
   public:
    explicit XmemErr(std::string message);
  };

  static constexpr std::size_t kBufferSize = kZlibEngineBufferSize;

  ZlibExpandEngine();  // touches neither zlib nor any endpoint
  void Init() override;
  void End() override;
  ~ZlibExpandEngine() override;
  void Run(EngineInput& input, EngineOutput& output) override;

  ZlibExpandEngine(const ZlibExpandEngine&) = delete;
  ZlibExpandEngine& operator=(const ZlibExpandEngine&) = delete;

 private:
  Bytef in_[kBufferSize];
  Bytef out_[kBufferSize];
  z_stream stream_;
  bool live_;  // Init ran and End has not
};

class ZlibCompressEngine : public DataEngine {
 public:
  class XZlib : public xmsg {
   public:
    explicit XZlib(std::string message);
  };
  // zlib could not have the memory it needed.
  class XmemErr : public XZlib {
   public:
    explicit XmemErr(std::string message);
  };

  static constexpr std::size_t kBufferSize = kZlibEngineBufferSize;

  ZlibCompressEngine();  // level -1 (zlib's default); touches nothing
  // Takes a level from 0 to 9 for the next Init; ignores any other value.
  void SetLevel(std::int32_t level);
  std::int32_t Level() const { return level_; }

  void Init() override;
  void End() override;
  ~ZlibCompressEngine() override;
  void Run(EngineInput& input, EngineOutput& output) override;

  ZlibCompressEngine(const ZlibCompressEngine&) = delete;
  ZlibCompressEngine& operator=(const ZlibCompressEngine&) = delete;

 private:
  z_stream stream_;
  Bytef in_[kBufferSize];
  Bytef out_[kBufferSize];
  std::int32_t level_;
  bool live_;  // Init ran and End has not
};

// The three interfaces of the data engine library: a byte source, a byte sink
// and a transform that moves every byte of a source through itself into a sink.
//
// A client drives them in this order:
//   FileEngineInput input(name);            // touches no file
//   FileEngineOutput output(name);          // touches no file
//   std::unique_ptr<DataEngine> engine(new ZlibExpandEngine);
//   engine->PreRun();
//   engine->Run(input, output);
//   engine->PostRun();
// At the end of the scope the engine is deleted first, then the output and the
// input are destroyed, each closing its file; the same happens when Run throws.
//
// Byte counts at these interfaces are 16-bit unsigned; Size is 32-bit signed.
// Failures are exceptions derived from xmsg, never result values.
#pragma once

#include <cstdint>

#include "engine/xmsg.h"

class EngineInput {
 public:
  // Endpoints may close a file when they are destroyed, and a failing close is
  // reported as an exception, so destructors here are allowed to throw.
  virtual ~EngineInput() noexcept(false);
  // Makes the source ready to deliver its bytes from the beginning.
  virtual void Open();
  // Releases the source.
  virtual void Close();
  // Places up to `count` bytes into `buffer`; returns how many. 0: no more bytes.
  virtual std::uint16_t Read(void* buffer, std::uint16_t count) = 0;
  // The number of bytes the source holds, as known after Open.
  virtual std::int32_t Size() = 0;
};

class EngineOutput {
 public:
  virtual ~EngineOutput() noexcept(false);
  virtual void Open();
  virtual void Close();
  // Takes `count` bytes from `buffer`; returns how many it took.
  virtual std::uint16_t Write(const void* buffer, std::uint16_t count) = 0;
};

class DataEngine {
 public:
  // An EngineOutput that took fewer bytes than it was offered without throwing.
  // The run stops there rather than losing or repeating data.
  class XshortWrite : public xmsg {
   public:
    XshortWrite();
  };

  // Sets up the transform's working state.
  virtual void Init();
  // Releases the working state.
  virtual void End();
  virtual ~DataEngine();
  // Hooks for the client, called right before and right after Run.
  virtual void PreRun();
  virtual void PostRun();
  // Moves the whole input through the transform into the output. Neither
  // endpoint is owned, and neither is closed here.
  virtual void Run(EngineInput& input, EngineOutput& output) = 0;
};

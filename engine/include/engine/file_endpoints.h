// Named files as the source and the sink of an engine run. The file is opened
// when Open runs (Run calls it), not at construction, and closed by Close or
// when the endpoint is destroyed. Every Read and Write is exactly one call of
// the platform's file services with the caller's buffer and count.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"

class FileEngineInput : public virtual EngineInput {
 public:
  // Catches every failure of an input file; never thrown by itself.
  class Xerr : public xmsg {
   protected:
    explicit Xerr(std::string message);
  };
  class XopenErr : public Xerr {
   public:
    XopenErr();  // "FileEngineInput: Unable to open file"
  };
  class XreadErr : public Xerr {
   public:
    XreadErr();  // "FileEngineInput: Unable to read from file"
  };
  class XcloseErr : public Xerr {
   public:
    XcloseErr();  // "FileEngineInput: Unable to close file"
  };

  // Copies the name; touches no file.
  explicit FileEngineInput(const char* name);
  // Closes an open file. A close failure is thrown as XcloseErr, except while
  // another exception is unwinding through the owner's scope: then it is
  // dropped, since it could not propagate.
  ~FileEngineInput() noexcept(false) override;  // NOLINT(bugprone-exception-escape): closes, and may raise

  void Open() override;
  void Close() override;
  std::uint16_t Read(void* buffer, std::uint16_t count) override;
  std::int32_t Size() override;

  FileEngineInput(const FileEngineInput&) = delete;
  FileEngineInput& operator=(const FileEngineInput&) = delete;

 private:
  std::int32_t handle_;  // 0: no file open
  std::string name_;
  std::int32_t size_;  // measured by Open
  int unwindingAtBirth_;
};

class FileEngineOutput : public virtual EngineOutput {
 public:
  // Catches every failure of an output file; never thrown by itself.
  class Xerr : public xmsg {
   protected:
    explicit Xerr(std::string message);
  };
  class XopenErr : public Xerr {
   public:
    XopenErr();  // "FileEngineOutput: Unable to open file"
  };
  class XcloseErr : public Xerr {
   public:
    XcloseErr();  // "FileEngineOutput: Unable to close file"
  };
  class XwriteErr : public Xerr {
   public:
    XwriteErr();  // "FileEngineOutput: Unable to write in file"
  };

  // Copies the name; touches no file.
  explicit FileEngineOutput(const char* name);
  // As for FileEngineInput: closes, throwing XcloseErr unless unwinding.
  ~FileEngineOutput() noexcept(false) override;  // NOLINT(bugprone-exception-escape): closes, and may raise

  // Creates the file, or truncates an existing one to length 0.
  void Open() override;
  void Close() override;
  std::uint16_t Write(const void* buffer, std::uint16_t count) override;

  FileEngineOutput(const FileEngineOutput&) = delete;
  FileEngineOutput& operator=(const FileEngineOutput&) = delete;

 private:
  std::int32_t handle_;  // 0: no file open
  std::string name_;
  int unwindingAtBirth_;
};

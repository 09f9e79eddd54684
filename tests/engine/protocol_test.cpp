// The client's protocol: endpoints and engine as locals of one scope, the
// engine in a scoped owning pointer, and the order in which they go away.
#include <memory>
#include <string>
#include <vector>

#include "engine/file_endpoints.h"
#include "engine/zlib_engines.h"
#include "engine_test_support.h"

namespace engine_test {
namespace {

using Log = std::vector<std::string>;

// File input that records its own destruction in the shared log, so the test can see when it is
// destroyed compared with the output and the engine.
class LoggedInput : public FileEngineInput {
 public:
  LoggedInput(const std::string& name, Log& log) : FileEngineInput(name.c_str()), log_(log) {}
  ~LoggedInput() override { log_.push_back("input destroyed"); }

 private:
  // Reference to a Log declared outside the try block, so the log outlives this object and is
  // still readable in the handlers.
  Log& log_;
};

// The output counterpart of LoggedInput: it logs "output destroyed" when its destructor runs.
class LoggedOutput : public FileEngineOutput {
 public:
  LoggedOutput(const std::string& name, Log& log) : FileEngineOutput(name.c_str()), log_(log) {}
  ~LoggedOutput() override { log_.push_back("output destroyed"); }

 private:
  Log& log_;
};

// Expand engine that logs each protocol call and its own deletion. Init and End still forward to
// ZlibExpandEngine so the real expansion runs; PreRun and PostRun replace the base versions and
// only log.
class LoggedEngine : public ZlibExpandEngine {
 public:
  explicit LoggedEngine(Log& log) : log_(log) {}
  ~LoggedEngine() override { log_.push_back("engine deleted"); }
  void Init() override {
    log_.push_back("Init");
    ZlibExpandEngine::Init();
  }
  void End() override {
    log_.push_back("End");
    ZlibExpandEngine::End();
  }
  void PreRun() override { log_.push_back("PreRun"); }
  void PostRun() override { log_.push_back("PostRun"); }

 private:
  Log& log_;
};

class Protocol : public EngineTest {};

// The client as the installer bootstrap writes it: one scope inside the
// handlers for the three families.
TEST_F(Protocol, EverythingIsDestroyedInOrderBeforeTheHandlerRuns) {
  const Bytes data = MakeData(40000, 2);
  const std::string good = dir_.File("good.ex2");
  const std::string damaged = dir_.File("damaged.ex2");
  WriteFile(good, ReferenceCompress(data));
  Bytes bad = ReferenceCompress(data);
  // Flipping a middle byte and the last bit of the check value makes the stream fail inside zlib
  // after Init.
  bad[bad.size() / 2] ^= 0xFF;
  bad.back() ^= 0x01;
  WriteFile(damaged, bad);

  // In the expected logs, Init and End sit between PreRun and PostRun, so they come from inside
  // Run.
  const Log ran = {"PreRun", "Init", "End", "PostRun"};
  // Locals of the try block are destroyed in reverse order of declaration before any handler runs:
  // engine (declared last) first, then output, then input.
  const Log gone = {"engine deleted", "output destroyed", "input destroyed"};
  // Takes `a` by value so each join builds a new log and leaves `ran` and `gone` unchanged.
  auto join = [](Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    bool failClosesAtEnd;  // _lclose fails from the moment Run returns or throws
    Log expected;
  };
  // The failure cases log only the calls made before the throw: a missing input or an uncreatable
  // output stops before Init, and damaged data stops after Init without End.
  const Case cases[] = {
      {"success", good, dir_.File("a.exe"), false, join(join(ran, gone), {"no failure"})},
      {"input missing", dir_.File("missing.ex2"), dir_.File("b.exe"), false,
       join(join({"PreRun"}, gone), {"input family"})},
      {"output cannot be created", good, dir_.File("no/folder/c.exe"), false,
       join(join({"PreRun"}, gone), {"output family"})},
      {"damaged data", damaged, dir_.File("d.exe"), false, join(join({"PreRun", "Init"}, gone), {"zlib"})},
      {"damaged data, closes fail while unwinding", damaged, dir_.File("e.exe"), true,
       join(join({"PreRun", "Init"}, gone), {"zlib"})},
      {"success, closes fail at the end", good, dir_.File("f.exe"), true, join(join(ran, gone), {"output family"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::testing::ClearFaults();
    Log log;
    bool handled = false;
    try {
      LoggedInput input(c.input, log);
      LoggedOutput output(c.output, log);
      std::unique_ptr<DataEngine> engine(new LoggedEngine(log));
      // Declared after the engine, so its destructor runs first during normal exit or unwinding,
      // and arms close faults before the engine and the endpoints are destroyed.
      struct ArmOnExit {
        bool arm;
        ~ArmOnExit() {
          if (arm) plat::testing::InjectFaults("_lclose+=5");
        }
      } armOnExit{c.failClosesAtEnd};
      // The client protocol is PreRun, Run, PostRun, with ownership of the engine left to the
      // unique_ptr.
      engine->PreRun();
      engine->Run(input, output);
      engine->PostRun();
    } catch (const FileEngineInput::Xerr&) {
      log.push_back("input family");
      handled = true;
    } catch (const FileEngineOutput::Xerr&) {
      log.push_back("output family");
      handled = true;
    } catch (const ZlibExpandEngine::XZlib&) {
      log.push_back("zlib");
      handled = true;
    }
    // Set only when no exception reached one of the three handlers.
    if (!handled) log.push_back("no failure");
    EXPECT_EQ(log, c.expected);
  }
  // Only the success case writes a.exe from the intact stream, so its content is checked once
  // after the loop.
  EXPECT_EQ(ReadFile(dir_.File("a.exe")), data);
}

// An engine that overrides only its destructor and Run; its Init, End,
// PreRun and PostRun are the interface's own, which do nothing.
class CopyEngine : public DataEngine {
 public:
  explicit CopyEngine(bool& deleted) : deleted_(deleted) {}
  ~CopyEngine() override { deleted_ = true; }
  // Opens both endpoints itself and calls the interface's own Init and End around the copy.
  void Run(EngineInput& input, EngineOutput& output) override {
    input.Open();
    output.Open();
    Init();
    unsigned char buffer[1000];
    // The loop stops when Read returns 0. A 1000-byte buffer always fits the uint16_t count.
    while (std::uint16_t n = input.Read(buffer, sizeof buffer)) {
      // A short write is reported as XshortWrite instead of being retried.
      if (output.Write(buffer, n) != n) throw DataEngine::XshortWrite();
    }
    End();
  }

 private:
  // Set by the destructor; the test reads it after the inner scope has deleted the engine.
  bool& deleted_;
};

TEST_F(Protocol, MinimalEngineAndEndpointsRunThroughTheProtocol) {
  const Bytes data = MakeData(12345, 6);
  // Memory endpoints that override only Read/Size and Write.
  {
    bool deleted = false;
    MemoryInput input(data);
    MemoryOutput output;
    {
      // The inner scope makes the unique_ptr delete the engine before `deleted` is checked.
      std::unique_ptr<DataEngine> engine(new CopyEngine(deleted));
      engine->PreRun();
      engine->Run(input, output);
      engine->PostRun();
    }
    EXPECT_TRUE(deleted);
    EXPECT_EQ(output.data, data);
    EXPECT_EQ(input.Size(), static_cast<std::int32_t>(data.size()));
  }
  // File endpoints.
  {
    bool deleted = false;
    WriteFile(dir_.File("from"), data);
    {
      // The endpoints' destructors run at the end of this block, before the "to" file is read
      // back.
      FileEngineInput input(dir_.File("from").c_str());
      FileEngineOutput output(dir_.File("to").c_str());
      std::unique_ptr<DataEngine> engine(new CopyEngine(deleted));
      engine->PreRun();
      engine->Run(input, output);
      engine->PostRun();
    }
    EXPECT_TRUE(deleted);
    EXPECT_EQ(ReadFile(dir_.File("to")), data);
  }
}

}  // namespace
}  // namespace engine_test

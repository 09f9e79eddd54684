// ZlibExpandEngine and ZlibCompressEngine: round trips through real files,
// damaged and cut streams, and how the run loop calls its endpoints.
#include "engine/zlib_engines.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/file_endpoints.h"
#include "engine_test_support.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;

class ZlibEngines : public EngineTest {
 protected:
  // Runs `engine` from file `inName` to file `outName` by the client protocol.
  static void RunFiles(DataEngine* engine, const std::string& inName, const std::string& outName) {
    FileEngineInput in(inName.c_str());
    FileEngineOutput out(outName.c_str());
    std::unique_ptr<DataEngine> owner(engine);
    owner->PreRun();
    owner->Run(in, out);
    owner->PostRun();
  }
  // Reuses the fixed names "packed" and "unpacked", so each call overwrites the previous files. If
  // the run throws, the file is not read back.
  Bytes Expand(const Bytes& stream) {
    WriteFile(dir_.File("packed"), stream);
    RunFiles(new ZlibExpandEngine, dir_.File("packed"), dir_.File("unpacked"));
    return ReadFile(dir_.File("unpacked"));
  }
  // Levels are applied in order, so the last accepted level is the one used; out-of-range values
  // are ignored (see SetLevelTakesZeroToNineOnly).
  Bytes Compress(const Bytes& data, const std::vector<int>& levels) {
    WriteFile(dir_.File("plain"), data);
    auto* engine = new ZlibCompressEngine;
    for (int level : levels) engine->SetLevel(level);
    RunFiles(engine, dir_.File("plain"), dir_.File("packed"));
    return ReadFile(dir_.File("packed"));
  }
  // The message of the expand engine's XZlib, or a note of what else happened.
  std::string ExpandFailure(const Bytes& stream) {
    try {
      Expand(stream);
    } catch (const ZlibExpandEngine::XZlib& e) {
      return e.why();
    } catch (const std::exception& e) {
      return std::string("<other exception> ") + e.what();
    }
    return "<no exception>";
  }
};

// The second header byte that zlib writes for a deflate level.
unsigned char HeaderFlagsFor(int level) {
  if (level == 0 || level == 1) return 0x01;
  if (level >= 2 && level <= 5) return 0x5E;
  if (level == 6 || level == -1) return 0x9C;
  return 0xDA;
}

// The size check comes first so std::equal never reads past the end of `whole`. An empty part is a
// prefix of anything.
bool IsPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// ------------------------------------------------------------------ round trip

class RoundTrip : public ZlibEngines, public ::testing::WithParamInterface<std::tuple<std::size_t, int>> {};

TEST_P(RoundTrip, CompressThenExpandGivesTheBytesBack) {
  // The seed is size + 1, so each size gets its own data.
  const auto [size, level] = GetParam();
  const Bytes data = MakeData(size, static_cast<std::uint32_t>(size + 1));
  const Bytes packed = Compress(data, {level});
  // Six bytes is the minimum: a two-byte header and a four-byte Adler-32 check.
  ASSERT_GE(packed.size(), 6u);
  EXPECT_EQ(packed[0], 0x78);
  EXPECT_EQ(packed[1], HeaderFlagsFor(level));
  // Level 0 stores the data, so the header, block framing and check make the output larger than
  // the input, even for size 0.
  if (level == 0) {
    EXPECT_GT(packed.size(), data.size());
  }
  EXPECT_EQ(ReferenceExpand(packed), data);  // zlib agrees it is one complete stream
  EXPECT_EQ(Expand(packed), data);
}

// Sizes around 8192 sit at the write-block boundary used by the expand engine; 3 MiB + 17 crosses
// many blocks. Test names look like size8193_level9.
INSTANTIATE_TEST_SUITE_P(SizesAndLevels, RoundTrip,
                         ::testing::Combine(::testing::Values(0, 1, 8191, 8192, 8193, 65536, 3 * 1024 * 1024 + 17),
                                            ::testing::Values(0, 1, 6, 9)),
                         [](const auto& info) {
                           return "size" + std::to_string(std::get<0>(info.param)) + "_level" +
                                  std::to_string(std::get<1>(info.param));
                         });

// ------------------------------------------------------------------ SetLevel

TEST_F(ZlibEngines, SetLevelTakesZeroToNineOnly) {
  struct Case {
    std::vector<int> calls;
    int level;
  };
  // The default is -1, and values outside 0..9 leave the level as it was. For example, {9, -2, 0}
  // gives 9, then ignores -2, then ends at 0; {10} keeps -1.
  const Case cases[] = {
      {{}, -1}, {{10}, -1},   {{-2}, -1},   {{0}, 0},        {{9}, 9},
      {{3}, 3}, {{4, 10}, 4}, {{1, -1}, 1}, {{9, -2, 0}, 0}, {{7, 100, -100}, 7},
  };
  const Bytes data = MakeData(20000, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.calls));
    ZlibCompressEngine engine;
    for (int level : c.calls) engine.SetLevel(level);
    EXPECT_EQ(engine.Level(), c.level);

    // The same calls go to a separate engine inside Compress, and the header byte shows which
    // level was actually used.
    const Bytes packed = Compress(data, c.calls);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[1], HeaderFlagsFor(c.level));
    EXPECT_EQ(ReferenceExpand(packed), data);
    // Level 0 stores: the bytes appear as they are.
    bool verbatim = std::search(packed.begin(), packed.end(), data.begin(), data.begin() + 4000) != packed.end();
    EXPECT_EQ(verbatim, c.level == 0);
  }
}

// ------------------------------------------------------------------ damaged input

TEST_F(ZlibEngines, StreamCutAnywhereFailsWithEmptyMessageAndKeepsAPrefix) {
  // Long output from a short stream, so that full blocks go out before the cut.
  Bytes data;
  // 1000 repeating lines give more than two 8192-byte blocks of output from a stream under 2000
  // bytes, so the data is checked by both ASSERTs.
  for (int i = 0; i < 1000; ++i) {
    const std::string line = "line " + std::to_string(i % 37) + " of the engine payload\n";
    data.insert(data.end(), line.begin(), line.end());
  }
  ASSERT_GT(data.size(), 2u * 8192u);
  const Bytes stream = ReferenceCompress(data, 9);
  ASSERT_LT(stream.size(), 2000u);

  std::size_t cutsWithOutput = 0;
  // Each cut from 0 bytes (empty input) up to one byte short of the whole stream must fail with an
  // empty XZlib message.
  for (std::size_t cut = 0; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes head(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    ASSERT_EQ(ExpandFailure(head), "");
    // The file left by the failed run must be a prefix of the data. cutsWithOutput shows that some
    // cuts wrote full blocks before failing.
    const Bytes written = ReadFile(dir_.File("unpacked"));
    ASSERT_TRUE(IsPrefix(written, data));
    if (!written.empty()) ++cutsWithOutput;
  }
  EXPECT_GT(cutsWithOutput, 0u);
  EXPECT_EQ(Expand(stream), data);
}

Bytes WithDictionary(const Bytes& data) {
  // The stream is deflated with a preset dictionary, so inflating it without that dictionary stops
  // with "need dictionary".
  const std::string stream = testsupport::DeflateWithDictionary(std::string(data.begin(), data.end()),
                                                                "engine stream kelvast buffer window", 6);
  return Bytes(stream.begin(), stream.end());
}

// A two-byte zlib header with a valid check for the given first byte.
Bytes Header(unsigned char cmf, unsigned char flagBits) {
  unsigned flags = flagBits;
  while ((cmf * 256u + flags) % 31 != 0) ++flags;
  return {cmf, static_cast<unsigned char>(flags)};
}

TEST_F(ZlibEngines, DamagedStreamsFailWithZlibText) {
  const Bytes data = MakeData(30000, 9);
  const Bytes good = ReferenceCompress(data);
  struct Case {
    const char* name;
    Bytes stream;
    std::string message;
  };
  Bytes wrongCheck = good;
  wrongCheck.back() ^= 0x01;
  // A first byte of 0x7F has a method other than deflate.
  Bytes badMethod = Header(0x7F, 0);
  badMethod.insert(badMethod.end(), good.begin() + 2, good.end());
  // After a valid header, 0x07 starts a final block with the reserved block type.
  Bytes badBlock = Header(0x78, 0);
  badBlock.insert(badBlock.end(), {0x07, 0x00, 0x00, 0x00});
  // 0x88 keeps the deflate method but asks for a window larger than deflate allows.
  Bytes badWindow = Header(0x88, 0);
  badWindow.insert(badWindow.end(), good.begin() + 2, good.end());
  const Case cases[] = {
      {"wrong check value", wrongCheck, "incorrect data check"},
      {"not a zlib stream", FromText("This is plain text, not a compressed stream.\n"), "incorrect header check"},
      {"unknown method", badMethod, "unknown compression method"},
      {"invalid block type", badBlock, "invalid block type"},
      {"invalid window size", badWindow, "invalid window size"},
      {"preset dictionary", WithDictionary(data), "need dictionary"},
      {"empty input", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpandFailure(c.stream), c.message);
  }
}

// ------------------------------------------------------------------ the loop's calls

TEST_F(ZlibEngines, NothingIsReadAfterTheStreamEnds) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"short stream", RandomData(100)},
      {"stream over several reads", RandomData(30000)},
      {"compressible", MakeData(3 * 8192)},
  };
  // Random bytes after the stream would break inflation if the engine read or used them.
  const Bytes trailing = RandomData(50000, 99);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = ReferenceCompress(c.data);
    Bytes input = stream;
    input.insert(input.end(), trailing.begin(), trailing.end());

    MemoryInput in(input);
    MemoryOutput out;
    ZlibExpandEngine engine;
    // Run is called directly, without PreRun or PostRun, on an engine that lives on the stack.
    engine.Run(in, out);
    EXPECT_EQ(out.data, c.data);
    ASSERT_FALSE(in.calls.empty());
    // The last read must start at or before the stream's final byte and reach past it, so nothing
    // is read once the stream has ended.
    const auto& last = in.calls.back();
    EXPECT_LE(last.offset, stream.size() - 1);
    EXPECT_GT(last.offset + last.count, stream.size() - 1);

    // The same through a file with bytes after the stream.
    EXPECT_EQ(Expand(input), c.data);
  }
}

TEST_F(ZlibEngines, ExpandWritesFullBlocksAndNoEmptyWrite) {
  struct Case {
    std::size_t size;
    std::vector<std::uint16_t> writes;
  };
  // The expand engine writes in 8192-byte blocks with a shorter final one. For example, 8193 gives
  // {8192, 1}, and empty data writes nothing.
  const Case cases[] = {
      {0, {}},
      {1, {1}},
      {8191, {8191}},
      {8192, {8192}},
      {8193, {8192, 1}},
      {16384, {8192, 8192}},
      {65536, std::vector<std::uint16_t>(8, 8192)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes data = MakeData(c.size, 21);
    MemoryInput in(ReferenceCompress(data));
    MemoryOutput out;
    ZlibExpandEngine engine;
    engine.Run(in, out);
    EXPECT_EQ(out.counts, c.writes);
    EXPECT_EQ(out.data, data);
  }
}

// While streaming only full blocks go out; the finishing phase may first
// flush a partly filled block, and the last write may be short.
TEST_F(ZlibEngines, CompressWritesFullBlocksExceptWhenFinishing) {
  for (std::size_t size : {0u, 100u, 200000u}) {
    SCOPED_TRACE(size);
    const Bytes data = RandomData(size, 3);
    MemoryInput in(data);
    MemoryOutput out;
    ZlibCompressEngine engine;
    engine.Run(in, out);
    // Even empty input produces at least one write (header and check). Every count must be
    // positive, and at most two may differ from 8192.
    ASSERT_FALSE(out.counts.empty());
    std::size_t partial = 0;
    for (std::uint16_t count : out.counts) {
      EXPECT_GT(count, 0);
      if (count != 8192) ++partial;
    }
    EXPECT_LE(partial, 2u);
    EXPECT_EQ(ReferenceExpand(out.data), data);
  }
}

TEST_F(ZlibEngines, ShortCountFromOutputFailsTheRun) {
  struct Case {
    const char* name;
    bool expand;
    std::size_t size;
  };
  const Case cases[] = {
      {"expand, streaming block", true, 30000},
      {"expand, last write", true, 100},
      {"compress, streaming block", false, 100000},
      {"compress, last write", false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = RandomData(c.size, 17);
    MemoryInput in(c.expand ? ReferenceCompress(data) : data);
    MemoryOutput out;
    // The test expects only one Write to be offered, so the short count on that call must end the
    // run.
    out.shortOnCall = 1;
    std::unique_ptr<DataEngine> engine;
    if (c.expand)
      engine.reset(new ZlibExpandEngine);
    else
      engine.reset(new ZlibCompressEngine);
    std::string message;
    try {
      engine->Run(in, out);
    } catch (const DataEngine::XshortWrite& e) {
      message = e.why();
    }
    EXPECT_EQ(message, "DataEngine: Output took fewer bytes than offered");
    // A single recorded count shows the rejected block is not offered again.
    EXPECT_EQ(out.counts.size(), 1u);  // the block is not offered again
  }
}

TEST_F(ZlibEngines, InputThatCannotBeOpenedFailsBeforeTheOutputIsTouched) {
  const std::string missing = dir_.File("missing.ex2");
  const std::string target = dir_.File("target.exe");
  // Whether the target already exists or not, a missing input must leave it unchanged or
  // uncreated. The input is therefore opened before the output file is created.
  for (bool expand : {true, false}) {
    for (bool targetExists : {false, true}) {
      SCOPED_TRACE(std::string(expand ? "expand" : "compress") + (targetExists ? ", existing" : ""));
      std::error_code ignored;
      fs::remove(target, ignored);
      if (targetExists) WriteFile(target, FromText("previous program"));
      DataEngine* engine =
          expand ? static_cast<DataEngine*>(new ZlibExpandEngine) : static_cast<DataEngine*>(new ZlibCompressEngine);
      EXPECT_THROW(RunFiles(engine, missing, target), FileEngineInput::XopenErr);
      if (targetExists) {
        EXPECT_EQ(ReadFile(target), FromText("previous program"));
      } else {
        EXPECT_FALSE(fs::exists(target));
      }
    }
  }
}

// Endpoint failures leave Run as they were thrown.
TEST_F(ZlibEngines, EndpointFailuresPassThroughRun) {
  struct Case {
    const char* fault;
    bool (*check)(const std::function<void()>&);
  };
  // A templated lambda: T is deduced from a typed null pointer, and the unary plus turns the
  // captureless inner lambda into the plain function pointer that Case stores.
  auto expectType = []<typename T>(T*) {
    return +[](const std::function<void()>& run) {
      try {
        run();
      } catch (const T&) {
        return true;
      } catch (...) {
      }
      return false;
    };
  };
  const Case cases[] = {
      {"_lopen=2", expectType(static_cast<FileEngineInput::XopenErr*>(nullptr))},
      {"_llseek@2=5", expectType(static_cast<FileEngineInput::XreadErr*>(nullptr))},
      {"_lread@2=30", expectType(static_cast<FileEngineInput::XreadErr*>(nullptr))},
      {"_lcreat=5", expectType(static_cast<FileEngineOutput::XopenErr*>(nullptr))},
      {"_lwrite@2=112", expectType(static_cast<FileEngineOutput::XwriteErr*>(nullptr))},
      {"_lwrite=short:10", expectType(static_cast<FileEngineOutput::XwriteErr*>(nullptr))},
  };
  const Bytes data = RandomData(40000, 5);
  WriteFile(dir_.File("packed"), ReferenceCompress(data));
  WriteFile(dir_.File("plain"), data);
  // Each fault is tried with both engines. The fault string decides which platform call fails, and
  // the check requires that exact endpoint exception type to leave Run.
  for (const Case& c : cases) {
    for (bool expand : {true, false}) {
      SCOPED_TRACE(std::string(c.fault) + (expand ? " expand" : " compress"));
      plat::testing::ClearFaults();
      ASSERT_TRUE(plat::testing::InjectFaults(c.fault));
      EXPECT_TRUE(c.check([&] {
        if (expand)
          RunFiles(new ZlibExpandEngine, dir_.File("packed"), dir_.File("out"));
        else
          RunFiles(new ZlibCompressEngine, dir_.File("plain"), dir_.File("out"));
      }));
    }
  }
}

// Run closes neither endpoint; and an engine whose run failed can run again.
TEST_F(ZlibEngines, RunLeavesEndpointsOpenAndEngineCanRunAgainAfterFailure) {
  const Bytes data = MakeData(50000, 8);
  const Bytes stream = ReferenceCompress(data);
  WriteFile(dir_.File("plain"), data);
  WriteFile(dir_.File("packed"), stream);
  WriteFile(dir_.File("cut"), Bytes(stream.begin(), stream.begin() + 1000));

  // The same two engine objects are used for every run below, including after their failures.
  ZlibExpandEngine expand;
  ZlibCompressEngine compress;
  {
    FileEngineInput in(dir_.File("cut").c_str());
    FileEngineOutput out(dir_.File("out1").c_str());
    EXPECT_THROW(expand.Run(in, out), ZlibExpandEngine::XZlib);
  }
  {
    FileEngineInput in(dir_.File("plain").c_str());
    FileEngineOutput out(dir_.File("out2").c_str());
    plat::testing::ClearFaults();
    Arm("_lread", 2);
    EXPECT_THROW(compress.Run(in, out), FileEngineInput::XreadErr);
    // Faults are cleared before the block ends so that the endpoints' destructors close normally.
    plat::testing::ClearFaults();
  }
  {
    FileEngineInput in(dir_.File("packed").c_str());
    FileEngineOutput out(dir_.File("out3").c_str());
    expand.Run(in, out);
    // Both files are still open: a failing close shows the platform is called.
    Arm("_lclose", 1, true);
    EXPECT_THROW(in.Close(), FileEngineInput::XcloseErr);
    EXPECT_THROW(out.Close(), FileEngineOutput::XcloseErr);
    plat::testing::ClearFaults();
  }
  EXPECT_EQ(ReadFile(dir_.File("out3")), data);
  {
    FileEngineInput in(dir_.File("plain").c_str());
    FileEngineOutput out(dir_.File("out4").c_str());
    compress.Run(in, out);
  }
  EXPECT_EQ(ReferenceExpand(ReadFile(dir_.File("out4"))), data);
}

// zlib's working memory comes from LocalAlloc: when a block of it cannot be
// had, Run fails with the engine's XmemErr (an XZlib) and zlib's text, nothing
// is written, and the same engine runs well once memory is there again. The
// compress engine takes several blocks at its start; each one is failed. The
// expand engine takes its window only once inflating has begun (block 2).
TEST_F(ZlibEngines, MemoryThatCannotBeHadFailsWithXmemErrAndZlibText) {
  const Bytes data = RandomData(30000, 9);
  WriteFile(dir_.File("packed"), ReferenceCompress(data));
  WriteFile(dir_.File("plain"), data);
  struct Case {
    bool expand;
    unsigned block;     // which LocalAlloc call fails
    const char* raise;  // "code" or "throw"
  };
  // `block` picks which LocalAlloc call fails. "code" and "throw" pick how the failure is raised;
  // both must come out as XmemErr.
  const Case cases[] = {{true, 1, "code"},  {true, 1, "throw"}, {true, 2, "code"},  {false, 1, "code"},
                        {false, 2, "code"}, {false, 3, "code"}, {false, 4, "code"}, {false, 5, "throw"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expand ? "expand" : "compress") + " block " + std::to_string(c.block) + " " + c.raise);
    std::unique_ptr<DataEngine> engine;
    if (c.expand)
      engine = std::make_unique<ZlibExpandEngine>();
    else
      engine = std::make_unique<ZlibCompressEngine>();
    const std::string in = dir_.File(c.expand ? "packed" : "plain");
    const std::string out = dir_.File("out");
    plat::testing::ClearFaults();
    ASSERT_TRUE(plat::testing::InjectFaults("LocalAlloc@" + std::to_string(c.block) + "=" +
                                            (std::string(c.raise) == "throw" ? "throw" : "8")));
    std::string text = "<no exception>";
    try {
      FileEngineInput input(in.c_str());
      FileEngineOutput output(out.c_str());
      engine->Run(input, output);
    } catch (const ZlibExpandEngine::XmemErr& e) {
      if (c.expand) text = e.why();
    } catch (const ZlibCompressEngine::XmemErr& e) {
      if (!c.expand) text = e.why();
    } catch (const xmsg& e) {
      text = "<another failure: " + e.why() + ">";
    } catch (...) {
      text = "<other exception>";
    }
    EXPECT_EQ(text, "insufficient memory");
    // The failed run must not have written anything to the output file.
    EXPECT_TRUE(ReadFile(out).empty());
    plat::testing::ClearFaults();
    {
      FileEngineInput input(in.c_str());
      FileEngineOutput output(out.c_str());
      // The same engine runs again after the faults are cleared and must give the full result.
      engine->Run(input, output);
    }
    if (c.expand)
      EXPECT_EQ(ReadFile(out), data);
    else
      EXPECT_EQ(ReferenceExpand(ReadFile(out)), data);
  }
}

}  // namespace
}  // namespace engine_test

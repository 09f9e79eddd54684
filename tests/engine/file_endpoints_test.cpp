// FileEngineInput and FileEngineOutput on real files, with the platform's
// file services failing on purpose through the test seam.
#include "engine/file_endpoints.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "engine_test_support.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;

// Rethrows the stored exception so that its dynamic type can be tested against T.
template <typename T>
bool Is(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const T&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Returns why() of an xmsg. Any other exception gives a marker text, so the message check fails
// visibly instead of throwing.
std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const xmsg& e) {
    return e.why();
  } catch (...) {
    return "<not an xmsg>";
  }
}

class FileEndpoints : public EngineTest {
 protected:
  // Whether the endpoint holds an open file: with _lclose failing, Close
  // throws exactly when it calls the platform. Leaves the endpoint closed.
  template <typename Endpoint, typename XcloseErr>
  bool HoldsOpenFile(Endpoint& endpoint) {
    // Faults armed earlier by the test are dropped first. The sticky fault makes any platform
    // close in Close fail, whatever earlier calls were counted. Faults are cleared again so later
    // steps run without them.
    plat::testing::ClearFaults();
    Arm("_lclose", 1, true);
    bool open = false;
    try {
      endpoint.Close();
    } catch (const XcloseErr&) {
      open = true;
    }
    plat::testing::ClearFaults();
    return open;
  }
  bool InputOpen(FileEngineInput& in) { return HoldsOpenFile<FileEngineInput, FileEngineInput::XcloseErr>(in); }
  bool OutputOpen(FileEngineOutput& out) { return HoldsOpenFile<FileEngineOutput, FileEngineOutput::XcloseErr>(out); }
};

// Construction alone opens nothing. With every close failing, Close and the destructors of both
// endpoints still do not throw, and Read leaves the buffer untouched. The existing file keeps its
// bytes, and the missing path is never created.
TEST_F(FileEndpoints, NeverOpenedEndpointsDoNothing) {
  const std::string existing = dir_.File("present.bin");
  WriteFile(existing, MakeData(300));
  const std::string missing = dir_.File("no/such/folder/file.bin");
  for (const std::string& name : {existing, missing}) {
    SCOPED_TRACE(name);
    Arm("_lclose", 1, true);  // any close of the platform would throw now
    {
      FileEngineInput in(name.c_str());
      FileEngineOutput out(name.c_str());
      unsigned char buffer[16] = {0xAB};
      EXPECT_EQ(in.Read(buffer, sizeof buffer), 0);
      EXPECT_EQ(buffer[0], 0xAB);
      EXPECT_EQ(out.Write("data", 4), 0);
      EXPECT_EQ(in.Size(), 0);
      EXPECT_NO_THROW(in.Close());
      EXPECT_NO_THROW(out.Close());
    }
    plat::testing::ClearFaults();
  }
  EXPECT_EQ(ReadFile(existing), MakeData(300));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FileEndpoints, InputReadsWholeFileThenZeroEveryTime) {
  // The sizes cover an empty file, one byte, exactly one buffer, and 20000 bytes, which arrive as
  // 8192, 8192 and 3616. Each Read returns the smaller of the buffer size and what remains, then 0
  // on every later call.
  for (std::size_t size : {0u, 1u, 8192u, 20000u}) {
    SCOPED_TRACE(size);
    const std::string name = dir_.File("in" + std::to_string(size));
    const Bytes data = MakeData(size, static_cast<std::uint32_t>(size));
    WriteFile(name, data);
    FileEngineInput in(name.c_str());
    in.Open();
    EXPECT_EQ(in.Size(), static_cast<std::int32_t>(size));
    Bytes got;
    unsigned char buffer[8192];
    for (;;) {
      std::uint16_t n = in.Read(buffer, sizeof buffer);
      std::size_t expected = std::min<std::size_t>(sizeof buffer, size - got.size());
      ASSERT_EQ(n, expected);
      if (n == 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, data);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in.Read(buffer, sizeof buffer), 0);
  }
}

// After 60 of 100 bytes are read, the file grows to 130 bytes. The second Open must rewind to the
// start and measure the new size, so a single read returns all 130 bytes.
TEST_F(FileEndpoints, InputOpenedAgainStartsOverAndMeasuresAgain) {
  const std::string name = dir_.File("grow.bin");
  const Bytes first = MakeData(100, 3);
  WriteFile(name, first);
  FileEngineInput in(name.c_str());
  in.Open();
  unsigned char buffer[200];
  ASSERT_EQ(in.Read(buffer, 60), 60);

  Bytes longer = first;
  const Bytes tail = MakeData(30, 4);
  longer.insert(longer.end(), tail.begin(), tail.end());
  WriteFile(name, longer);

  in.Open();
  EXPECT_EQ(in.Size(), 130);
  ASSERT_EQ(in.Read(buffer, sizeof buffer), 130);
  EXPECT_EQ(Bytes(buffer, buffer + 130), longer);
}

// Truncation happens on Open, not on construction, and a second Open empties the file again,
// including bytes already written.
TEST_F(FileEndpoints, OutputOpenTruncatesAtOnceAndAgainOnReopen) {
  const std::string name = dir_.File("out.bin");
  WriteFile(name, MakeData(5000));
  FileEngineOutput out(name.c_str());
  EXPECT_EQ(fs::file_size(name), 5000u);  // construction touches nothing
  out.Open();
  EXPECT_EQ(fs::file_size(name), 0u);
  ASSERT_EQ(out.Write("0123456789", 10), 10);
  out.Open();
  EXPECT_EQ(fs::file_size(name), 0u);
  ASSERT_EQ(out.Write("abc", 3), 3);
  out.Close();
  EXPECT_EQ(ReadFile(name), FromText("abc"));
}

enum class Kind { Input, Output };

// sizeAfter is the value Size() reports after the failure. The seek_to_end row expects -1, while a
// failing second _llseek leaves the 1000 bytes already measured.
struct FaultCase {
  const char* name;
  Kind kind;
  plat::testing::Fault fault;
  bool (*expectedType)(const std::exception_ptr&);
  const char* message;
  bool openAfter;
  std::int32_t sizeAfter;  // input only
  long fileLengthAfter;    // output only; -1: the file does not exist
};

// Lets googletest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// The fault is not sticky, so only the nth call of service fails. The lwrite_short row passes 100
// and expects the first 100 bytes in the file.
plat::testing::Fault MakeFault(const char* service, unsigned nth, long shortCount = -1) {
  plat::testing::Fault f;
  f.service = service;
  f.nth = nth;
  f.code = 112;
  f.shortCount = shortCount;
  return f;
}

class FileEndpointFaults : public FileEndpoints, public ::testing::WithParamInterface<FaultCase> {};

// Input file: 1000 bytes. Input steps: Open, Read 8192, Close.
// Output steps: Open, Write 1000 bytes, Close.
TEST_P(FileEndpointFaults, FailingServiceGivesItsExceptionAndState) {
  // The steps run in order. The first failing step throws and skips the rest, so the state checked
  // afterwards shows where the sequence stopped.
  const FaultCase& c = GetParam();
  const std::string inName = dir_.File("source.bin");
  const std::string outName = dir_.File("target.bin");
  const Bytes data = MakeData(1000);
  WriteFile(inName, data);
  plat::testing::InjectFault(c.fault);

  std::exception_ptr error;
  if (c.kind == Kind::Input) {
    FileEngineInput in(inName.c_str());
    unsigned char buffer[8192];
    try {
      in.Open();
      in.Read(buffer, sizeof buffer);
      in.Close();
    } catch (...) {
      error = std::current_exception();
    }
    ASSERT_TRUE(error) << "no exception";
    EXPECT_TRUE(c.expectedType(error));
    EXPECT_EQ(MessageOf(error), c.message);
    EXPECT_EQ(in.Size(), c.sizeAfter);
    // InputOpen runs after the Size check because its probe closes the endpoint.
    EXPECT_EQ(InputOpen(in), c.openAfter);
  } else {
    FileEngineOutput out(outName.c_str());
    try {
      out.Open();
      out.Write(data.data(), static_cast<std::uint16_t>(data.size()));
      out.Close();
    } catch (...) {
      error = std::current_exception();
    }
    ASSERT_TRUE(error) << "no exception";
    EXPECT_TRUE(c.expectedType(error));
    EXPECT_EQ(MessageOf(error), c.message);
    EXPECT_EQ(OutputOpen(out), c.openAfter);
    // A length of -1 means the file must not exist, as when _lcreat fails. Otherwise the file
    // holds that many leading bytes of data: 0 after a failed write, 100 after the short write,
    // and 1000 when only the close fails.
    if (c.fileLengthAfter < 0) {
      EXPECT_FALSE(fs::exists(outName));
    } else {
      Bytes expected(data.begin(), data.begin() + c.fileLengthAfter);
      EXPECT_EQ(ReadFile(outName), expected);
    }
  }
}

// nth selects which call fails: the first _llseek is the seek to the end and the second is the
// seek to the start, both during Open. A failing _lclose still leaves either endpoint reported as
// closed.
INSTANTIATE_TEST_SUITE_P(
    Table, FileEndpointFaults,
    ::testing::Values(FaultCase{"lopen", Kind::Input, MakeFault("_lopen", 1), Is<FileEngineInput::XopenErr>,
                                "FileEngineInput: Unable to open file", false, 0, 0},
                      FaultCase{"seek_to_end", Kind::Input, MakeFault("_llseek", 1), Is<FileEngineInput::XreadErr>,
                                "FileEngineInput: Unable to read from file", true, -1, 0},
                      FaultCase{"seek_to_start", Kind::Input, MakeFault("_llseek", 2), Is<FileEngineInput::XreadErr>,
                                "FileEngineInput: Unable to read from file", true, 1000, 0},
                      FaultCase{"lread", Kind::Input, MakeFault("_lread", 1), Is<FileEngineInput::XreadErr>,
                                "FileEngineInput: Unable to read from file", true, 1000, 0},
                      FaultCase{"input_lclose", Kind::Input, MakeFault("_lclose", 1), Is<FileEngineInput::XcloseErr>,
                                "FileEngineInput: Unable to close file", false, 1000, 0},
                      FaultCase{"lcreat", Kind::Output, MakeFault("_lcreat", 1), Is<FileEngineOutput::XopenErr>,
                                "FileEngineOutput: Unable to open file", false, 0, -1},
                      FaultCase{"lwrite", Kind::Output, MakeFault("_lwrite", 1), Is<FileEngineOutput::XwriteErr>,
                                "FileEngineOutput: Unable to write in file", true, 0, 0},
                      FaultCase{"lwrite_short", Kind::Output, MakeFault("_lwrite", 1, 100),
                                Is<FileEngineOutput::XwriteErr>, "FileEngineOutput: Unable to write in file", true, 0,
                                100},
                      FaultCase{"output_lclose", Kind::Output, MakeFault("_lclose", 1), Is<FileEngineOutput::XcloseErr>,
                                "FileEngineOutput: Unable to close file", false, 0, 1000}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Destruction closes an open file (a failing close shows it was called and is
// reported to the destroying code); after a failed Open it touches nothing.
TEST_F(FileEndpoints, DestructionClosesOnlyAnOpenFile) {
  const std::string inName = dir_.File("source.bin");
  const std::string outName = dir_.File("target.bin");
  WriteFile(inName, MakeData(10));
  struct Case {
    const char* name;
    const char* failOpenWith;  // null: Open succeeds
    bool input;
    bool destroyThrows;
  };
  // Close fails only after Open has been tried. An endpoint that opened throws XcloseErr out of
  // its scope on destruction, while one whose open failed has no file to close and throws nothing.
  const Case cases[] = {
      {"open input", nullptr, true, true},
      {"open output", nullptr, false, true},
      {"input whose open failed", "_lopen", true, false},
      {"output whose open failed", "_lcreat", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::testing::ClearFaults();
    if (c.failOpenWith) Arm(c.failOpenWith);
    bool threw = false;
    try {
      if (c.input) {
        FileEngineInput in(inName.c_str());
        try {
          in.Open();
        } catch (const FileEngineInput::XopenErr&) {
        }
        Arm("_lclose", 1, true);
      } else {
        FileEngineOutput out(outName.c_str());
        try {
          out.Open();
        } catch (const FileEngineOutput::XopenErr&) {
        }
        Arm("_lclose", 1, true);
      }
    } catch (const FileEngineInput::XcloseErr&) {
      // threw becomes true only when the error comes from the same side as the endpoint under
      // test.
      threw = c.input;
    } catch (const FileEngineOutput::XcloseErr&) {
      threw = !c.input;
    }
    EXPECT_EQ(threw, c.destroyThrows);
  }
}

// Close is never called explicitly, so the file contents come only from destroying the endpoint.
TEST_F(FileEndpoints, DestructionWritesOutFileContents) {
  const std::string name = dir_.File("kept.bin");
  const Bytes data = MakeData(3000);
  {
    FileEngineOutput out(name.c_str());
    out.Open();
    ASSERT_EQ(out.Write(data.data(), 3000), 3000);
  }
  EXPECT_EQ(ReadFile(name), data);
}

// A close that fails while another exception unwinds is dropped; the first
// exception reaches its handler and the process goes on.
TEST_F(FileEndpoints, CloseFailureDuringUnwindingDoesNotEndTheProcess) {
  const std::string inName = dir_.File("source.bin");
  WriteFile(inName, MakeData(10));
  // An exception leaving a destructor during unwinding would call std::terminate. Reaching the
  // check with "first failure" shows that the failing close was dropped while the runtime_error
  // unwound past both endpoints.
  for (bool input : {true, false}) {
    SCOPED_TRACE(input ? "input" : "output");
    plat::testing::ClearFaults();
    std::string caught;
    try {
      FileEngineInput in(inName.c_str());
      FileEngineOutput out(dir_.File("target.bin").c_str());
      if (input)
        in.Open();
      else
        out.Open();
      // The fault is armed only after Open, so the open succeeds and only the close during
      // unwinding fails.
      Arm("_lclose", 1, true);
      throw std::runtime_error("first failure");
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    EXPECT_EQ(caught, "first failure");
  }
}

}  // namespace
}  // namespace engine_test

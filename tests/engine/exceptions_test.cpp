// The library's exception family: which handler catches what, and that the
// message travels with every copy.
#include <exception>
#include <functional>
#include <string>
#include <type_traits>

#include "engine/file_endpoints.h"
#include "engine/zlib_engines.h"
#include "engine_test_support.h"

namespace engine_test {
namespace {

// Both file endpoint family bases derive from xmsg, so a handler for xmsg catches every file
// error.
static_assert(std::is_base_of_v<xmsg, FileEngineInput::Xerr>);
static_assert(std::is_base_of_v<xmsg, FileEngineOutput::Xerr>);
// Open errors of input and output belong to separate families, so a handler for one side never
// takes an error of the other.
static_assert(!std::is_base_of_v<FileEngineInput::Xerr, FileEngineOutput::XopenErr>);
static_assert(!std::is_base_of_v<FileEngineOutput::Xerr, FileEngineInput::XopenErr>);
// The zlib failures of the two engines are unrelated types, so neither engine's handler catches
// the other engine's errors.
static_assert(!std::is_base_of_v<ZlibExpandEngine::XZlib, ZlibCompressEngine::XZlib>);
static_assert(!std::is_base_of_v<ZlibCompressEngine::XZlib, ZlibExpandEngine::XZlib>);
// A lack of memory is a zlib failure of its engine, told apart from the rest.
static_assert(std::is_base_of_v<ZlibExpandEngine::XZlib, ZlibExpandEngine::XmemErr>);
static_assert(std::is_base_of_v<ZlibCompressEngine::XZlib, ZlibCompressEngine::XmemErr>);
// A memory error joins only its own engine's zlib family.
static_assert(!std::is_base_of_v<ZlibExpandEngine::XZlib, ZlibCompressEngine::XmemErr>);
static_assert(!std::is_base_of_v<ZlibCompressEngine::XZlib, ZlibExpandEngine::XmemErr>);
// The family bases exist to be caught, not thrown.
static_assert(!std::is_constructible_v<FileEngineInput::Xerr, std::string>);
static_assert(!std::is_constructible_v<FileEngineOutput::Xerr, std::string>);

// Runs raise and reports whether a handler for Handler took the exception. Any other type lands in
// catch (...) and gives false, and the last return covers a raise that throws nothing.
template <typename Handler>
bool CaughtBy(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const Handler&) {
    return true;
  } catch (...) {
    return false;
  }
  return false;
}

// Each row gives a throw, the message it must carry, and which of the four family bases is
// expected to catch it.
struct FamilyCase {
  const char* name;
  std::function<void()> raise;
  std::string message;
  bool inputFamily;
  bool outputFamily;
  bool expandZlib;
  bool compressZlib;
};

// The empty-text row checks that an empty message survives as well. The short-write row is false
// for all four bases, so only xmsg and std::exception catch it.
std::vector<FamilyCase> FamilyCases() {
  return {
      {"input open", [] { throw FileEngineInput::XopenErr(); }, "FileEngineInput: Unable to open file", true, false,
       false, false},
      {"input read", [] { throw FileEngineInput::XreadErr(); }, "FileEngineInput: Unable to read from file", true,
       false, false, false},
      {"input close", [] { throw FileEngineInput::XcloseErr(); }, "FileEngineInput: Unable to close file", true, false,
       false, false},
      {"output open", [] { throw FileEngineOutput::XopenErr(); }, "FileEngineOutput: Unable to open file", false, true,
       false, false},
      {"output close", [] { throw FileEngineOutput::XcloseErr(); }, "FileEngineOutput: Unable to close file", false,
       true, false, false},
      {"output write", [] { throw FileEngineOutput::XwriteErr(); }, "FileEngineOutput: Unable to write in file", false,
       true, false, false},
      {"expand zlib", [] { throw ZlibExpandEngine::XZlib("invalid distance code"); }, "invalid distance code", false,
       false, true, false},
      {"compress zlib", [] { throw ZlibCompressEngine::XZlib("stream error"); }, "stream error", false, false, false,
       true},
      {"expand zlib without text", [] { throw ZlibExpandEngine::XZlib(""); }, "", false, false, true, false},
      {"expand memory", [] { throw ZlibExpandEngine::XmemErr("insufficient memory"); }, "insufficient memory", false,
       false, true, false},
      {"compress memory", [] { throw ZlibCompressEngine::XmemErr("insufficient memory"); }, "insufficient memory",
       false, false, false, true},
      {"short write", [] { throw DataEngine::XshortWrite(); }, "DataEngine: Output took fewer bytes than offered",
       false, false, false, false},
  };
}

TEST(EngineExceptions, EachFamilyBaseCatchesOnlyItsOwn) {
  // Every CaughtBy call runs raise again, so each handler sees a freshly thrown exception.
  for (const auto& c : FamilyCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CaughtBy<FileEngineInput::Xerr>(c.raise), c.inputFamily);
    EXPECT_EQ(CaughtBy<FileEngineOutput::Xerr>(c.raise), c.outputFamily);
    EXPECT_EQ(CaughtBy<ZlibExpandEngine::XZlib>(c.raise), c.expandZlib);
    EXPECT_EQ(CaughtBy<ZlibCompressEngine::XZlib>(c.raise), c.compressZlib);
    EXPECT_TRUE(CaughtBy<xmsg>(c.raise));
    EXPECT_TRUE(CaughtBy<std::exception>(c.raise));
  }
}

// The message must stay intact through slicing to xmsg, copy construction, assignment over another
// message, and a rethrow of the saved exception.
TEST(EngineExceptions, MessageSurvivesEveryCopy) {
  for (const auto& c : FamilyCases()) {
    SCOPED_TRACE(c.name);
    std::exception_ptr saved;
    try {
      c.raise();
    } catch (const xmsg& thrown) {
      const xmsg caught = thrown;  // NOLINT(performance-unnecessary-copy-initialization): a copy, sliced to the base
      EXPECT_EQ(caught.why(), c.message);
      EXPECT_STREQ(caught.what(), c.message.c_str());
      xmsg copied(caught);  // NOLINT(performance-unnecessary-copy-initialization): the copy is what is tested
      xmsg assigned("something else");
      assigned = copied;
      EXPECT_EQ(copied.why(), c.message);
      EXPECT_EQ(assigned.why(), c.message);
      // std::current_exception, called inside the handler, keeps the thrown object alive after the
      // handler ends, so it can be rethrown and checked again below.
      saved = std::current_exception();
    }
    ASSERT_TRUE(saved);
    try {
      std::rethrow_exception(saved);
    } catch (const xmsg& again) {
      EXPECT_EQ(again.why(), c.message);
    }
  }
}

}  // namespace
}  // namespace engine_test

// create, compress and expand ended by an interrupt, a request to terminate
// or a hang-up: the partial output beside OUT is removed, an older OUT is
// kept, and the tool ends by that very signal. And compress into a folder
// that cannot be searched fails at once instead of looking for a name for ever.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "payload_bytes.h"
#include "process_helpers.h"

namespace tools_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using testsupport::RunningProgram;

// Slow to compress at level 9: few letters, no long repeats.
std::string SlowData(std::size_t size) {
  std::string s = RandomBytes(size, 31);
  for (char& c : s) c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 3));
  return s;
}

// Waits until `folder` holds a file other than `except` with some bytes in
// it (the tool's partial output); false when the program ended first.
bool PartialOutputAppears(RunningProgram& program, const fs::path& folder, const std::string& except) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && program.Running()) {
    for (const std::string& name : ListFolder(folder)) {
      std::error_code ec;
      if (name != except && fs::file_size(folder / name, ec) > 0 && !ec) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(ToolSignals, PartialOutputIsRemovedAndTheToolEndsByTheSignal) {
  TempFolder dir("kelvast-signals");
  const fs::path in = dir / "in";
  const fs::path out = dir / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  WriteFile(in / "DATA.BIN", SlowData(16 << 20));
  WriteFile(in / "stub", "STUB");
  WriteFile(in / "data.z", Deflate(std::string(std::size_t{128} << 20, '\0'), 9));  // long to write out
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"create",
       {"create", "--stub", (in / "stub").string(), "--command", "%s\\DATA.BIN", "--jobs", "1", "--force", "--output",
        (out / "setup.exe").string(), (in / "DATA.BIN").string()}},
      {"compress", {"compress", (in / "DATA.BIN").string(), (out / "setup.exe").string()}},
      {"expand", {"expand", (in / "data.z").string(), (out / "setup.exe").string()}},
  };
  for (const Case& c : cases) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.what) + " ended by signal " + std::to_string(signal));
      WriteFile(out / "setup.exe", "an older output");
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), KELVAST_PACK_PATH);
      RunningProgram program(args);
      ASSERT_TRUE(PartialOutputAppears(program, out, "setup.exe")) << "no partial output was seen";
      program.SendSignal(signal);
      const RunResult r = program.Finish();
      EXPECT_EQ(r.signal, signal) << r.err;
      EXPECT_EQ(ListFolder(out), std::vector<std::string>{"setup.exe"});
      EXPECT_EQ(ReadFile(out / "setup.exe"), "an older output");
    }
  }
}

// A folder the tool may write in but not search (as root: run without the
// capabilities that pass over permissions, so that they hold for root too).
TEST(ToolSignals, CompressIntoAnUnsearchableFolderFailsAtOnce) {
  TempFolder dir("kelvast-unsearchable");
  WriteFile(dir / "plain.txt", "plain text");
  fs::create_directory(dir / "out");
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
  fs::permissions(dir / "plain.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  fs::permissions(dir / "out", fs::perms::owner_write | fs::perms::owner_read, fs::perm_options::replace);
  std::vector<std::string> args = {KELVAST_PACK_PATH, "compress", (dir / "plain.txt").string(),
                                   (dir / "out" / "plain.z").string()};
  if (::geteuid() == 0) {
    args.insert(args.begin(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search"});
  }
  for (const char* verb : {"compress", "expand"}) {
    SCOPED_TRACE(verb);
    args[args.size() - 3] = verb;
    RunningProgram program(args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (program.Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(program.Running()) << "still looking for a temporary name after 30 seconds";
    const RunResult r = program.Finish();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("plain.z: cannot create the output file in its folder: Permission denied"), std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace tools_test

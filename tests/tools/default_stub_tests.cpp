// kelvast-pack create without --stub: the installed stub beside the tool's
// prefix, else the stub built beside it, else a refusal that says where it
// looked. The tool is copied into layouts of its own in a temporary folder.

#include <gtest/gtest.h>

#include "payload_bytes.h"
#include "process_helpers.h"

namespace {

using namespace kelvast::testutil;
namespace fs = std::filesystem;

struct Layout {
  const char* what;
  bool installedStub;    // PREFIX/lib/kelvast/KelvastStub
  bool stubBeside;       // PREFIX/bin/KelvastStub
  bool throughLink;      // run through a link in another folder that has a stub of its own
  const char* expected;  // the stub the launcher file carries, or nullptr: refused
};

TEST(DefaultStub, InstalledFirstThenBesideTheToolElseARefusal) {
  const std::vector<Layout> layouts = {
      {"installed and beside", true, true, false, "installed stub"},
      {"installed only", true, false, false, "installed stub"},
      {"beside only (a build tree)", false, true, false, "stub beside"},
      {"through a link", true, false, true, "installed stub"},
      {"none", false, false, false, nullptr},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    TempFolder dir("kelvast-default-stub");
    const fs::path prefix = dir / "prefix";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib" / "kelvast");
    fs::copy_file(KELVAST_PACK_PATH, prefix / "bin" / "kelvast-pack");
    if (layout.installedStub) {
      WriteFile(prefix / "lib" / "kelvast" / "KelvastStub", "installed stub");
    }
    if (layout.stubBeside) {
      WriteFile(prefix / "bin" / "KelvastStub", "stub beside");
    }
    fs::path tool = prefix / "bin" / "kelvast-pack";
    if (layout.throughLink) {
      fs::create_directories(dir / "links");
      WriteFile(dir / "links" / "KelvastStub", "stub beside the link");
      fs::create_symlink(tool, dir / "links" / "kelvast-pack");
      tool = dir / "links" / "kelvast-pack";
    }
    WriteFile(dir / "A.TXT", "alpha");
    const fs::path output = dir / "setup.exe";
    const RunResult r = RunProgram(
        {tool.string(), "create", "--command", "%s\\A.TXT", "--output", output.string(), (dir / "A.TXT").string()});
    if (layout.expected != nullptr) {
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const ParsedLauncher p = ParseLauncher(ReadFile(output));
      EXPECT_EQ(p.stub, layout.expected);
      EXPECT_EQ(p.files, (FileList{{"A.TXT", "alpha"}}));
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_FALSE(fs::exists(output));
      const std::string canonical = fs::canonical(prefix).string();
      EXPECT_NE(r.err.find("no --stub given, and no launcher stub was found at " + canonical +
                           "/lib/kelvast/KelvastStub or " + canonical + "/bin/KelvastStub"),
                std::string::npos)
          << r.err;
    }
  }
}

}  // namespace

// kelvast-pack create without --stub: the installed stub of the target
// system (--target, linux by default) from the tool's prefix, for linux else
// the stub built beside it, else a refusal that says where it looked and how
// to come by the stub. The tool is copied into layouts of its own in a
// temporary folder.

#include <gtest/gtest.h>

#include "payload_bytes.h"
#include "process_helpers.h"

namespace tools_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

const char* const kLinuxStub = "lib/kelvast/KelvastStub";
const char* const kStubBeside = "bin/KelvastStub";
const char* const kWindowsStub = "share/kelvast/windows/KelvastStub.exe";
const char* const kWindows64Stub = "share/kelvast/windows64/KelvastStub.exe";

struct Layout {
  const char* what;
  const char* target;                // --target's value, or nullptr: none given
  std::vector<const char*> stubs;    // under the prefix; each holds its own path as its bytes
  bool throughLink;                  // run through a link in another folder that has a stub of its own
  const char* expected;              // the stub the launcher file carries, or nullptr: refused
  std::vector<std::string> refusal;  // for a refusal: parts of the message, "PREFIX" the prefix's real path
};

TEST(DefaultStub, TheTargetsInstalledStubElseARefusalSayingWhereItLooked) {
  const std::string remedy32 = "install Kelvast with its Windows programs (make install or make deb";
  const std::vector<Layout> layouts = {
      {"installed and beside", nullptr, {kLinuxStub, kStubBeside}, false, kLinuxStub, {}},
      {"installed only", nullptr, {kLinuxStub}, false, kLinuxStub, {}},
      {"beside only (a build tree)", nullptr, {kStubBeside}, false, kStubBeside, {}},
      {"through a link", nullptr, {kLinuxStub}, true, kLinuxStub, {}},
      {"none",
       nullptr,
       {},
       false,
       nullptr,
       {"no --stub given, and no launcher stub was found at PREFIX/lib/kelvast/KelvastStub or PREFIX/bin/KelvastStub",
        "name it with --stub FILE"}},
      {"linux named", "linux", {kLinuxStub, kWindowsStub, kWindows64Stub}, false, kLinuxStub, {}},
      {"windows", "windows", {kLinuxStub, kStubBeside, kWindowsStub, kWindows64Stub}, false, kWindowsStub, {}},
      {"windows64", "windows64", {kLinuxStub, kWindowsStub, kWindows64Stub}, false, kWindows64Stub, {}},
      {"windows through a link", "windows", {kWindowsStub}, true, kWindowsStub, {}},
      {"windows missing",
       "windows",
       {kLinuxStub, kStubBeside, kWindows64Stub},
       false,
       nullptr,
       {"no --stub given, and no Windows 32-bit launcher stub was found at "
        "PREFIX/share/kelvast/windows/KelvastStub.exe; " +
            remedy32,
        "scripts/install-deps --build", "--stub FILE (make windows builds build-win32/bin/KelvastStub.exe)"}},
      {"windows64 missing",
       "windows64",
       {kLinuxStub, kWindowsStub},
       false,
       nullptr,
       {"no Windows 64-bit launcher stub was found at PREFIX/share/kelvast/windows64/KelvastStub.exe; " + remedy32,
        "build-win64/bin/KelvastStub.exe"}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    TempFolder dir("kelvast-default-stub");
    const fs::path prefix = dir / "prefix";
    fs::create_directories(prefix / "bin");
    fs::copy_file(KELVAST_PACK_PATH, prefix / "bin" / "kelvast-pack");
    for (const char* stub : layout.stubs) {
      fs::create_directories((prefix / stub).parent_path());
      WriteFile(prefix / stub, stub);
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
    std::vector<std::string> args = {
        tool.string(), "create", "--command", "%s\\A.TXT", "--output", output.string(), (dir / "A.TXT").string()};
    if (layout.target != nullptr) {
      args.insert(args.begin() + 2, {"--target", layout.target});
    }
    const RunResult r = RunProgram(args);
    if (layout.expected != nullptr) {
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const ParsedLauncher p = ParseLauncher(ReadFile(output));
      EXPECT_EQ(p.stub, layout.expected);
      EXPECT_EQ(p.files, (FileList{{"A.TXT", "alpha"}}));
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_FALSE(fs::exists(output));
      const std::string canonical = fs::canonical(prefix).string();
      for (std::string part : layout.refusal) {
        for (std::size_t at = part.find("PREFIX"); at != std::string::npos;
             at = part.find("PREFIX", at + canonical.size())) {
          part.replace(at, 6, canonical);
        }
        EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
      }
    }
  }
}

}  // namespace
}  // namespace tools_test

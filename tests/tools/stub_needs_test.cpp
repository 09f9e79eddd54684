// verify states what a launcher file's stub needs on the user's machine, read
// from the stub itself: checked against objdump's reading of the same stub.

#include <gtest/gtest.h>

#include <sstream>

#include "payload_bytes.h"
#include "process_helpers.h"

namespace tools_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// Whether version a is older than b, number by number.
bool Older(const std::string& a, const std::string& b) {
  std::istringstream x(a);
  std::istringstream y(b);
  std::string p;
  std::string q;
  for (;;) {
    const bool more = static_cast<bool>(std::getline(x, p, '.'));
    const bool moreB = static_cast<bool>(std::getline(y, q, '.'));
    if (!more || !moreB) return !more && moreB;
    if (std::stoul(p) != std::stoul(q)) return std::stoul(p) < std::stoul(q);
  }
}

struct Needs {
  std::string glibc;
  std::string libraries;  // ", " between
};

// objdump -p: "  NEEDED  libz.so.1" and, under "Version References", "0x... 0x00 02 GLIBC_2.34".
Needs ObjdumpNeeds(const fs::path& program) {
  const RunResult r = RunProgram({"objdump", "-p", program.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Needs needs;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() == 2 && w[0] == "NEEDED") {
      needs.libraries += (needs.libraries.empty() ? "" : ", ") + w[1];
    }
    if (w.size() == 4 && w[3].rfind("GLIBC_", 0) == 0 &&
        w[3].find_first_not_of("0123456789.", 6) == std::string::npos) {
      const std::string version = w[3].substr(6);
      if (needs.glibc.empty() || Older(needs.glibc, version)) needs.glibc = version;
    }
  }
  return needs;
}

TEST(StubNeeds, VerifyReadsThemFromTheStub) {
  if (RunProgram({"objdump", "--version"}).exitCode != 0) {
    GTEST_SKIP() << "objdump (binutils) is not installed";
  }
  TempFolder dir("kelvast-stub-needs");
  const std::string content = "#!/bin/sh\n";
  const std::string payload = Deflate(Records("%s\\run.sh", {{"run.sh", content}}));
  struct Case {
    const char* what;
    fs::path program;
  };
  // The shipped stub, and the tool itself: another program, other libraries.
  for (const Case& c : {Case{"shipped stub", SHIPPED_STUB_PATH}, Case{"another program", KELVAST_PACK_PATH}}) {
    SCOPED_TRACE(c.what);
    const Needs expected = ObjdumpNeeds(c.program);
    ASSERT_FALSE(expected.glibc.empty());
    ASSERT_FALSE(expected.libraries.empty());
    WriteFile(dir / "setup.exe", LauncherBytes(ReadFile(c.program), payload));
    const RunResult r = RunProgram({KELVAST_PACK_PATH, "verify", (dir / "setup.exe").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\nstub needs: glibc " + expected.glibc + " or newer; libraries " + expected.libraries + "\n"),
              std::string::npos)
        << r.out;
    const RunResult json = RunProgram({KELVAST_PACK_PATH, "verify", "--json", (dir / "setup.exe").string()});
    EXPECT_NE(json.out.find("\"stubNeeds\":{\"elf\":true,\"glibc\":\"" + expected.glibc + "\",\"libraries\":[\""),
              std::string::npos)
        << json.out;
  }
  // A stub that is neither an ELF nor a PE program, and one whose ELF headers point nowhere.
  WriteFile(dir / "setup.exe", LauncherBytes("MZ not an ELF program", payload));
  RunResult r = RunProgram({KELVAST_PACK_PATH, "verify", (dir / "setup.exe").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\nstub: unknown (neither a Linux nor a Windows program); what it needs is not known\n"),
            std::string::npos)
      << r.out;
  std::string damaged = ReadFile(SHIPPED_STUB_PATH).substr(0, 64);
  damaged[32] = '\x7f';  // the program headers far beyond the stub's end
  WriteFile(dir / "setup.exe", LauncherBytes(damaged, payload));
  r = RunProgram({KELVAST_PACK_PATH, "verify", (dir / "setup.exe").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("the stub is a damaged ELF program"), std::string::npos) << r.err;
}

// list and verify name the stub's system from its headers: an ELF program
// is the Linux stub, a PE program a Windows one, 32-bit or 64-bit by its
// machine field; a PE program for another machine is of no known kind. A
// Windows stub without an import directory needs no DLL; one whose optional
// header is of no known kind is refused as damaged.
TEST(StubKind, ListAndVerifyNameItsSystem) {
  TempFolder dir("kelvast-stub-kind");
  const std::string payload = Deflate(Records("%s\\A.TXT", {{"A.TXT", "alpha"}}));
  std::string arm64 = PeProgramBytes(0x8664);
  arm64[0x44] = '\x64';
  arm64[0x45] = '\xAA';  // the machine field: 0xAA64
  std::string noMagic = PeProgramBytes(0x014C);
  noMagic[0x58] = 0x07;  // the optional header's magic
  struct Case {
    const char* what;
    std::string stub;
    const char* kind;   // list's "stub:" line and the JSON's stubKind
    const char* needs;  // verify's line after "stub: KIND\n", or nullptr: none
  };
  const std::vector<Case> cases = {
      {"Windows 32-bit", PeProgramBytes(0x014C), "Windows 32-bit", "stub needs: no DLL\n"},
      {"Windows 64-bit", PeProgramBytes(0x8664), "Windows 64-bit", "stub needs: no DLL\n"},
      {"Windows for another machine", arm64, "unknown", nullptr},
      {"Linux, statically linked", ElfProgramBytes(), "Linux", "stub needs: nothing (linked statically)\n"},
      {"plain bytes", "STUB", "unknown", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "setup.exe", LauncherBytes(c.stub, payload));
    const RunResult list = RunProgram({KELVAST_PACK_PATH, "list", (dir / "setup.exe").string()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out.substr(list.out.rfind('\n', list.out.size() - 2) + 1), "stub: " + std::string(c.kind) + "\n");
    const RunResult json = RunProgram({KELVAST_PACK_PATH, "list", "--json", (dir / "setup.exe").string()});
    EXPECT_NE(json.out.find(",\"stubKind\":\"" + std::string(c.kind) + "\"}"), std::string::npos) << json.out;
    const RunResult verify = RunProgram({KELVAST_PACK_PATH, "verify", (dir / "setup.exe").string()});
    ASSERT_EQ(verify.exitCode, 0) << verify.err;
    const std::string tail = verify.out.substr(verify.out.find("\nstub: ") + 1);
    EXPECT_EQ(tail, c.needs != nullptr
                        ? "stub: " + std::string(c.kind) + "\n" + c.needs
                        : "stub: unknown (neither a Linux nor a Windows program); what it needs is not known\n");
    const RunResult verifyJson = RunProgram({KELVAST_PACK_PATH, "verify", "--json", (dir / "setup.exe").string()});
    EXPECT_NE(verifyJson.out.find("\"stubKind\":\"" + std::string(c.kind) + "\",\"stubNeeds\":"), std::string::npos)
        << verifyJson.out;
  }
  WriteFile(dir / "setup.exe", LauncherBytes(noMagic, payload));
  const RunResult r = RunProgram({KELVAST_PACK_PATH, "verify", (dir / "setup.exe").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("the stub is a damaged Windows program: its PE optional header is of no known kind"),
            std::string::npos)
      << r.err;
}

// The Windows stubs the build stages for kelvast-pack: verify names their
// system and the DLLs of their import tables, as objdump reads them.
TEST(StubKind, TheBuiltWindowsStubsAndTheirDlls) {
#if !defined(WINDOWS_STUB_PATH)
  GTEST_SKIP() << "the build makes no Windows programs (KELVAST_WINDOWS_PROGRAMS)";
#else
  struct Case {
    const char* stub;
    const char* objdump;
    const char* kind;
    const char* target;
  };
  const std::vector<Case> cases = {
      {WINDOWS_STUB_PATH, "i686-w64-mingw32-objdump", "Windows 32-bit", "windows"},
      {WINDOWS64_STUB_PATH, "x86_64-w64-mingw32-objdump", "Windows 64-bit", "windows64"},
  };
  TempFolder dir("kelvast-windows-stub");
  const std::string payload = Deflate(Records("%s\\A.TXT", {{"A.TXT", "alpha"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // objdump -p: "\tDLL Name: KERNEL32.dll", one line per import.
    const RunResult dump = RunProgram({c.objdump, "-p", c.stub});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    std::string dlls;
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("DLL Name: ");
      if (at != std::string::npos) {
        dlls += (dlls.empty() ? "the DLLs " : ", ") + line.substr(at + 10);
      }
    }
    ASSERT_NE(dlls.find("KERNEL32.dll"), std::string::npos) << dump.out;
    WriteFile(dir / "setup.exe", LauncherBytes(ReadFile(c.stub), payload));
    const RunResult r = RunProgram({KELVAST_PACK_PATH, "verify", (dir / "setup.exe").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\nstub: " + std::string(c.kind) + "\nstub needs: " + dlls + "\n"), std::string::npos)
        << r.out;
    // The build tree's kelvast-pack takes the stub staged for the target.
    WriteFile(dir / "A.TXT", "alpha");
    const RunResult made = RunProgram({KELVAST_PACK_PATH, "create", "--target", c.target, "--command", "%s\\A.TXT",
                                       "--output", (dir / "made.exe").string(), (dir / "A.TXT").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(ParseLauncher(ReadFile(dir / "made.exe")).stub, ReadFile(c.stub));
    fs::remove(dir / "made.exe");
  }
#endif
}

}  // namespace
}  // namespace tools_test

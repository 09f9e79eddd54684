// The shipped tree, as `cmake --install` lays it out in a temporary prefix and
// as the Debian package unpacks (dpkg -x): what it holds, and a launcher file
// packed and run with nothing but its programs (kelvast-pack with no --stub
// takes the stub of the tree).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "process_helpers.h"

namespace {

using namespace kelvast::testutil;
namespace fs = std::filesystem;

enum class Source { kInstall, kDebianPackage };

void PrintTo(Source s, std::ostream* os) { *os << (s == Source::kInstall ? "Install" : "DebianPackage"); }

// The one package in the fixture's folder.
fs::path DebianPackage() {
  // Scans DEB_DIR without descending, and keeps names that start with "kelvast_" (rfind at
  // position 0 is a starts-with test) and end in ".deb". With the error_code overload, a missing
  // folder gives an empty scan instead of throwing, so it reaches the count check below.
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DEB_DIR, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("kelvast_", 0) == 0 && e.path().extension() == ".deb") {
      found.push_back(e.path());
    }
  }
  // No match or two matches (say, packages of two versions) both throw, so a test never picks one
  // package among several by chance.
  if (found.size() != 1) {
    throw std::runtime_error("expected one kelvast_*.deb in " + std::string(DEB_DIR));
  }
  return found.front();
}

// Regular files under `folder`, as relative paths.
std::vector<std::string> FilesUnder(const fs::path& folder) {
  std::vector<std::string> files;
  // Every entry that is not a directory is listed. Empty folders leave no trace in the result.
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_directory()) {
      files.push_back(fs::relative(e.path(), folder).string());
    }
  }
  // Sorted because directory iteration order is unspecified; the test compares against a fixed,
  // ordered list.
  std::sort(files.begin(), files.end());
  return files;
}

// Each test runs once per Source with its own TempFolder. SetUp points prefix_ at a tree laid out
// as bin/ and share/, whichever way it was produced, so tests never branch on the source.
class ShippedTree : public ::testing::TestWithParam<Source> {
 protected:
  TempFolder dir_{"kelvast-shipped-tree"};
  fs::path prefix_;

  void SetUp() override {
    if (GetParam() == Source::kInstall) {
      prefix_ = dir_ / "prefix";
      // Installs the build tree into a prefix under the test's own folder, so every test starts
      // from a fresh copy.
      const RunResult r = RunProgram({CMAKE_PATH, "--install", BUILD_DIR, "--prefix", prefix_.string()});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    } else {
      // dpkg -x only unpacks the data files, with no install scripts. The package's files live
      // under usr/, so prefix_ is set to root/usr to match the install layout.
      const RunResult r = RunProgram({"dpkg", "-x", DebianPackage().string(), (dir_ / "root").string()});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      prefix_ = dir_ / "root" / "usr";
    }
  }

  fs::path Share() const { return prefix_ / "share" / "kelvast"; }
};

TEST_P(ShippedTree, HoldsTheToolTheProgramsTheSamplesAndTheManualPage) {
  // An exact list: any missing file, or any extra one such as a debug file, fails the comparison.
  EXPECT_EQ(FilesUnder(prefix_), (std::vector<std::string>{
                                     "bin/kelvast-pack",
                                     "share/kelvast/INSTALL.001",
                                     "share/kelvast/INSTALL.IDX",
                                     "share/kelvast/INSTALL.IPJ",
                                     "share/kelvast/INSTALL.MSG",
                                     "share/kelvast/KelvastStub",
                                     "share/kelvast/install",
                                     "share/kelvast/quorvant-sample",
                                     "share/man/man1/kelvast-pack.1.gz",
                                 }));
  // The stub every launcher file carries: the one built, without symbols or
  // debug information (those are in KelvastStub.debug in the build).
  const std::string stub = ReadFile(Share() / "KelvastStub");
  EXPECT_EQ(stub, ReadFile(BUILD_STUB_PATH));
  // Section names are searched as raw bytes in the binary.
  EXPECT_EQ(stub.find(".symtab"), std::string::npos);
  EXPECT_EQ(stub.find(".debug_info"), std::string::npos);
  // Shows the .debug file does contain ".debug_info", so the two absence checks above search for a
  // name that really appears in unstripped output.
  EXPECT_NE(ReadFile(std::string(BUILD_STUB_PATH) + ".debug").find(".debug_info"), std::string::npos);

  // gzip -dc writes the decompressed page to standard output. The page must start with its .TH
  // header, and its text must cover the verify command.
  const RunResult man = RunProgram({"gzip", "-dc", (prefix_ / "share/man/man1/kelvast-pack.1.gz").string()});
  EXPECT_EQ(man.exitCode, 0) << man.err;
  EXPECT_EQ(man.out.rfind(".TH KELVAST-PACK 1 ", 0), 0u) << man.out.substr(0, 80);
  EXPECT_NE(man.out.find(".B verify"), std::string::npos);
}

TEST_P(ShippedTree, PacksAndRunsTheSamplePayloadOnItsOwn) {
  const fs::path payload = dir_ / "payload";
  const fs::path root = dir_ / "c";
  const fs::path tmp = dir_ / "tmp";
  // payload holds files to pack, root stands for drive C: through KELVAST_ROOT, and tmp is the
  // temporary folder the launcher is given.
  for (const fs::path& p : {payload, root, tmp}) {
    fs::create_directory(p);
  }
  const std::string pack = (prefix_ / "bin" / "kelvast-pack").string();
  fs::copy_file(Share() / "install", payload / "INSTALL.EXE");
  RunResult r =
      RunProgram({pack, "compress", (Share() / "quorvant-sample").string(), (payload / "INSTALL.EX2").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const fs::path setup = dir_ / "setup.exe";
  // No --stub is given, so the stub comes from the tree. The "%s" in the command is filled in when
  // the launcher runs; the output checked below names the folder it gets: Kelvast.tmp under TMP.
  r = RunProgram({pack, "create", "--command", "%s\\install.exe", "--output", setup.string(),
                  (Share() / "INSTALL.001").string(), (payload / "INSTALL.EX2").string(),
                  (payload / "INSTALL.EXE").string(), (Share() / "INSTALL.IDX").string(),
                  (Share() / "INSTALL.IPJ").string(), (Share() / "INSTALL.MSG").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string stub = ReadFile(Share() / "KelvastStub");
  // The launcher begins with the stub's exact bytes, with the packed data after them.
  EXPECT_EQ(ReadFile(setup).substr(0, stub.size()), stub);

  r = RunProgram({pack, "verify", setup.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The count 6 matches the six files given to create.
  EXPECT_EQ(r.out.rfind("ok\n6 files, ", 0), 0u) << r.out;

  RunOptions o;
  o.cwd = dir_.path();
  // TMP and TEMP both point to tmp, so whichever one the launcher reads, its files land inside the
  // test folder.
  o.set = {{"KELVAST_ROOT", root.string()}, {"TMP", tmp.string()}, {"TEMP", tmp.string()}};
  r = RunProgram({setup.string()}, o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Quorvant sample engine"), std::string::npos) << r.out << r.err;
  // canonical resolves links in the tmp path, so the text matches a resolved path in the output.
  EXPECT_NE(r.out.find("folder given:   " + (fs::canonical(tmp) / "Kelvast.tmp").string() + "/"), std::string::npos)
      << r.out;
  // The sample comes out at C:\WINDOWS\Quorvant.exe byte for byte, which checks compress and the
  // launcher's unpacking end to end.
  EXPECT_EQ(ReadFile(root / "WINDOWS" / "Quorvant.exe"), ReadFile(Share() / "quorvant-sample"));
  // Nothing is left in tmp after the run, not even the Kelvast.tmp folder.
  EXPECT_EQ(ListFolder(tmp), std::vector<std::string>{});
}

// The name generator gives readable test names such as Sources/ShippedTree.X/Install.
INSTANTIATE_TEST_SUITE_P(Sources, ShippedTree, ::testing::Values(Source::kInstall, Source::kDebianPackage),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           return info.param == Source::kInstall ? "Install" : "DebianPackage";
                         });

std::string Field(const fs::path& deb, const std::string& name) {
  TempFolder dir("kelvast-deb-field");
  // dpkg-deb -f prints the field's value followed by a newline, which is why the expected values
  // below end in "\n". EXPECT rather than ASSERT lets the output be returned even on failure.
  const RunResult r = RunProgram({"dpkg-deb", "-f", deb.string(), name});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The package's name, version, maintainer and description, and run-time
// dependencies found from the programs' libraries: never the X library, which
// the programs load only when they run.
TEST(DebianPackage, Fields) {
  const fs::path deb = DebianPackage();
  // The file name must start with kelvast_<version>_ for the version the build reports.
  EXPECT_EQ(deb.filename().string().rfind(std::string("kelvast_") + KELVAST_VERSION + "_", 0), 0u) << deb;
  EXPECT_EQ(Field(deb, "Package"), "kelvast\n");
  EXPECT_EQ(Field(deb, "Version"), std::string(KELVAST_VERSION) + "\n");
  const std::string maintainer = Field(deb, "Maintainer");
  // A '<' shows the maintainer field carries an address part.
  EXPECT_NE(maintainer.find('<'), std::string::npos) << maintainer;
  EXPECT_NE(Field(deb, "Description").find("kelvast-pack"), std::string::npos);
  std::string depends = Field(deb, "Depends");
  // Lowercased so the dependency checks don't hang on the case of package names.
  std::transform(depends.begin(), depends.end(), depends.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
  EXPECT_NE(depends.find("zlib1g"), std::string::npos) << depends;
  EXPECT_EQ(depends.find("libx11"), std::string::npos) << depends;
}

}  // namespace

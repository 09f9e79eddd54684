// The shipped tree, as `cmake --install` lays it out in a temporary prefix and
// as the Debian package unpacks (dpkg -x): what it holds, and a launcher file
// packed and run with nothing but its programs (kelvast-pack with no --stub
// takes the stub of the tree). The package's fields and what lintian says of
// it, and `make uninstall` after an install.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>
#include <thread>

#include "process_helpers.h"

namespace package_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

enum class Source { kInstall, kDebianPackage };

void PrintTo(Source s, std::ostream* os) { *os << (s == Source::kInstall ? "Install" : "DebianPackage"); }

// The one package in the fixture's folder.
fs::path DebianPackage() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DEB_DIR, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("kelvast_", 0) == 0 && e.path().extension() == ".deb") {
      found.push_back(e.path());
    }
  }
  if (found.size() != 1) {
    throw std::runtime_error("expected one kelvast_*.deb in " + std::string(DEB_DIR));
  }
  return found.front();
}

// Regular files under `folder`, as relative paths.
std::vector<std::string> FilesUnder(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_directory()) {
      files.push_back(fs::relative(e.path(), folder).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

class ShippedTree : public ::testing::TestWithParam<Source> {
 protected:
  TempFolder dir_{"kelvast-shipped-tree"};
  fs::path prefix_;

  void SetUp() override {
    if (GetParam() == Source::kInstall) {
      prefix_ = dir_ / "prefix";
      const RunResult r = RunProgram({CMAKE_PATH, "--install", BUILD_DIR, "--prefix", prefix_.string()});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    } else {
      const RunResult r = RunProgram({"dpkg", "-x", DebianPackage().string(), (dir_ / "root").string()});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      prefix_ = dir_ / "root" / "usr";
    }
  }

  fs::path Programs() const { return prefix_ / "lib" / "kelvast"; }
  fs::path Share() const { return prefix_ / "share" / "kelvast"; }
};

std::string Gunzip(const fs::path& file) {
  const RunResult r = RunProgram({"gzip", "-dc", file.string()});
  EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
  return r.out;
}

// The Windows systems whose programs the tree ships, when the build makes them.
const std::vector<std::string> kWindowsSystems = {"windows", "windows64"};
const std::vector<std::string> kWindowsFiles = {"INSTALL.EX2", "KelvastStub.exe", "install.exe", "quorvant-sample.exe"};

// What `cmake --install` puts under its prefix, the package under /usr.
const std::vector<std::string> kInstalledFiles = [] {
  std::vector<std::string> files = {
      "bin/kelvast-pack",
      "lib/kelvast/KelvastStub",
      "lib/kelvast/install",
      "lib/kelvast/quorvant-sample",
      "share/doc/kelvast/changelog.gz",
      "share/doc/kelvast/copyright",
      "share/kelvast/INSTALL.001",
      "share/kelvast/INSTALL.IDX",
      "share/kelvast/INSTALL.IPJ",
      "share/kelvast/INSTALL.MSG",
      "share/man/man1/kelvast-pack.1.gz",
  };
  for (const std::string& system : WINDOWS_PROGRAMS ? kWindowsSystems : std::vector<std::string>{}) {
    for (const std::string& file : kWindowsFiles) {
      files.push_back("share/kelvast/" + system + "/" + file);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}();

TEST_P(ShippedTree, HoldsTheToolTheProgramsTheSamplesAndTheDocuments) {
  EXPECT_EQ(FilesUnder(prefix_), kInstalledFiles);
  // The stub every launcher file carries: the one built, without symbols or
  // debug information. Its symbols are in KelvastStub.debug in the build in
  // every build type, and so is its debug information in the build types
  // that make any.
  const std::string stub = ReadFile(Programs() / "KelvastStub");
  EXPECT_EQ(stub, ReadFile(BUILD_STUB_PATH));
  EXPECT_EQ(stub.find(".symtab"), std::string::npos);
  EXPECT_EQ(stub.find(".debug_info"), std::string::npos);
  const std::string debug = ReadFile(std::string(BUILD_STUB_PATH) + ".debug");
  EXPECT_NE(debug.find(".symtab"), std::string::npos);
  EXPECT_EQ(debug.find(".debug_info") != std::string::npos, STUB_DEBUG_INFO != 0);

  const std::string man = Gunzip(prefix_ / "share/man/man1/kelvast-pack.1.gz");
  EXPECT_EQ(man.rfind(".TH KELVAST-PACK 1 ", 0), 0u) << man.substr(0, 80);
  EXPECT_NE(man.find(".B verify"), std::string::npos);

  // The licence, under the name of the package's maintainer, and the
  // changelog, whose newest entry is this version.
  const std::string copyright = ReadFile(prefix_ / "share/doc/kelvast/copyright");
  EXPECT_NE(copyright.find(ReadFile(LICENSE_FILE)), std::string::npos) << copyright;
  EXPECT_EQ(copyright.rfind("Kelvast, packed for Debian by ", 0), 0u) << copyright;
  const std::string changelog = Gunzip(prefix_ / "share/doc/kelvast/changelog.gz");
  EXPECT_EQ(changelog.rfind(std::string("kelvast (") + KELVAST_VERSION + ") unstable; urgency=medium\n", 0), 0u)
      << changelog;
  EXPECT_NE(changelog.find("\n -- "), std::string::npos) << changelog;
}

TEST_P(ShippedTree, PacksAndRunsTheSamplePayloadOnItsOwn) {
  const fs::path payload = dir_ / "payload";
  const fs::path root = dir_ / "c";
  const fs::path tmp = dir_ / "tmp";
  for (const fs::path& p : {payload, root, tmp}) {
    fs::create_directory(p);
  }
  const std::string pack = (prefix_ / "bin" / "kelvast-pack").string();
  fs::copy_file(Programs() / "install", payload / "INSTALL.EXE");
  RunResult r =
      RunProgram({pack, "compress", (Programs() / "quorvant-sample").string(), (payload / "INSTALL.EX2").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const fs::path setup = dir_ / "setup.exe";
  r = RunProgram({pack, "create", "--command", "%s\\install.exe", "--output", setup.string(),
                  (Share() / "INSTALL.001").string(), (payload / "INSTALL.EX2").string(),
                  (payload / "INSTALL.EXE").string(), (Share() / "INSTALL.IDX").string(),
                  (Share() / "INSTALL.IPJ").string(), (Share() / "INSTALL.MSG").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string stub = ReadFile(Programs() / "KelvastStub");
  EXPECT_EQ(ReadFile(setup).substr(0, stub.size()), stub);

  r = RunProgram({pack, "verify", setup.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.rfind("ok\n6 files, ", 0), 0u) << r.out;

  RunOptions o;
  o.cwd = dir_.path();
  o.set = {{"KELVAST_ROOT", root.string()}, {"TMP", tmp.string()}, {"TEMP", tmp.string()}};
  r = RunProgram({setup.string()}, o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Quorvant sample engine"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("folder given:   " + (fs::canonical(tmp) / "Kelvast.tmp").string() + "/"), std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(root / "WINDOWS" / "Quorvant.exe"), ReadFile(Programs() / "quorvant-sample"));
  EXPECT_EQ(ListFolder(tmp), std::vector<std::string>{});
}

// A Linux user makes a Windows installer with the tree alone: kelvast-pack
// --target windows (or windows64) takes the tree's Windows stub, and packs
// the tree's Windows bootstrap, the sample engine it ships compressed, and
// the sample's data files; verify names the stub's system. The shipped files
// are the ones the build made, the programs stripped, none of them marked
// executable on Linux.
TEST_P(ShippedTree, MakesAWindowsInstallerOnItsOwn) {
  if (!WINDOWS_PROGRAMS) {
    GTEST_SKIP() << "the build makes no Windows programs (KELVAST_WINDOWS_PROGRAMS)";
  }
  const std::string pack = (prefix_ / "bin" / "kelvast-pack").string();
  struct Case {
    const char* target;
    const char* kind;
    const char* objdump;
  };
  for (const Case& c : {Case{"windows", "Windows 32-bit", "i686-w64-mingw32-objdump"},
                        Case{"windows64", "Windows 64-bit", "x86_64-w64-mingw32-objdump"}}) {
    SCOPED_TRACE(c.target);
    const fs::path windows = Share() / c.target;
    for (const std::string& file : kWindowsFiles) {
      EXPECT_EQ(ReadFile(windows / file), ReadFile(fs::path(BUILD_SHARE_DIR) / c.target / file)) << file;
      EXPECT_EQ(fs::status(windows / file).permissions() & fs::perms::others_exec, fs::perms::none) << file;
    }
    for (const char* program : {"KelvastStub.exe", "install.exe", "quorvant-sample.exe"}) {
      const RunResult symbols = RunProgram({c.objdump, "-t", (windows / program).string()});
      EXPECT_EQ(symbols.exitCode, 0) << symbols.err;
      EXPECT_NE(symbols.out.find("SYMBOL TABLE:\nno symbols"), std::string::npos) << program << symbols.out;
    }
    const fs::path engine = dir_ / (std::string(c.target) + "-engine.exe");
    RunResult r = RunProgram({pack, "expand", (windows / "INSTALL.EX2").string(), engine.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(engine), ReadFile(windows / "quorvant-sample.exe"));

    const fs::path setup = dir_ / (std::string(c.target) + "-setup.exe");
    r = RunProgram({pack, "create", "--target", c.target, "--command", "%s\\install.exe", "--output", setup.string(),
                    (windows / "install.exe").string(), (windows / "INSTALL.EX2").string(),
                    (Share() / "INSTALL.001").string(), (Share() / "INSTALL.IDX").string(),
                    (Share() / "INSTALL.IPJ").string(), (Share() / "INSTALL.MSG").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string stub = ReadFile(windows / "KelvastStub.exe");
    EXPECT_EQ(ReadFile(setup).substr(0, stub.size()), stub);
    r = RunProgram({pack, "verify", setup.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("ok\n6 files, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\ncommand: %s\\install.exe\nstub: " + std::string(c.kind) + "\nstub needs: the DLLs "),
              std::string::npos)
        << r.out;
    // The Linux bootstrap is no program for a Windows launcher.
    r = RunProgram({pack, "create", "--target", c.target, "--command", "%s\\install", "--output",
                    (dir_ / "refused.exe").string(), (Programs() / "install").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("a Linux program (ELF): a Windows launcher cannot start it"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ShippedTree, ::testing::Values(Source::kInstall, Source::kDebianPackage),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           return info.param == Source::kInstall ? "Install" : "DebianPackage";
                         });

std::string Field(const fs::path& deb, const std::string& name) {
  TempFolder dir("kelvast-deb-field");
  const RunResult r = RunProgram({"dpkg-deb", "-f", deb.string(), name});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The package's name, version, maintainer and description, and run-time
// dependencies found from the programs' libraries: never the X library, which
// the programs load only when they run.
TEST(DebianPackage, Fields) {
  const fs::path deb = DebianPackage();
  EXPECT_EQ(deb.filename().string().rfind(std::string("kelvast_") + KELVAST_VERSION + "_", 0), 0u) << deb;
  EXPECT_EQ(Field(deb, "Package"), "kelvast\n");
  EXPECT_EQ(Field(deb, "Version"), std::string(KELVAST_VERSION) + "\n");
  const std::string maintainer = Field(deb, "Maintainer");
  EXPECT_NE(maintainer.find('<'), std::string::npos) << maintainer;
  EXPECT_NE(Field(deb, "Description").find("kelvast-pack"), std::string::npos);
  std::string depends = Field(deb, "Depends");
  std::transform(depends.begin(), depends.end(), depends.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
  EXPECT_NE(depends.find("zlib1g"), std::string::npos) << depends;
  EXPECT_EQ(depends.find("libx11"), std::string::npos) << depends;
}

// The package is dated by its changelog, as Debian's own builds are, not by
// the time it was packed: the same build packs the same bytes whenever it
// packs (a packager who sets SOURCE_DATE_EPOCH chooses the date instead).
TEST(DebianPackage, IsDatedByItsChangelogAndPacksTheSameBytesAgain) {
  const fs::path deb = DebianPackage();
  const RunResult epoch = RunProgram({"dpkg-parsechangelog", "-l", PACKAGE_CHANGELOG, "-S", "Timestamp"});
  ASSERT_EQ(epoch.exitCode, 0) << epoch.err;
  RunOptions utc;
  utc.set = {{"TZ", "UTC"}};
  const RunResult date =
      RunProgram({"date", "-d", "@" + epoch.out.substr(0, epoch.out.find('\n')), "+%Y-%m-%d %H:%M"}, utc);
  ASSERT_EQ(date.exitCode, 0) << date.err;
  const std::string day = date.out.substr(0, date.out.find('\n'));

  // Every entry of the control and the data archive: "MODE OWNER SIZE DATE TIME NAME".
  const RunResult entries =
      RunProgram({"sh", "-c", "dpkg-deb --ctrl-tarfile \"$1\" | tar -tv && dpkg-deb --fsys-tarfile \"$1\" | tar -tv",
                  "sh", deb.string()},
                 utc);
  ASSERT_EQ(entries.exitCode, 0) << entries.err;
  std::istringstream lines(entries.out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_NE(line.find(" " + day + " "), std::string::npos) << line << " is not dated " << day;
  }
  EXPECT_GT(count, 10) << entries.out;

  // Packed again once the clock has moved on: the same bytes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  TempFolder again("kelvast-deb-again");
  const RunResult cpack = RunProgram({CPACK_PATH, "-G", "DEB", "-B", again.path().string(), "--config", CPACK_CONFIG});
  ASSERT_EQ(cpack.exitCode, 0) << cpack.out << cpack.err;
  EXPECT_EQ(ReadFile(again / deb.filename()), ReadFile(deb)) << "the package differs when packed again";
}

// Whether a lintian tag is about the maintainer's address, which the packager
// sets (the placeholder is no address anyone reads).
bool IsAboutTheMaintainerAddress(const std::string& tag) {
  return tag.find("mail") != std::string::npos || tag.find("maintainer-address") != std::string::npos;
}

// lintian, when it is there (scripts/install-deps installs it), finds no
// error in the package but the placeholder maintainer's address.
TEST(DebianPackage, LintianFindsNoErrorButTheMaintainerAddress) {
  if (RunProgram({"lintian", "--version"}).exitCode != 0) {
    GTEST_SKIP() << "lintian is not installed";
  }
  // lintian leaves files in its temporary folder: give it one of the test's.
  TempFolder dir("kelvast-lintian");
  RunOptions o;
  o.set = {{"TMPDIR", dir.path().string()}};
  const RunResult r = RunProgram({"lintian", "--tag-display-limit", "0", DebianPackage().string()}, o);
  // 0: nothing found, 2: errors found; anything else: lintian did not run.
  ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 2) << r.exitCode << r.out << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> errors;
  for (std::string line; std::getline(lines, line);) {
    // "E: kelvast: TAG [DETAILS]"
    const std::string prefix = "E: kelvast: ";
    if (line.rfind(prefix, 0) != 0) continue;
    const std::string tag = line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
    if (!IsAboutTheMaintainerAddress(tag)) errors.push_back(line);
  }
  EXPECT_EQ(errors, std::vector<std::string>{}) << r.out << r.err;
}

// `make uninstall` removes every file `make install` put under the prefix and
// the folders of our own, and leaves what others put there.
TEST(Uninstall, RemovesWhatTheInstallPutAndNothingElse) {
  TempFolder dir("kelvast-uninstall");
  const fs::path prefix = dir / "prefix";
  const std::vector<std::string> others = {"bin/other-tool", "lib/other/library", "share/doc/other/copyright",
                                           "share/man/man1/other-tool.1.gz"};
  for (const std::string& other : others) {
    fs::create_directories((prefix / other).parent_path());
    WriteFile(prefix / other, "another program's file\n");
  }
  RunResult r = RunProgram({CMAKE_PATH, "--install", BUILD_DIR, "--prefix", prefix.string(), "--strip"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> installed = kInstalledFiles;
  installed.insert(installed.end(), others.begin(), others.end());
  std::sort(installed.begin(), installed.end());
  ASSERT_EQ(FilesUnder(prefix), installed);

  r = RunProgram(
      {"make", "-s", "-C", SOURCE_DIR, "uninstall", std::string("BUILD=") + BUILD_DIR, "PREFIX=" + prefix.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(FilesUnder(prefix), others);
  for (const char* folder :
       {"lib/kelvast", "share/kelvast/windows", "share/kelvast/windows64", "share/kelvast", "share/doc/kelvast"}) {
    EXPECT_FALSE(fs::exists(prefix / folder)) << folder;
  }
  for (const char* folder : {"bin", "share/man/man1"}) {
    EXPECT_TRUE(fs::is_directory(prefix / folder)) << folder;
  }
  EXPECT_NE(r.out.find("removed " + (prefix / "bin/kelvast-pack").string() + "\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace package_test

// The shipped programs against the test seam's environment variables. A
// launcher file made from the shipped KelvastStub, carrying the shipped
// install, is run as a user would with variables that would derail or record
// a test build; it must run as if they were not there, and write no record.
// The same payload in the test builds (KelvastStub-seam, install-seam) shows
// that each environment really does act on a program that has the seam.

#include <gtest/gtest.h>

#include <algorithm>

#include "payload_bytes.h"
#include "platform/testing.h"
#include "process_helpers.h"

namespace launcher_e2e_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

const std::string kPack = KELVAST_PACK_PATH;
const std::string kRecorder = E2E_RECORDER_PATH;

struct Programs {
  std::string stub;
  std::string install;
};
const Programs kShipped{SHIPPED_STUB_PATH, SHIPPED_INSTALL_PATH};
const Programs kTestBuild{KELVAST_STUB_PATH, KELVAST_INSTALL_PATH};

const std::vector<std::string> kSeamVariables = {"KELVAST_FAULTS",      "KELVAST_RECORD", "KELVAST_SCREEN",
                                                 "KELVAST_TEXT_EXTENT", "KELVAST_PAUSE",  "KELVAST_FAULTS_FOR",
                                                 "KELVAST_CALLS"};

struct HostileEnvironment {
  const char* name;
  std::vector<std::pair<std::string, std::string>> set;  // besides KELVAST_RECORD
  bool testBuildRunsEngine;                              // whether the engine still runs in the test builds
  const char* testBuildEvent;                            // a text some event of the test builds' record holds
};

void PrintTo(const HostileEnvironment& e, std::ostream* os) { *os << e.name; }

class ShippedPrograms : public ::testing::TestWithParam<HostileEnvironment> {
 protected:
  TempFolder dir_{"kelvast-shipped"};
  fs::path root_ = dir_ / "root";  // drive C:
  fs::path tmp_ = dir_ / "tmp";    // TMP and TEMP
  fs::path log_ = dir_ / "engine.log";
  fs::path record_ = dir_ / "record.txt";
  fs::path launcher_ = dir_ / "setup.exe";

  void SetUp() override {
    fs::create_directory(root_);
    fs::create_directory(tmp_);
  }

  // Packs install, its message file and the recorder as the compressed
  // installer engine into a launcher file made from `programs.stub`.
  void Make(const Programs& programs) {
    const fs::path payload = dir_ / "payload";
    fs::create_directories(payload);
    fs::copy_file(programs.install, payload / "INSTALL.EXE", fs::copy_options::overwrite_existing);
    fs::copy_file(INSTALL_MESSAGE_FILE, payload / "INSTALL.MSG", fs::copy_options::overwrite_existing);
    RunResult r = RunProgram({kPack, "compress", kRecorder, (payload / "INSTALL.EX2").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({kPack, "create", "--force", "--stub", programs.stub, "--command", "%s\\install.exe", "--output",
                    launcher_.string(), (payload / "INSTALL.EX2").string(), (payload / "INSTALL.EXE").string(),
                    (payload / "INSTALL.MSG").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  RunResult Launch(const HostileEnvironment& environment) {
    RunOptions o;
    o.cwd = dir_.path();
    o.set = {{"KELVAST_ROOT", root_.string()},
             {"TMP", tmp_.string()},
             {"TEMP", tmp_.string()},
             {"KELVAST_E2E_LOG", log_.string()},
             {"KELVAST_RECORD", record_.string()}};
    o.set.insert(o.set.end(), environment.set.begin(), environment.set.end());
    for (const std::string& name : kSeamVariables) {
      const bool set = std::any_of(o.set.begin(), o.set.end(), [&](const auto& v) { return v.first == name; });
      if (!set) o.unset.push_back(name);
    }
    return RunProgram({launcher_.string()}, o);
  }

  // The work folder, as the engine copy was given it, when the engine ran.
  bool EngineRan() const {
    const std::string expected = "arg=" + (fs::canonical(tmp_) / "Kelvast.tmp").string() + "/\n";
    return fs::exists(log_) && ReadFile(log_).find(expected) != std::string::npos;
  }
};

TEST_P(ShippedPrograms, IgnoreTheTestVariables) {
  const HostileEnvironment& environment = GetParam();
  Make(kShipped);
  const RunResult r = Launch(environment);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(EngineRan()) << r.err;
  EXPECT_EQ(r.err.find("Kelvast: "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_FALSE(fs::exists(tmp_ / "Kelvast.tmp"));
  // The engine copy was expanded in full from the payload.
  EXPECT_EQ(ReadFile(root_ / "WINDOWS" / "Quorvant.exe"), ReadFile(kRecorder));
}

TEST_P(ShippedPrograms, TestBuildsActOnThem) {
  const HostileEnvironment& environment = GetParam();
  Make(kTestBuild);
  const RunResult r = Launch(environment);
  // A run that failed on the way says so to its caller.
  EXPECT_EQ(r.exitCode == 0, environment.testBuildRunsEngine) << r.exitCode;
  EXPECT_EQ(EngineRan(), environment.testBuildRunsEngine) << r.err;
  ASSERT_TRUE(fs::exists(record_));
  const auto events = plat::testing::ReadRecordFile(record_.string());
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const std::string& e) {
    return e.find(environment.testBuildEvent) != std::string::npos;
  })) << environment.testBuildEvent;
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ShippedPrograms,
    ::testing::Values(
        HostileEnvironment{"RecordOnly", {}, true, "CreateProcessA|Quorvant.exe "},
        HostileEnvironment{
            "EveryProcessStartFails", {{"KELVAST_FAULTS", "CreateProcessA+=5"}}, false, "MessageBoxA|Kelvast|"},
        HostileEnvironment{"NoWorkFolder", {{"KELVAST_FAULTS", "OpenFolderHandle+=5"}}, false, "MessageBoxA|Kelvast|"},
        HostileEnvironment{"ExtractionWritesFail", {{"KELVAST_FAULTS", "fwrite+=112"}}, false, "MessageBoxA|Kelvast|"},
        HostileEnvironment{"EngineExpansionFails", {{"KELVAST_FAULTS", "_lwrite+=112"}}, false, "MessageBoxA|"},
        HostileEnvironment{"ScreenAndTextExtent",
                           {{"KELVAST_SCREEN", "1x1"}, {"KELVAST_TEXT_EXTENT", "5000x5000"}},
                           true,
                           "|5000|5000"}),
    [](const ::testing::TestParamInfo<HostileEnvironment>& info) { return std::string(info.param.name); });

// No shipped program even holds the names of the seam's variables; the test
// builds do, so the search would find them.
TEST(ShippedProgramFiles, HoldNoneOfTheTestVariables) {
  const struct {
    const char* path;
    bool hasSeam;
  } programs[] = {
      {SHIPPED_STUB_PATH, false},          {SHIPPED_INSTALL_PATH, false}, {KELVAST_PACK_PATH, false},
      {SHIPPED_SAMPLE_ENGINE_PATH, false}, {KELVAST_STUB_PATH, true},     {KELVAST_INSTALL_PATH, true},
  };
  for (const auto& program : programs) {
    const std::string bytes = ReadFile(program.path);
    ASSERT_FALSE(bytes.empty()) << program.path;
    for (const std::string& name : kSeamVariables) {
      EXPECT_EQ(bytes.find(name) != std::string::npos, program.hasSeam) << program.path << " " << name;
    }
  }
}

}  // namespace
}  // namespace launcher_e2e_test

// list and verify keep at most 32 bytes per record beyond a constant: the
// peak resident memory of the tool, measured by the kernel for the child
// process, on a file of many records against one of a few.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "payload_bytes.h"
#include "process_helpers.h"

namespace tools_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// A launcher file of `count` one-byte files with short distinct names.
std::string ManyRecords(std::size_t count) {
  std::string records = kelvast::payload::HeaderRecord("%s\\run.sh");
  records.reserve(count * 18);
  const std::string script = "#!/bin/sh\n";
  records += kelvast::payload::FileRecordHead("run.sh", static_cast<std::uint32_t>(script.size())) + script;
  for (std::size_t i = 0; i < count; ++i) {
    records += kelvast::payload::FileRecordHead("f" + std::to_string(i), 1) + "x";
  }
  records += kelvast::payload::EndRecord();
  return LauncherBytes("STUB", Deflate(records, 6));
}

// The peak resident memory of `args` run as a child, in KiB, from its rusage.
long PeakKib(const std::vector<std::string>& args) {
  std::vector<std::string> command = {
      "python3", "-c",
      "import resource, subprocess, sys\n"
      "r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode\n"
      "print(r, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"};
  command.insert(command.end(), args.begin(), args.end());
  const RunResult r = RunProgram(command);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  int code = -1;
  long kib = -1;
  std::istringstream(r.out) >> code >> kib;
  EXPECT_EQ(code, 0) << "the tool failed: " << args[1];
  return kib;
}

TEST(ToolMemory, AtMost32BytesPerRecord) {
  if (KELVAST_SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory and quarantine hide what the tool keeps";
  constexpr std::size_t kMany = 1000000;
  TempFolder dir("kelvast-memory");
  WriteFile(dir / "few.exe", ManyRecords(10));
  WriteFile(dir / "many.exe", ManyRecords(kMany));
  for (const std::vector<std::string>& verb :
       {std::vector<std::string>{"list"}, {"list", "--json"}, {"verify"}, {"verify", "--json"}}) {
    SCOPED_TRACE(verb.size() == 1 ? verb[0] : verb[0] + " " + verb[1]);
    std::vector<std::string> few = {KELVAST_PACK_PATH};
    few.insert(few.end(), verb.begin(), verb.end());
    std::vector<std::string> many = few;
    few.push_back((dir / "few.exe").string());
    many.push_back((dir / "many.exe").string());
    const long base = PeakKib(few);
    const long peak = PeakKib(many);
    ASSERT_GT(base, 0);
    const double perRecord = static_cast<double>(peak - base) * 1024 / kMany;
    EXPECT_LE(perRecord, 32.0) << "peak " << peak << " KiB against " << base << " KiB for 10 records";
  }
  // The listing is whole all the same.
  const RunResult listed = RunProgram({KELVAST_PACK_PATH, "list", (dir / "many.exe").string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // The command, the files, the summary and the stub's kind.
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), static_cast<long>(kMany) + 4);
  EXPECT_NE(listed.out.find("\n1 f1\n1 f2\n"), std::string::npos);
  EXPECT_NE(listed.out.find("\n1 f999999\n" + std::to_string(kMany + 1) + " files, "), std::string::npos);
}

// Two names that differ only in letter case are found however far apart,
// and named with their records, though only their hashes were kept.
TEST(ToolMemory, CaseClashFarApartIsNamed) {
  TempFolder dir("kelvast-memory");
  std::string records = kelvast::payload::HeaderRecord("%s\\run.sh") + kelvast::payload::FileRecordHead("run.sh", 1) +
                        "x" + kelvast::payload::FileRecordHead("Setup.INI", 1) + "x";
  for (int i = 0; i < 100000; ++i) {
    records += kelvast::payload::FileRecordHead("f" + std::to_string(i), 1) + "x";
  }
  records += kelvast::payload::FileRecordHead("setup.ini", 1) + "x" + kelvast::payload::EndRecord();
  WriteFile(dir / "clash.exe", LauncherBytes("STUB", Deflate(records)));
  const RunResult r = RunProgram({KELVAST_PACK_PATH, "list", (dir / "clash.exe").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("the names \"Setup.INI\" in record 2 and \"setup.ini\" in record 100003 differ only in letter "
                       "case"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace tools_test

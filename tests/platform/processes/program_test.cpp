// The program's own path, its entry point, resources, and a record shared by
// a program and the program it starts.
#include <cstdlib>
#include <cstring>

#include "common/internal.h"
#include "core_fixture.h"
#include "posix/core/state.h"
#include "run_program.h"

namespace platform_test {
namespace {

using namespace plat;

TEST_F(CoreTest, ModuleFileNameFitsOrIsCut) {
  const std::string path = "C:\\Work Folder\\KelvastStub.exe";  // 30 characters
  plat::testing::SetModuleFileName(path);
  // A path that does not fit is cut to size - 1 characters and a NUL, and the
  // result is the size itself: a caller tells a cut path by result >= size.
  const struct {
    DWORD size;
    DWORD result;
    const char* text;  // null: nothing written
    DWORD error;
  } table[] = {
      {260, 30, "C:\\Work Folder\\KelvastStub.exe", 0},
      {31, 30, "C:\\Work Folder\\KelvastStub.exe", 0},                         // fits exactly
      {30, 30, "C:\\Work Folder\\KelvastStub.ex", ERROR_INSUFFICIENT_BUFFER},  // one too short
      {4, 4, "C:\\", ERROR_INSUFFICIENT_BUFFER},
      {1, 1, "", ERROR_INSUFFICIENT_BUFFER},
      {0, 0, nullptr, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : table) {
    char buffer[MAX_PATH + 1];
    std::memset(buffer, 'Z', sizeof buffer);
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, c.size), c.result) << c.size;
    if (c.text != nullptr) {
      EXPECT_STREQ(buffer, c.text) << c.size;
    }
    EXPECT_EQ(GetLastError(), c.error) << c.size;
    EXPECT_EQ(buffer[c.size], 'Z') << c.size;  // nothing past the buffer
  }

  plat::testing::SetModuleFileName("");
  char real[MAX_PATH];
  const DWORD n = GetModuleFileNameA(detail::CurrentModule(), real, sizeof real);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(fs::path(real).filename(), "platform_tests");
  EXPECT_EQ(detail::ProgramHostPath(), real);

  WriteFile(Root() / "Prog.EXE", "x");
  plat::testing::SetModuleFileName("C:\\prog.exe");
  EXPECT_EQ(detail::ProgramHostPath(), (root_ / "Prog.EXE").string());
}

// The process's table of resources, empty for a test and given back as it
// was afterwards: other tests of the program register theirs.
class ResourcesOfTheTest {
 public:
  ResourcesOfTheTest() { saved_.swap(Table()); }
  ~ResourcesOfTheTest() { saved_.swap(Table()); }
  ResourcesOfTheTest(const ResourcesOfTheTest&) = delete;
  ResourcesOfTheTest& operator=(const ResourcesOfTheTest&) = delete;

 private:
  static std::vector<const Resource*>& Table() { return detail::Resources().resources; }
  std::vector<const Resource*> saved_;
};

TEST_F(CoreTest, ResourcesByIdOrNameIgnoringCase) {
  const ResourcesOfTheTest resources;
  static const char clip[] = "RIFF";
  static const char icon[] = "ICON";
  static const Resource table[] = {
      {"AVI", 104, nullptr, clip, sizeof clip},
      {"ICON_GROUP", 0, "AICON", icon, sizeof icon},
      {"DIALOG", 102, nullptr, nullptr, 0},
  };
  RegisterResources(table, std::size(table));
  EXPECT_EQ(FindResourceEntry("AVI", MAKEINTRESOURCEA(104)), &table[0]);
  EXPECT_EQ(FindResourceEntry("AVI", "#104"), &table[0]);
  EXPECT_EQ(FindResourceEntry("ICON_GROUP", "aicon"), &table[1]);
  EXPECT_EQ(FindResourceEntry("DIALOG", MAKEINTRESOURCEA(102)), &table[2]);
  const struct {
    const char* type;
    LPCSTR name;
  } missing[] = {
      {"AVI", MAKEINTRESOURCEA(105)}, {"DIALOG", MAKEINTRESOURCEA(104)}, {"ICON_GROUP", "REALICON"}, {"ICON", "AICON"}};
  for (const auto& m : missing) {
    SetLastError(0);
    EXPECT_EQ(FindResourceEntry(m.type, m.name), nullptr) << m.type;
    EXPECT_EQ(GetLastError(), 1814u) << m.type;
  }
}

int SeenEntry(HINSTANCE module, HINSTANCE previous, LPSTR commandLine, int show) {
  EXPECT_EQ(module, detail::CurrentModule());
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(show, SW_SHOWNORMAL);
  EXPECT_STREQ(commandLine, "plain \"two words\" \"\" \"say \\\"hi\\\"\" end\\ \"dir x\\\\\"");
  return 42;
}

TEST_F(CoreTest, RunWinMainPassesCommandLineAndResult) {
  std::string args[] = {"prog", "plain", "two words", "", "say \"hi\"", "end\\", "dir x\\"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  EXPECT_EQ(RunWinMain(static_cast<int>(argv.size()), argv.data(), SeenEntry), 42);
}

// The parent records, a child program records, the parent records again: one
// ordered file, with the child's faults from the environment.
TEST_F(CoreTest, RecordFileSharedWithChildProcess) {
  const auto record = temp_ / "record.txt";
  plat::testing::SetRecordFile(record.string());
  ASSERT_TRUE(CreateDirectoryA("C:\\First", nullptr));
  testsupport::RunOptions o;
  o.set = {{"KELVAST_ROOT", root_.string()},
           {"KELVAST_RECORD", record.string()},
           {"KELVAST_FAULTS", "CreateDirectoryA@2=5"}};
  const testsupport::RunResult child =
      testsupport::RunProgram({KELVAST_RECORD_CHILD, "C:\\Child1", "C:\\Child2", "C:\\Child3"}, o);
  EXPECT_EQ(child.exitCode, 7) << child.err;
  ASSERT_TRUE(CreateDirectoryA("C:\\Last", nullptr));
  const std::vector<std::string> expected = {"CreateDirectoryA|C:\\First", "CreateDirectoryA|C:\\Child1",
                                             "CreateDirectoryA|C:\\Child2|failed|5", "CreateDirectoryA|C:\\Child3",
                                             "CreateDirectoryA|C:\\Last"};
  EXPECT_EQ(plat::testing::ReadRecordFile(record.string()), expected);
  EXPECT_TRUE(fs::is_directory(root_ / "Child1"));
  EXPECT_FALSE(fs::exists(root_ / "Child2"));
  EXPECT_TRUE(fs::is_directory(root_ / "Child3"));
  // This process keeps its own events only.
  EXPECT_EQ(plat::testing::Events(),
            (std::vector<std::string>{"CreateDirectoryA|C:\\First", "CreateDirectoryA|C:\\Last"}));
}

}  // namespace
}  // namespace platform_test

// Stands in for the installer engine in tests: appends one line with its
// arguments joined by blanks (so an unquoted folder with blanks reads back as
// it was given) and one line with its current folder to the file named by
// KELVAST_TEST_ENGINE_LOG. When KELVAST_TEST_ENGINE_EXPECT names a file, a
// third line says whether the program file that runs holds exactly that
// file's bytes: "complete" or "incomplete". It exits with 0, or with the
// number in KELVAST_TEST_ENGINE_EXIT when that is set.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const char* log = std::getenv("KELVAST_TEST_ENGINE_LOG");
  if (log == nullptr) {
    return 3;
  }
  std::ofstream out(log, std::ios::app | std::ios::binary);
  for (int i = 1; i < argc; ++i) {
    out << (i > 1 ? " " : "") << argv[i];
  }
  out << '\n' << std::filesystem::current_path().string() << '\n';
  if (const char* expected = std::getenv("KELVAST_TEST_ENGINE_EXPECT")) {
    // The running program's own file, as the system keeps it for this process.
    const std::string own = Contents("/proc/self/exe");
    out << (own == Contents(expected) ? "complete" : "incomplete") << '\n';
  }
  if (!out) {
    return 4;
  }
  const char* exitCode = std::getenv("KELVAST_TEST_ENGINE_EXIT");
  return exitCode != nullptr ? std::atoi(exitCode) : 0;
}

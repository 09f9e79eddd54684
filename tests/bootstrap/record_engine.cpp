// Stands in for the installer engine in tests: appends one line with its
// arguments joined by blanks (so an unquoted folder with blanks reads back as
// it was given) and one line with its current folder to the file named by
// KELVAST_TEST_ENGINE_LOG.
#include <cstdlib>
#include <filesystem>
#include <fstream>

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
  return out ? 0 : 4;
}

// The command that end-to-end tests put into a launcher payload. It appends to
// the file named by KELVAST_E2E_LOG what it was given and what it finds:
//   arg=<each argument after the program name>
//   cwd=<current folder>
//   folder=<the folder it was started from>
//   file=<name>|<size>        one line per file in that folder
// and copies each of those files into the folder named by KELVAST_E2E_COPY.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const char* logName = std::getenv("KELVAST_E2E_LOG");
  if (logName == nullptr) {
    return 3;
  }
  std::ofstream log(logName, std::ios::app | std::ios::binary);
  for (int i = 1; i < argc; ++i) {
    log << "arg=" << argv[i] << "\n";
  }
  std::error_code ec;
  log << "cwd=" << fs::current_path(ec).string() << "\n";
  const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  log << "folder=" << folder.string() << "\n";
  const char* copyTo = std::getenv("KELVAST_E2E_COPY");
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    log << "file=" << entry.path().filename().string() << "|" << entry.file_size(ec) << "\n";
    if (copyTo != nullptr) {
      fs::copy_file(entry.path(), fs::path(copyTo) / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
    }
  }
  log << "end\n";
  return log ? 0 : 4;
}

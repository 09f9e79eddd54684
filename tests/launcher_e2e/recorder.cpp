// The command that end-to-end tests put into a launcher payload. It appends to
// the file named by KELVAST_E2E_LOG what it was given and what it finds:
//   arg=<each argument after the program name>
//   cwd=<current folder>
//   folder=<the folder it was started from>
//   file=<name>|<size>        one line per file in that folder
// and copies each of those files into the folder named by KELVAST_E2E_COPY.
// With KELVAST_E2E_WAIT set it first creates "<that name>.ready" and waits
// until the test creates the file of that name, so that a test can hold a run
// in the middle of its command (at most a minute, as a safety net).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const char* logName = std::getenv("KELVAST_E2E_LOG");
  if (logName == nullptr) {
    return 3;
  }
  if (const char* wait = std::getenv("KELVAST_E2E_WAIT")) {
    std::ofstream(std::string(wait) + ".ready") << "waiting\n";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(wait) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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

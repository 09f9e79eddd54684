// A sample installer engine for the demo payload. The bootstrap starts it as
// "Quorvant.exe <folder>", where the folder is the bootstrap's own folder with
// its trailing separator, not quoted. It reports what it was given and the
// payload files it finds in that folder, then ends.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string LocalTime(fs::file_time_type when) {
  const auto system = std::chrono::file_clock::to_sys(when);
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(system));
  std::tm local{};
  if (std::tm* converted = std::localtime(&seconds)) {
    local = *converted;
  }
  std::ostringstream out;
  out << std::put_time(&local, "%Y-%m-%d %H:%M:%S");
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  // The folder may hold blanks and arrives unquoted: it is everything after
  // the program name.
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      folder += ' ';
    }
    folder += argv[i];
  }

  std::cout << "Quorvant sample engine\n";
  std::error_code error;
  const fs::path self = fs::canonical("/proc/self/exe", error);
  if (!error) {
    const auto written = fs::last_write_time(self, error);
    std::cout << "  running from:   " << self.string() << '\n';
    if (!error) {
      std::cout << "  last written:   " << LocalTime(written) << '\n';
    }
  }
  std::cout << "  folder given:   " << (folder.empty() ? "(none)" : folder) << '\n';
  if (folder.empty()) {
    return 0;
  }

  std::set<std::string> names;
  std::cout << "  payload files there:\n";
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error)) {
      names.insert(entry.path().filename().string() + "  (" + std::to_string(entry.file_size(error)) + " bytes)");
    }
  }
  if (error) {
    std::cout << "    cannot list the folder: " << error.message() << '\n';
  }
  for (const auto& name : names) {
    std::cout << "    " << name << '\n';
  }
  std::cout << "  nothing else to do in this sample; done.\n";
  return 0;
}

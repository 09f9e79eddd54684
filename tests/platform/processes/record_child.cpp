// A small program for the tests: creates each folder named on its command line
// (blank-separated) through the layer, so that its events reach KELVAST_RECORD.
#include <string>

#include "platform/services.h"

namespace {

int Entry(plat::HINSTANCE, plat::HINSTANCE, plat::LPSTR commandLine, int) {
  std::string word;
  const std::string line = commandLine;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ') {
      if (!word.empty()) plat::CreateDirectoryA(word.c_str(), nullptr);
      word.clear();
    } else {
      word += line[i];
    }
  }
  return 7;
}

}  // namespace

int main(int argc, char** argv) { return plat::RunWinMain(argc, argv, Entry); }

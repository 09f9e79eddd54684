// bootstrap_refresh_bench make OUT MEGABYTES   (file paths on standard input)
//   Deflates the concatenation of the listed files into OUT until the
//   compressed stream reaches MEGABYTES megabytes.
// bootstrap_refresh_bench compare FOLDER ROUNDS [CHUNK]
//   FOLDER holds INSTALL.EX2. Each round times RefreshEngine expanding it into
//   FOLDER/root/WINDOWS/Quorvant.exe (the copy is removed first, so every
//   round expands), then a minimal fread/inflate/fwrite loop with CHUNK-byte
//   buffers (default 131072) writing the same bytes. The rounds interleave;
//   the medians and their ratio are printed, and the two outputs compared.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "support/zlib_files.h"

namespace fs = std::filesystem;

using namespace kelvast::bootstrap;

namespace {

int Make(const std::string& out, double megabytes) {
  benchsupport::DeflateTotals totals;
  std::string error;
  if (!benchsupport::DeflateListedFiles(std::cin, out, static_cast<unsigned long long>(megabytes * 1024 * 1024), 6,
                                        totals, error)) {
    std::cerr << "bootstrap_refresh_bench: " << error << "\n";
    return 1;
  }
  std::cout << "made " << out << ": " << totals.out << " bytes compressed from " << totals.in << " bytes\n";
  return 0;
}

int Compare(const fs::path& folder, int rounds, std::size_t chunk) {
  const fs::path root = folder / "root";
  fs::create_directories(root / "WINDOWS");
  ::setenv("KELVAST_ROOT", root.c_str(), 1);
  const std::string own = folder.string() + "/";
  std::strncpy(OwnFolder, own.c_str(), sizeof OwnFolder - 1);
  const fs::path copy = root / "WINDOWS" / "Quorvant.exe";
  const fs::path minimal = folder / "minimal.out";
  const std::string source = own + "INSTALL.EX2";

  std::vector<double> refreshTimes;
  std::vector<double> inflateTimes;
  using Clock = std::chrono::steady_clock;
  auto refresh = [&] {
    fs::remove(copy);
    const auto start = Clock::now();
    if (!RefreshEngine()) {
      std::cerr << "refresh failed\n";
      return false;
    }
    refreshTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    return true;
  };
  auto inflate = [&] {
    const auto start = Clock::now();
    std::string error;
    if (!benchsupport::MinimalInflate(source, minimal.string(), chunk, error)) {
      std::cerr << error << "\n";
      return false;
    }
    inflateTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    return true;
  };
  for (int round = 0; round < rounds; ++round) {
    // Each goes first in every other round, so that neither always runs
    // right after the other has filled the page cache with its output.
    const bool ok = round % 2 == 0 ? refresh() && inflate() : inflate() && refresh();
    if (!ok) return 1;
  }
  const bool same = benchsupport::SameFiles(copy.string(), minimal.string());
  const double refreshMedian = benchsupport::Median(refreshTimes);
  const double limit = benchsupport::Median(inflateTimes);
  std::printf("input %s: %.1f MB compressed, %.1f MB expanded; %d rounds, limit chunk %zu\n", source.c_str(),
              fs::file_size(source) / 1048576.0, fs::file_size(copy) / 1048576.0, rounds, chunk);
  std::printf("  RefreshEngine (expand + stamp): median %.3f s\n", refreshMedian);
  std::printf("  minimal inflate loop:           median %.3f s\n", limit);
  std::printf("  ratio: %.3f (target <= 1.15); outputs %s\n", refreshMedian / limit, same ? "identical" : "DIFFER");
  fs::remove(minimal);
  fs::remove(copy);
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "make") == 0) {
    return Make(argv[2], std::atof(argv[3]));
  }
  if (argc >= 4 && std::strcmp(argv[1], "compare") == 0) {
    const std::size_t chunk = argc >= 5 ? std::strtoul(argv[4], nullptr, 10) : 131072;
    return Compare(argv[2], std::atoi(argv[3]), chunk);
  }
  std::cerr << "usage: bootstrap_refresh_bench make OUT MEGABYTES < paths\n"
               "       bootstrap_refresh_bench compare FOLDER ROUNDS [CHUNK]\n";
  return 2;
}

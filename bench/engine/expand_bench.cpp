// Times FileEngineInput -> ZlibExpandEngine -> FileEngineOutput against a
// minimal inflate loop (fread, inflate, fwrite) on the same compressed file.
//
//   engine_expand_bench pack OUT MEGABYTES < list   deflate the listed files
//                                                   into one zlib stream of
//                                                   about MEGABYTES
//   engine_expand_bench engine IN OUT               one engine run
//   engine_expand_bench minimal IN OUT [CHUNK]      one minimal-loop run
//   engine_expand_bench compare IN DIR RUNS [CHUNK] both, interleaved, RUNS
//                                                   times each; checks the
//                                                   outputs and prints medians
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_endpoints.h"
#include "engine/zlib_engines.h"
#include "support/zlib_files.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "engine_expand_bench: " << what << "\n";
  std::exit(1);
}

int Pack(const char* outName, long megabytes) {
  benchsupport::DeflateTotals totals;
  std::string error;
  if (!benchsupport::DeflateListedFiles(std::cin, outName, static_cast<unsigned long long>(megabytes) << 20,
                                        Z_DEFAULT_COMPRESSION, totals, error)) {
    Fail(error);
  }
  std::cout << "packed " << totals.files << " files, " << totals.in << " bytes into " << totals.out << " bytes\n";
  return 0;
}

void RunEngine(const std::string& inName, const std::string& outName) {
  try {
    FileEngineInput input(inName.c_str());
    FileEngineOutput output(outName.c_str());
    std::unique_ptr<DataEngine> engine(new ZlibExpandEngine);
    engine->PreRun();
    engine->Run(input, output);
    engine->PostRun();
  } catch (const xmsg& e) {
    Fail("engine run: " + e.why());
  }
}

void RunMinimal(const std::string& inName, const std::string& outName, std::size_t chunk) {
  std::string error;
  if (!benchsupport::MinimalInflate(inName, outName, chunk, error)) Fail(error);
}

struct Timing {
  double wall;
  double cpu;  // user and system time of this process
};

template <typename F>
Timing Measure(F&& run) {
  const std::clock_t cpuStart = std::clock();
  const auto start = std::chrono::steady_clock::now();
  run();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {wall, static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC};
}

int Compare(const std::string& inName, const std::string& dir, int runs, std::size_t chunk) {
  const std::string engineOut = dir + "/engine.out";
  const std::string minimalOut = dir + "/minimal.out";
  // One untimed run each warms the caches and gives the outputs to compare.
  RunEngine(inName, engineOut);
  RunMinimal(inName, minimalOut, chunk);
  if (!benchsupport::SameFiles(engineOut, minimalOut)) Fail("the two outputs differ");
  std::vector<double> engineWall, minimalWall, engineCpu, minimalCpu;
  auto engineRun = [&] {
    const Timing t = Measure([&] { RunEngine(inName, engineOut); });
    engineWall.push_back(t.wall);
    engineCpu.push_back(t.cpu);
  };
  auto minimalRun = [&] {
    const Timing t = Measure([&] { RunMinimal(inName, minimalOut, chunk); });
    minimalWall.push_back(t.wall);
    minimalCpu.push_back(t.cpu);
  };
  for (int i = 0; i < runs; ++i) {
    // Alternate which goes first, so neither always runs right after the
    // other has released its output's pages.
    if (i % 2 == 0) {
      engineRun();
      minimalRun();
    } else {
      minimalRun();
      engineRun();
    }
  }
  if (!benchsupport::SameFiles(engineOut, minimalOut)) Fail("the two outputs differ");
  std::printf("outputs identical; medians over %d interleaved runs each\n", runs);
  std::printf("engine  (8192-byte buffers, _lread/_lwrite): wall %.3f s, cpu %.3f s\n",
              benchsupport::Median(engineWall), benchsupport::Median(engineCpu));
  std::printf("minimal (%zu-byte chunks, fread/fwrite): wall %.3f s, cpu %.3f s\n", chunk,
              benchsupport::Median(minimalWall), benchsupport::Median(minimalCpu));
  std::printf("ratio engine/minimal: wall %.3f, cpu %.3f\n",
              benchsupport::Median(engineWall) / benchsupport::Median(minimalWall),
              benchsupport::Median(engineCpu) / benchsupport::Median(minimalCpu));
  std::remove(engineOut.c_str());
  std::remove(minimalOut.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pack" && argc == 4) return Pack(argv[2], std::atol(argv[3]));
  if (mode == "engine" && argc == 4) {
    RunEngine(argv[2], argv[3]);
    return 0;
  }
  if (mode == "minimal" && (argc == 4 || argc == 5)) {
    RunMinimal(argv[2], argv[3], argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 16384);
    return 0;
  }
  if (mode == "compare" && (argc == 5 || argc == 6))
    return Compare(argv[2], argv[3], std::atoi(argv[4]), argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 16384);
  std::cerr << "usage: engine_expand_bench pack OUT MEGABYTES < list\n"
               "       engine_expand_bench engine IN OUT\n"
               "       engine_expand_bench minimal IN OUT [CHUNK]\n"
               "       engine_expand_bench compare IN DIR RUNS [CHUNK]\n";
  return 2;
}

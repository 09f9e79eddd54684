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

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "engine_expand_bench: " << what << "\n";
  std::exit(1);
}

int Pack(const char* outName, long megabytes) {
  const unsigned long target = static_cast<unsigned long>(megabytes) * 1024ul * 1024ul;
  std::FILE* out = std::fopen(outName, "wb");
  if (!out) Fail(std::string("cannot create ") + outName);
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) Fail("deflateInit");
  std::vector<unsigned char> in(1 << 16), packed(1 << 16);
  auto pump = [&](int flush) {
    int result;
    do {
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      result = deflate(&z, flush);
      if (result == Z_STREAM_ERROR) Fail("deflate");
      const std::size_t have = packed.size() - z.avail_out;
      if (std::fwrite(packed.data(), 1, have, out) != have) Fail("write failed");
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  };
  std::string path;
  unsigned long files = 0;
  while (z.total_out < target && std::getline(std::cin, path)) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    ++files;
    std::size_t n;
    while (z.total_out < target && (n = std::fread(in.data(), 1, in.size(), f)) > 0) {
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      pump(Z_NO_FLUSH);
    }
    std::fclose(f);
  }
  z.avail_in = 0;
  pump(Z_FINISH);
  std::cout << "packed " << files << " files, " << z.total_in << " bytes into " << z.total_out << " bytes\n";
  deflateEnd(&z);
  if (std::fclose(out) != 0) Fail("close failed");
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

// The loop of zlib's own usage example, with the file handling it needs.
void RunMinimal(const std::string& inName, const std::string& outName, std::size_t chunk) {
  std::FILE* source = std::fopen(inName.c_str(), "rb");
  std::FILE* dest = std::fopen(outName.c_str(), "wb");
  if (!source || !dest) Fail("minimal: cannot open files");
  std::vector<unsigned char> in(chunk), out(chunk);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) Fail("inflateInit");
  int result = Z_OK;
  do {
    z.avail_in = static_cast<uInt>(std::fread(in.data(), 1, chunk, source));
    if (std::ferror(source)) Fail("minimal: read failed");
    if (z.avail_in == 0) break;
    z.next_in = in.data();
    do {
      z.avail_out = static_cast<uInt>(chunk);
      z.next_out = out.data();
      result = inflate(&z, Z_NO_FLUSH);
      if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_STREAM_ERROR)
        Fail("minimal: inflate failed");
      const std::size_t have = chunk - z.avail_out;
      if (std::fwrite(out.data(), 1, have, dest) != have) Fail("minimal: write failed");
    } while (z.avail_out == 0);
  } while (result != Z_STREAM_END);
  inflateEnd(&z);
  std::fclose(source);
  if (std::fclose(dest) != 0) Fail("minimal: close failed");
  if (result != Z_STREAM_END) Fail("minimal: stream incomplete");
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  if (!fa || !fb) Fail("compare: cannot open outputs");
  std::vector<char> ba(1 << 20), bb(1 << 20);
  bool same = true;
  for (;;) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) {
      same = false;
      break;
    }
    if (na == 0) break;
  }
  std::fclose(fa);
  std::fclose(fb);
  return same;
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Compare(const std::string& inName, const std::string& dir, int runs, std::size_t chunk) {
  const std::string engineOut = dir + "/engine.out";
  const std::string minimalOut = dir + "/minimal.out";
  // One untimed run each warms the caches and gives the outputs to compare.
  RunEngine(inName, engineOut);
  RunMinimal(inName, minimalOut, chunk);
  if (!SameFiles(engineOut, minimalOut)) Fail("the two outputs differ");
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
  if (!SameFiles(engineOut, minimalOut)) Fail("the two outputs differ");
  std::printf("outputs identical; medians over %d interleaved runs each\n", runs);
  std::printf("engine  (8192-byte buffers, _lread/_lwrite): wall %.3f s, cpu %.3f s\n", Median(engineWall),
              Median(engineCpu));
  std::printf("minimal (%zu-byte chunks, fread/fwrite): wall %.3f s, cpu %.3f s\n", chunk, Median(minimalWall),
              Median(minimalCpu));
  std::printf("ratio engine/minimal: wall %.3f, cpu %.3f\n", Median(engineWall) / Median(minimalWall),
              Median(engineCpu) / Median(minimalCpu));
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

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

namespace fs = std::filesystem;

using namespace kelvast::bootstrap;

namespace {

int Make(const std::string& out, double megabytes) {
  std::FILE* output = std::fopen(out.c_str(), "wb");
  if (output == nullptr) {
    std::perror(out.c_str());
    return 1;
  }
  z_stream stream{};
  deflateInit(&stream, 6);
  const auto target = static_cast<unsigned long long>(megabytes * 1024 * 1024);
  std::vector<unsigned char> in(1 << 17);
  std::vector<unsigned char> buffer(1 << 17);
  unsigned long long raw = 0;
  auto pump = [&](int flush) {
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      std::fwrite(buffer.data(), 1, buffer.size() - stream.avail_out, output);
    } while (stream.avail_out == 0);
  };
  std::string path;
  while (stream.total_out < target && std::getline(std::cin, path)) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      continue;
    }
    std::size_t n;
    while (stream.total_out < target && (n = std::fread(in.data(), 1, in.size(), file)) > 0) {
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(n);
      raw += n;
      pump(Z_NO_FLUSH);
    }
    std::fclose(file);
  }
  stream.avail_in = 0;
  pump(Z_FINISH);
  deflateEnd(&stream);
  std::fclose(output);
  std::cout << "made " << out << ": " << stream.total_out << " bytes compressed from " << raw << " bytes\n";
  return 0;
}

// The limit: zlib's own loop, nothing around it.
bool MinimalInflate(const std::string& in, const std::string& out, std::size_t chunk) {
  std::FILE* source = std::fopen(in.c_str(), "rb");
  std::FILE* dest = std::fopen(out.c_str(), "wb");
  if (source == nullptr || dest == nullptr) {
    return false;
  }
  std::vector<unsigned char> input(chunk);
  std::vector<unsigned char> output(chunk);
  z_stream stream{};
  inflateInit(&stream);
  int result = Z_OK;
  do {
    stream.avail_in = static_cast<uInt>(std::fread(input.data(), 1, chunk, source));
    if (stream.avail_in == 0) {
      break;
    }
    stream.next_in = input.data();
    do {
      stream.avail_out = static_cast<uInt>(chunk);
      stream.next_out = output.data();
      result = inflate(&stream, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that this call could make no progress.
      if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_STREAM_ERROR) {
        inflateEnd(&stream);
        return false;
      }
      std::fwrite(output.data(), 1, chunk - stream.avail_out, dest);
    } while (stream.avail_out == 0);
  } while (result != Z_STREAM_END);
  inflateEnd(&stream);
  std::fclose(source);
  return std::fclose(dest) == 0 && result == Z_STREAM_END;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) {
    return false;
  }
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  std::vector<char> ba(1 << 20);
  std::vector<char> bb(1 << 20);
  bool same = fa != nullptr && fb != nullptr;
  while (same) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
    if (na == 0) {
      break;
    }
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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
  for (int round = 0; round < rounds; ++round) {
    fs::remove(copy);
    auto start = Clock::now();
    if (!RefreshEngine()) {
      std::cerr << "refresh failed\n";
      return 1;
    }
    refreshTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    start = Clock::now();
    if (!MinimalInflate(source, minimal.string(), chunk)) {
      std::cerr << "minimal inflate failed\n";
      return 1;
    }
    inflateTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const bool same = SameBytes(copy, minimal);
  const double refresh = Median(refreshTimes);
  const double limit = Median(inflateTimes);
  std::printf("input %s: %.1f MB compressed, %.1f MB expanded; %d rounds, limit chunk %zu\n", source.c_str(),
              fs::file_size(source) / 1048576.0, fs::file_size(copy) / 1048576.0, rounds, chunk);
  std::printf("  RefreshEngine (expand + stamp): median %.3f s\n", refresh);
  std::printf("  minimal inflate loop:           median %.3f s\n", limit);
  std::printf("  ratio: %.3f (target <= 1.15); outputs %s\n", refresh / limit, same ? "identical" : "DIFFER");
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

// The limit for a launcher run: the least a program can do to unpack the same
// launcher file. It finds the stream through the trailer, inflates it in one
// loop, writes each file record's bytes into OUTDIR, then deletes the files and
// the folder again. No window, no progress, no checks beyond what it needs.
//
// usage: inflate_limit LAUNCHER_FILE OUTDIR
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "inflate_limit: %s\n", what);
  return 1;
}

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return Fail("usage: inflate_limit LAUNCHER_FILE OUTDIR");
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return Fail("cannot open the launcher file");
  unsigned char word[4];
  std::fseek(in, -4, SEEK_END);
  const long end = std::ftell(in);
  if (std::fread(word, 1, 4, in) != 4) return Fail("no trailer");
  const long start = static_cast<long>(Le32(word));
  std::fseek(in, start, SEEK_SET);
  long left = end - start;

  const std::filesystem::path folder = argv[2];
  std::filesystem::create_directory(folder);
  std::vector<std::string> written;

  z_stream z{};
  inflateInit(&z);
  std::vector<unsigned char> input(128000), output(256000);

  // Record parsing over the inflated bytes.
  enum State { kMagic, kTemplate, kSize, kName, kContent, kDone } state = kMagic;
  bool header = true;
  unsigned char field[4];
  unsigned fieldFill = 0;
  std::uint32_t contentLeft = 0;
  std::string name;
  std::FILE* out = nullptr;

  int rc = Z_OK;
  while (state != kDone) {
    if (z.avail_in == 0) {
      if (left <= 0) return Fail("stream ends early");
      const std::size_t n = static_cast<std::size_t>(left < static_cast<long>(input.size()) ? left : input.size());
      if (std::fread(input.data(), 1, n, in) != n) return Fail("read failed");
      left -= static_cast<long>(n);
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Fail("damaged stream");
    const unsigned char* p = output.data();
    const unsigned char* const stop = output.data() + (output.size() - z.avail_out);
    while (p < stop && state != kDone) {
      switch (state) {
        case kMagic:
        case kSize:
          field[fieldFill++] = *p++;
          if (fieldFill == 4) {
            fieldFill = 0;
            if (state == kMagic) {
              state = header ? kTemplate : kSize;
            } else {
              contentLeft = Le32(field);
              state = contentLeft == 0 ? kDone : kName;
              name.clear();
            }
          }
          break;
        case kTemplate:
          if (*p++ == 0) {
            header = false;
            state = kMagic;
          }
          break;
        case kName:
          if (*p != 0) {
            name.push_back(static_cast<char>(*p++));
          } else {
            ++p;
            const std::string path = (folder / name).string();
            out = std::fopen(path.c_str(), "wb");
            if (out == nullptr) return Fail("cannot create a file");
            written.push_back(path);
            state = kContent;
          }
          break;
        case kContent: {
          const std::size_t n = std::min<std::size_t>(contentLeft, static_cast<std::size_t>(stop - p));
          if (std::fwrite(p, 1, n, out) != n) return Fail("write failed");
          p += n;
          contentLeft -= static_cast<std::uint32_t>(n);
          if (contentLeft == 0) {
            std::fclose(out);
            out = nullptr;
            state = kMagic;
          }
          break;
        }
        case kDone:
          break;
      }
    }
    if (rc == Z_STREAM_END && state != kDone) return Fail("stream ends before the records");
  }
  inflateEnd(&z);
  std::fclose(in);

  // The command would run here. Then the files go, and the folder.
  for (const std::string& path : written) {
    std::remove(path.c_str());
  }
  std::filesystem::remove(folder);
  return 0;
}

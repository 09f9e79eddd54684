// Shared helpers of the engine tests: a fresh folder per test, whole-file
// reads and writes, zlib used directly as an independent reference, and
// memory endpoints that record how an engine calls them.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/testing.h"
#include "temp_folder.h"
#include "zlib_streams.h"

namespace engine_test {

using Bytes = std::vector<unsigned char>;

// A fresh folder for one test; File() names a file in it.
class TempDir {
 public:
  std::string File(const std::string& name) const { return (folder_ / name).string(); }

 private:
  testsupport::TempFolder folder_{"kelvast-engine"};
};

inline void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Deterministic data that compresses somewhat, like real files: words from a
// small vocabulary mixed with runs of random bytes.
inline Bytes MakeData(std::size_t size, std::uint32_t seed = 1) {
  static const char* const words[] = {"engine ",    "stream ",  "kelvast ",         "buffer ", "window\n",
                                      "0123456789", "install ", "\x00\x00\x00\x00", "data "};
  std::mt19937 random(seed);
  Bytes data;
  data.reserve(size + 16);
  while (data.size() < size) {
    if (random() % 4 == 0) {
      for (unsigned i = random() % 24; i > 0; --i) data.push_back(static_cast<unsigned char>(random()));
    } else {
      const char* word = words[random() % std::size(words)];
      std::size_t length = word[0] == '\0' ? 4 : std::strlen(word);
      data.insert(data.end(), word, word + length);
    }
  }
  data.resize(size);
  return data;
}

inline Bytes RandomData(std::size_t size, std::uint32_t seed = 7) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  return data;
}

// zlib itself, as the reference the engines are checked against.
inline Bytes ReferenceCompress(const Bytes& data, int level = Z_DEFAULT_COMPRESSION) {
  const std::string stream = testsupport::Deflate(std::string(data.begin(), data.end()), level);
  return Bytes(stream.begin(), stream.end());
}

// Inflates one complete zlib stream; throws when the stream is damaged,
// incomplete, or followed by other bytes.
inline Bytes ReferenceExpand(const Bytes& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit failed");
  Bytes out;
  unsigned char chunk[16384];
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    result = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  bool complete = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!complete) throw std::runtime_error("not one complete zlib stream");
  return out;
}

// A source over memory that overrides only the abstract operations, and
// records the byte range of every Read.
class MemoryInput : public EngineInput {
 public:
  struct Call {
    std::size_t offset;
    std::size_t count;
  };
  explicit MemoryInput(Bytes data) : data_(std::move(data)) {}
  std::uint16_t Read(void* buffer, std::uint16_t count) override {
    std::size_t n = std::min<std::size_t>(count, data_.size() - position_);
    if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
    calls.push_back({position_, n});
    position_ += n;
    return static_cast<std::uint16_t>(n);
  }
  std::int32_t Size() override { return static_cast<std::int32_t>(data_.size()); }

  std::vector<Call> calls;

 private:
  Bytes data_;
  std::size_t position_ = 0;
};

// A sink over memory that overrides only Write, records every count offered,
// and can be told to take fewer bytes than offered on one call.
class MemoryOutput : public EngineOutput {
 public:
  std::uint16_t Write(const void* buffer, std::uint16_t count) override {
    counts.push_back(count);
    std::uint16_t taken = count;
    if (shortOnCall == counts.size()) taken = static_cast<std::uint16_t>(count / 2);
    auto bytes = static_cast<const unsigned char*>(buffer);
    data.insert(data.end(), bytes, bytes + taken);
    return taken;
  }

  Bytes data;
  std::vector<std::uint16_t> counts;
  std::size_t shortOnCall = 0;  // 1-based; 0: never
};

// Every test starts and ends without armed faults and in a fresh folder.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::testing::ClearFaults(); }
  void TearDown() override { plat::testing::ClearFaults(); }

  static void Arm(const std::string& service, unsigned nth = 1, bool sticky = false, plat::DWORD code = 5,
                  long shortCount = -1) {
    plat::testing::Fault fault;
    fault.service = service;
    fault.nth = nth;
    fault.sticky = sticky;
    fault.code = code;
    fault.shortCount = shortCount;
    plat::testing::InjectFault(fault);
  }

  TempDir dir_;
};

}  // namespace engine_test

// What kelvast-pack's reader and writer share about host files: C streams
// that close themselves, and the texts that name a file and why it failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace kelvast::pack {

constexpr std::size_t kIoChunk = 1 << 20;  // bytes read from an input file at a time

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) {
      std::fclose(f);
    }
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A file as texts name it.
std::string Quote(const std::filesystem::path& p);
// The host's text for an errno value.
std::string SystemReason(int error);
// The size of a regular file, or a refusal naming it (`role`: "stub", "file").
std::uint64_t RegularFileSize(const std::filesystem::path& p, const char* role);

}  // namespace kelvast::pack

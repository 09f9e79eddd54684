// The output file under construction: a temporary file next to the output,
// removed again unless Commit renamed it onto the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>

#include "tool_files.h"

namespace kelvast::pack {

// A random name for a temporary file next to `output`: in its folder,
// hidden, ".<name>.<16 hexadecimal digits>.tmp".
std::filesystem::path TempNameBeside(const std::filesystem::path& output, std::random_device& random);

class PendingOutput {
 public:
  explicit PendingOutput(const std::filesystem::path& output);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Appends bytes; refuses a launcher file larger than a launcher can read.
  void Write(const void* data, std::size_t size);
  // Closes the file, makes it executable and puts it in the output's place.
  void Commit();

 private:
  std::filesystem::path output_;
  std::filesystem::path temp_;
  FilePtr file_;
  std::uint64_t written_ = 0;
};

}  // namespace kelvast::pack

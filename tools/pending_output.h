// The output file under construction: a temporary file next to the output,
// made exclusively under a fresh random name (a few tries, never a loop that
// depends on what the folder lets us see), removed again unless Commit
// renamed it onto the output.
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
  explicit PendingOutput(const std::filesystem::path& output, std::uint64_t limit = UINT64_MAX);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Appends bytes; refuses a launcher file larger than a launcher can read
  // (`limit`), and stops at a held request to end the program.
  void Write(const void* data, std::size_t size);
  // Bytes written so far.
  std::uint64_t Written() const { return written_; }
  // The temporary file's path, for writers that open it by name.
  const std::filesystem::path& TempPath() const { return temp_; }
  // Closes the file and puts it in the output's place, made executable when
  // `executable`; an output that appeared meanwhile is replaced only when
  // `replace`.
  void Commit(bool replace, bool executable = true);
  // Closes the temporary file, for writers that open it by name.
  void CloseForWriter();

 private:
  std::filesystem::path output_;
  std::filesystem::path temp_;
  FilePtr file_;
  std::uint64_t written_ = 0;
  std::uint64_t limit_;
};

}  // namespace kelvast::pack

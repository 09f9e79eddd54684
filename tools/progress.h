// A progress line on standard error for long packing runs: bytes done of the
// total, throughput and time left, rewritten in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace kelvast::pack {

// The line's text after `seconds` with `done` of `total` bytes compressed.
std::string ProgressText(std::uint64_t done, std::uint64_t total, double seconds);

class ProgressLine {
 public:
  ProgressLine(std::ostream& out, std::uint64_t total);
  ~ProgressLine();  // clears the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redraws the line, at most five times a second.
  void Update(std::uint64_t done);

 private:
  std::ostream& out_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_;
  bool shown_ = false;
};

}  // namespace kelvast::pack

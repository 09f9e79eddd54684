/*
 * Formats and redraws a one-line packing progress report. ProgressLine keeps the start time and
 * the last draw time, so Update can compute elapsed time and skip redraws. ProgressText turns the
 * bytes and seconds into the text.
 */
#include "progress.h"

#include <cmath>
#include <cstdio>

namespace kelvast::pack {

namespace {

// A carriage return, then the standard terminal sequence that erases the whole line, so each
// redraw replaces the one before.
constexpr char kClearLine[] = "\r\033[2K";

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string Duration(double seconds) {
  // Rounds up, so 0.2 seconds left shows as 0:01 rather than 0:00.
  const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  }
  return text;
}

}  // namespace

std::string ProgressText(std::uint64_t done, std::uint64_t total, double seconds) {
  // Truncates, and treats an empty total as complete.
  const int percent = total == 0 ? 100 : static_cast<int>(static_cast<double>(done) * 100 / static_cast<double>(total));
  std::string text = "packing " + Megabytes(done) + " of " + Megabytes(total) + " (" + std::to_string(percent) + "%)";
  if (done == 0 || seconds <= 0) {
    return text;
  }
  const double rate = static_cast<double>(done) / seconds;
  char speed[32];
  std::snprintf(speed, sizeof speed, ", %.1f MB/s, ", rate / 1e6);
  // For example, 50 MB of 200 MB done in 10 s gives 5 MB/s with 150 MB left, so the line ends
  // "(25%), 5.0 MB/s, 0:30 left".
  return text + speed + Duration(static_cast<double>(total - done) / rate) + " left";
}

ProgressLine::ProgressLine(std::ostream& out, std::uint64_t total)
    : out_(out), total_(total), start_(std::chrono::steady_clock::now()), drawn_(start_) {}

ProgressLine::~ProgressLine() {
  if (shown_) {
    out_ << kClearLine << std::flush;
  }
}

void ProgressLine::Update(std::uint64_t done) {
  const auto now = std::chrono::steady_clock::now();
  // The final amount is always drawn, even within 200 ms of the last draw.
  if (shown_ && now - drawn_ < std::chrono::milliseconds(200) && done != total_) {
    return;
  }
  drawn_ = now;
  shown_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  out_ << kClearLine << ProgressText(done, total_, seconds) << std::flush;
}

}  // namespace kelvast::pack

// Answers the message boxes that this process shows on the real system, as a
// user would, and keeps what each said: a thread that looks for them while
// the object lives.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace windows_test {

struct AnsweredBox {
  std::string caption;
  std::string text;
};

class BoxAnswerer {
 public:
  BoxAnswerer();
  ~BoxAnswerer();
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  // The boxes answered so far, in order.
  std::vector<AnsweredBox> Boxes();

 private:
  void Watch();

  std::mutex mutex_;
  std::vector<AnsweredBox> boxes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace windows_test

// Queries over the record of events a program leaves (platform/testing.h):
// each event is one line, its fields joined by "|", its service's name first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

inline bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Where the first event starting with `prefix` is; events.size() when none.
inline std::size_t IndexOf(const std::vector<std::string>& events, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::find_if(events.begin(), events.end(), [&](const std::string& e) { return StartsWith(e, prefix); }) -
      events.begin());
}

// The events starting with `prefix`, in their order.
inline std::vector<std::string> EventsStartingWith(const std::vector<std::string>& events, const std::string& prefix) {
  std::vector<std::string> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out),
               [&](const std::string& e) { return StartsWith(e, prefix); });
  return out;
}

// The message boxes shown, as their events.
inline std::vector<std::string> Boxes(const std::vector<std::string>& events) {
  return EventsStartingWith(events, "MessageBoxA|");
}

}  // namespace testsupport

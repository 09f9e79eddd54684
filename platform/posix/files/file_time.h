// File times as the layer computes with them: signed counts of 100-nanosecond
// ticks since 1 January 1601, universal time, and their host counterparts.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/services.h"

namespace plat::detail {

// Seconds from 1 January 1601 to 1 January 1970, and file time ticks a second.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

inline std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

inline FILETIME FromTicks(std::int64_t ticks) {
  const auto bits = static_cast<std::uint64_t>(ticks);
  return FILETIME{static_cast<DWORD>(bits & 0xFFFFFFFFu), static_cast<DWORD>(bits >> 32)};
}

// A file time as seconds since 1970 (rounded down) and the ticks left over.
inline void Split(std::int64_t ticks, std::int64_t& seconds, std::int64_t& rest) {
  seconds = ticks / kTicksPerSecond - kSecondsFrom1601To1970;
  rest = ticks % kTicksPerSecond;
}

inline std::int64_t Join(std::int64_t seconds, std::int64_t rest) {
  return (seconds + kSecondsFrom1601To1970) * kTicksPerSecond + rest;
}

// A host time as a file time; false for one before 1601.
inline bool FromTimespec(const struct timespec& ts, FILETIME* out) {
  const std::int64_t seconds = static_cast<std::int64_t>(ts.tv_sec);
  if (seconds < -kSecondsFrom1601To1970) return false;
  *out = FromTicks(Join(seconds, ts.tv_nsec / 100));
  return true;
}

// A file time must be a non-negative count (the high bit clear).
inline bool ValidFileTime(const FILETIME* time) { return time != nullptr && Ticks(*time) >= 0; }

}  // namespace plat::detail

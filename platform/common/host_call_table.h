// The host calls whose failures the POSIX layer handles but that a healthy
// machine seldom shows: a table of them, as a system has its table of calls,
// each known by its name. host_calls.h makes the calls; the test seam (the
// same for every layer) lets a test fail any of them on chosen calls
// (KELVAST_FAULTS "host.fsync=5": the call returns -1 with errno 5, EIO).
#pragma once

#include <cstddef>

namespace plat::detail {

// The table's order: HostCall's values index kHostCalls.
enum class HostCall : unsigned char { Fchmod, Flock, Fstat, Fstatat, Fsync, Ftruncate, Mkdirat, Openat };
inline constexpr const char* kHostCalls[] = {"fchmod", "flock",     "fstat",   "fstatat",
                                             "fsync",  "ftruncate", "mkdirat", "openat"};
inline constexpr std::size_t kHostCallCount = sizeof kHostCalls / sizeof kHostCalls[0];
// How a fault names a host call in KELVAST_FAULTS: this prefix and its name.
inline constexpr char kHostCallPrefix[] = "host.";

#if defined(KELVAST_TEST_SEAM)
// Counts one call of `call`; the errno to fail it with when a test armed a
// fault for it, else 0.
int HostCallFault(HostCall call);
#else
constexpr int HostCallFault(HostCall) { return 0; }
#endif

}  // namespace plat::detail

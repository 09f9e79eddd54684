// The host calls whose failures a layer handles but that a healthy machine
// seldom shows: a table of them, as a system has its table of calls, each
// known by its name. Each implementation's host_calls.h makes its own; the
// test seam (the same for every layer) lets a test fail any of them on chosen
// calls (KELVAST_FAULTS "host.fsync=5": the call returns -1 with errno 5, EIO;
// "host.CreateFileA=32": the system's call fails with last error 32).
#pragma once

#include <cstddef>

namespace plat::detail {

// The table's order: HostCall's values index kHostCalls. The POSIX layer's
// calls, then the Windows layer's (the opening of a folder).
enum class HostCall : unsigned char { Fchmod, Flock, Fstat, Fstatat, Fsync, Ftruncate, Mkdirat, Openat, CreateFileA };
inline constexpr const char* kHostCalls[] = {"fchmod",    "flock",   "fstat",  "fstatat",    "fsync",
                                             "ftruncate", "mkdirat", "openat", "CreateFileA"};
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

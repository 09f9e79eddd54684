// The process-wide values of the Windows layer.
//
// The rule, as on POSIX (posix/core/state.h): a value the layer keeps for the
// whole process is made on first use, by ProcessWide (common/internal.h), and
// never destroyed, so that whatever runs to the very end of the process may
// still use it, and it is declared here with who uses it and what guards it.
// The system keeps nearly everything itself (the last error, the handles,
// the windows), so that no value of the layer's own is made that way yet.
//
// Kept elsewhere, each for a reason:
// - whether the program holds requests to end it and the first request the
//   console control handler noted (processes/process.cpp): the system calls
//   the handler on a thread of its own, at any time, so both are atomics of
//   static storage, there from the start, used by that file alone; a value
//   made on first use would also bring the runtime's guarded initialisation
//   into the stub;
// - the invalid handle's object (common/handles.cpp): a constant, of which only
//   the address is used;
// - the test seam's state (common/seam.cpp, test builds only): common to both
//   implementations, and under the rule above.
#pragma once

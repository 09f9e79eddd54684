// The test seam back to its state at start: no faults armed and the call
// counts at zero, no events, no record file, the real program's name, and
// the layer's own foreground model, sleeping and search windows. For fixtures of tests that
// link the platform layer's test build.
#pragma once

#include "platform/testing.h"

namespace testsupport {

inline void ResetSeam() {
  plat::testing::ClearFaults();
  plat::testing::ClearEvents();
  plat::testing::SetRecordFile("");
  plat::testing::SetModuleFileName("");
  plat::testing::SetForegroundHooks(nullptr, nullptr);
  plat::testing::SetSleepHook(nullptr);
  plat::testing::SetSearchWindow(0);
}

}  // namespace testsupport

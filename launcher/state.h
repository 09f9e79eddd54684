// Process-wide values shared by the launcher's parts. Not for tests: they use
// the accessors of launcher.h.
#pragma once

#include "launcher.h"

namespace kelvast::launcher::state {

extern char command[kCommandSize];     // the template, then the expanded command
extern char workFolder[kPathSize];     // never ends in a separator; empty until formed
extern bool ownsWorkFolder;            // removal touches only a folder this run owns
extern plat::HWND progressWindow;      // null while no progress window is open
extern char messageText[kMessageSize]; // shared by every CError

void ResetPayloadReader();

}  // namespace kelvast::launcher::state

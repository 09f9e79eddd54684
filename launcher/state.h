// Process-wide values shared by the launcher's parts. Not for tests: they use
// the accessors of launcher.h.
#pragma once

#include "launcher.h"

namespace kelvast::launcher::state {

extern char command[kCommandSize];  // the template, then the expanded command
extern char workFolder[kPathSize];  // never ends in a separator; empty until formed
// The folder this run created or locked, and the base folder that holds it
// under workFolderName; null while there is none. Extraction and removal go
// through these handles only, and the lock lives until the removal is done.
extern plat::HANDLE workFolderHandle;
extern plat::HANDLE baseFolderHandle;
extern char workFolderName[kPathSize];
extern plat::HWND progressWindow;       // null while no progress window is open
extern char messageText[kMessageSize];  // shared by every CError

void ResetPayloadReader();
// Closes both folder handles, which releases the work folder's lock.
void ReleaseWorkFolder();

}  // namespace kelvast::launcher::state

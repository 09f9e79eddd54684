// Process-wide values shared by the launcher's parts. Not for tests: they use
// the accessors of launcher.h.
#pragma once

#include "launcher.h"

namespace kelvast::launcher::state {

extern char command[kCommandSize];  // the template, then the expanded command
extern char workFolder[kPathSize];  // never ends in a separator; empty until formed
// When the command's program is a file of the work folder ("%s\name" at the
// template's start, quoted or not): the template; else empty. While that
// program is started: the name tried, and how many characters of the
// expanded command name the program.
extern char commandTemplate[kCommandSize];
extern char programName[kCommandSize];
extern std::size_t programLength;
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

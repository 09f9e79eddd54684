// The installer bootstrap `install`: its texts from the message file, the start
// banner, the refresh of the installer engine copy in the Windows folder, and
// the entry point that starts the engine and waits for it.
//
// All of the logic lives in the library kelvast_bootstrap_core, so that tests
// can drive it in-process; the program itself is only main.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/services.h"

class DataEngine;

namespace kelvast::bootstrap {

// ---------------------------------------------------------------- process-wide state
// The drive and folder of install's own executable, ending with its separator.
// Filled once by GetOwnFolder; empty when install's path cannot be trusted.
extern char OwnFolder[plat::MAX_PATH];
// The temporary folder, ending with "\"; filled once by GetTempFolder.
extern char TempFolder[plat::MAX_PATH];
// The instance handle given to the entry point.
extern plat::HINSTANCE OwnInstance;

// ---------------------------------------------------------------- message file
constexpr std::uint16_t kMessageTextSize = 128;  // error texts, NUL included
constexpr std::uint16_t kCaptionSize = 40;       // box caption, NUL included
constexpr std::size_t kBoxTextSize = 388;        // composed box text, NUL included
constexpr std::uint16_t kPrologSize = 80;        // banner text, NUL included

// Looks `key` up in section "Install" of OwnFolder\INSTALL.MSG; the default
// stands in when the file, the section or the key is missing, and when there
// is no own folder (no file is read then). Returns the
// number of characters placed in `buffer` (always NUL-terminated).
plat::DWORD ReadMessage(const char* key, const char* defaultText, char* buffer, std::uint16_t size);

// Shows the error box for `key`. `argument` (or null) is put in place of the
// first "%s" of the text; without an argument the text is shown as it stands.
// When the message file yields no text, a fixed text naming the key is shown
// under "Install error" instead. Returns the box's result.
int ShowInstallError(const char* key, const char* argument);

// Puts `argument` in place of the first "%s" of `text`; "%%" becomes "%";
// everything else is copied as it stands. The result is cut to `size` - 1
// characters and NUL-terminated. Returns its length.
std::size_t ComposeMessage(const char* text, const char* argument, char* out, std::size_t size);

// ---------------------------------------------------------------- banner
// Paints the "Prolog" text in yellow on a dark blue, black-framed box in the
// middle of the screen.
void DrawStartBanner();

// ---------------------------------------------------------------- engine refresh
// Makes sure the engine copy Quorvant.exe in the Windows folder exists and is
// at least as new as OwnFolder\INSTALL.EX2. When it is not, the compressed
// engine is expanded into a new temporary file beside the copy, stamped and
// flushed to the disk, and then put in the copy's place in one rename; an
// older copy stays untouched until then. False after a failure, whose box has
// already been shown; the boxes name the copy, never the temporary file, which
// stays until DeleteEngineCopy. Temporary files that refreshes killed in
// their middle left beside the copy are removed once they are stale. The
// expansion's failures: "ReadErr" (the compressed file), "WriteErr" (the file
// written), "MemErr" (no memory for the engine or for zlib), and "BadData"
// for damaged data and any other failure of the engine library.
bool RefreshEngine();

// The ordering key of a DOS stamp (date word high, time word low).
std::uint32_t DosStampKey(std::uint32_t stamp);

// The engine copy's full path: the Windows folder and Quorvant.exe.
// `path` holds MAX_PATH bytes.
void EngineCopyPath(char* path);

// The engine copy's path for a given Windows folder: the folder, "\" unless it
// already ends in one, then "Quorvant.exe". `path` holds MAX_PATH bytes.
void FormEngineCopyPath(const char* windowsFolder, char* path);

// ---------------------------------------------------------------- main flow
// Holds requests to end install (SIGINT, SIGTERM, SIGHUP) for the whole run:
// one that comes during the refresh starts no engine; one that comes while
// the engine runs is passed on to it (SIGTERM, SIGHUP), and install waits for
// the engine's end. install then ends by the request, after its clean-up.
// Returns install's exit code: 1 when install fails itself (its box has been
// shown), otherwise the engine's exit code.
int WinMain(plat::HINSTANCE instance, plat::HINSTANCE previous, plat::LPSTR commandLine, int showCommand);
// Fills OwnFolder. False, with OwnFolder empty, when install's own path
// cannot be trusted: it did not fit the path buffer (and came back cut), its
// folder part is longer than 255 characters, or it has none.
bool GetOwnFolder();
void GetTempFolder();
// Removes the temporary file of this run's refresh when it has not replaced
// the engine copy; anything else stays. Never shows anything.
void DeleteEngineCopy();

// ---------------------------------------------------------------- for tests
namespace test_hooks {
// Clears OwnFolder, TempFolder, the instance, the record of an unfinished
// engine copy, and restores the engine maker and the stale time.
void ResetState();
// Replaces the creation of the expansion engine (null: the real one), so that
// a test can make it fail, e.g. with std::bad_alloc.
using EngineMaker = DataEngine* (*)();
void SetEngineMaker(EngineMaker maker);
// The temporary file that this run's refresh made and that has not replaced
// the engine copy; empty when there is none.
const char* PendingEngineCopy();
// How long (in 100-nanosecond steps) a temporary file of a refresh that
// never ended must have stood unchanged before a refresh removes it;
// ResetStaleAfter restores the program's own time (ResetState does too).
void SetStaleAfter(std::uint64_t ticks);
void ResetStaleAfter();
}  // namespace test_hooks

}  // namespace kelvast::bootstrap

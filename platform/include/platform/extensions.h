// The layer's own additions to the Windows services: what the programs need
// that the platform's services do not give, or give only in a form this
// machine cannot keep. None of it is a platform service; each is declared here
// with its contract, and both implementations of the layer provide it.
// Included by platform/services.h, whose types it uses: include that.
#pragma once

#include <cstddef>

#include "platform/services.h"

namespace plat {

// ---------------------------------------------------------------- paths
// "\" and "/" both separate the parts of a path. An extension of this layer,
// not a platform service: the one test of a separator for the layer and the
// programs alike.
constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
// The same two, as the set that a search for any of them takes.
inline constexpr char kPathSeparators[] = "\\/";

// ---------------------------------------------------------------- private folders
// An extension of this layer, not a platform service: TRUE when the path is a
// real folder (not a symbolic link) owned by the current user that no one else
// may write to; otherwise FALSE with the last error 5 (2 or 3 when missing).
BOOL IsPrivateFolder(LPCSTR path);

// ---------------------------------------------------------------- folder handles
// An extension of this layer, not a platform service: a folder opened as a
// handle, and the entries inside it reached through that handle, so that a
// rename or a link put in place of a path between two steps cannot redirect
// what a program writes or removes. A folder handle is a HANDLE; CloseHandle
// releases it and the lock it holds. Every service below returns its failure
// result with the last error set, counts as a fault point under its own name,
// and records the folder changes it makes under the names of the path
// services ("CreateDirectoryA|<path>", "DeleteFileA|<path>",
// "RemoveDirectoryA|<path>", a failure adding "|failed|<code>"); <path> is the
// handle's path joined with the entry's name by one "\" (none after a path
// that ends in a separator).
//
// A name inside a folder is one plain entry name: no separator, not "." or
// "..", matched exactly (letter case included); anything else gives 123.

constexpr DWORD FOLDER_CREATE = 0x1;  // create the folder first, private (0700)
constexpr DWORD FOLDER_LOCK = 0x2;    // hold it exclusively while the handle lives

// Opens the folder at `path`; links on the way are followed (the user chose
// the path). 3 (or 2) when it is missing, 267 when it is no folder.
HANDLE OpenFolderHandle(LPCSTR path);
// Opens the folder `name` of `parent`. A link at the name is never followed
// (1921), anything but a folder gives 267, a missing one 2. FOLDER_CREATE
// creates it first and fails with 183 when the name is taken. FOLDER_LOCK
// then takes an exclusive lock without waiting (32 when another handle holds
// it) and, once it has the lock, requires that `name` still leads to this very
// folder (same device and file number, the name not followed); when it does
// not (removed or replaced meanwhile), the handle is dropped and the result
// is 2, so that the caller may try again; a check that cannot be made gives
// its own failure. A folder that FOLDER_CREATE made is removed again when
// the open or the lock after it fails, unless another handle has taken its
// lock meanwhile (32: the folder is that one's).
HANDLE OpenFolderInFolder(HANDLE parent, LPCSTR name, DWORD flags);
// Creates a new private folder (0700) in `parent` named `prefix` followed by
// six letters and digits chosen at random, trying further names while the
// one chosen is taken, and opens and locks it as FOLDER_CREATE | FOLDER_LOCK
// does; one that another handle locks or removes before this call has it
// locked counts as taken, and one it made and could not open or lock for any
// other reason is removed again. The name used goes to `name` (`size` bytes;
// 122 when it does not fit).
HANDLE CreateUniqueFolderInFolder(HANDLE parent, LPCSTR prefix, LPSTR name, DWORD size);
constexpr DWORD kUniqueFolderSuffixLength = 6;

// The folder's ownership and who may change its entries, as flags below;
// INVALID_FILE_ATTRIBUTES on failure.
constexpr DWORD FOLDER_OWNED_BY_USER = 0x1;       // the current user owns it
constexpr DWORD FOLDER_WRITABLE_BY_OTHERS = 0x2;  // group or others may add, rename or remove entries
constexpr DWORD FOLDER_STICKY = 0x4;              // only an entry's owner may rename or remove it
DWORD GetFolderHandleAccess(HANDLE folder);
// Whether no one but the user and the superuser can change what leads to the
// folder: it and every folder above it up to the root, as the folder really
// hangs now (its own ".." is followed, not the path it was opened by), belong
// to the user or the superuser, and none lets anyone else add, rename or
// remove entries (write permission for the group or others) unless it is
// sticky. FALSE with the last error 5 when one does not.
BOOL IsFolderPathPrivate(HANDLE folder);

// Lists the entries of `folder` through its handle (".", ".." and dot names
// included, as FindFirstFileA lists them), for emptying a folder: only what
// the folder's own listing holds is given, the name and whether the entry is
// a folder (FILE_ATTRIBUTE_DIRECTORY), a link (FILE_ATTRIBUTE_REPARSE_POINT,
// never followed) or anything else (FILE_ATTRIBUTE_NORMAL). Sizes and times
// are zero and FILE_ATTRIBUTE_READONLY is not told: no entry is looked at. An
// entry removed meanwhile may still be listed. The search continues with
// FindNextFileA and ends with FindClose. A folder that has been removed gives
// 3; one that cannot be looked at gives the failure's own code.
HANDLE FindFirstFileInFolder(HANDLE folder, WIN32_FIND_DATAA* data);
// The attributes of the entry `name` of `folder` itself, as GetFileAttributesA
// gives them, except that a link is never followed: it is
// FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL whatever it leads to.
// INVALID_FILE_ATTRIBUTES on failure (2 when missing).
DWORD GetFileAttributesInFolder(HANDLE folder, LPCSTR name);
// Removes the entry `name` of `folder` that is not a folder: a link is removed
// itself, never followed. A folder gives 5, and so does a read-only file, as
// DeleteFileA does.
BOOL DeleteFileInFolder(HANDLE folder, LPCSTR name);
// Removes the empty folder `name` of `parent` when it is still the folder
// that `folder` holds (same device and file number, the name not followed);
// when the name is missing or leads to anything else, removes nothing and
// fails with 2. A check that cannot be made fails with its own code.
BOOL RemoveFolderInFolder(HANDLE parent, LPCSTR name, HANDLE folder);

// ---------------------------------------------------------------- C runtime on folder handles
namespace crt {
// An extension of this layer, not a platform service: opens the file `name`
// of a folder handle (see "folder handles" below) in mode "wb" (else 87), without ever
// following a link or blocking. Whatever else has that name (a link, a FIFO,
// a device) is removed and a new file is created; an existing regular file
// is truncated and gets the mode of a newly created one. A folder of that
// name, or a read-only file (see "files and folders" in services.h), gives 5. The stream is
// unbuffered: each fwrite goes straight to the file, so write large blocks.
FILE* fopenat(HANDLE folder, const char* name, const char* mode);
}  // namespace crt

// ---------------------------------------------------------------- programs in folders
// An extension of this layer, not a platform service (see "folder
// handles"): starts the program that is the entry `name` of `folder`, as CreateProcessA
// starts one (our environment and current folder), but through the folder's
// handle: no path is looked up, so no file outside the folder can take its
// place and no rename of the folder or of a folder above it between the
// check and the start changes what runs. `name` is matched as the program
// search matches a name: as written, then with ".exe" added when it has no
// extension, then either ignoring letter case; a link there is never followed
// (2 when nothing fits). `commandLine` is the whole command line; its first
// `argumentsAt` characters name the program (argv[0], without quotes), the
// rest give the arguments as CreateProcessA splits them. The folder's handle
// stays open in the program, and with it the lock it holds: the lock lives as
// long as the program and whatever the program starts in turn. A script is
// read through that handle; its interpreter sees it as /dev/fd/N/<name>.
// Counted and recorded as CreateProcessA ("CreateProcessA|<commandLine>").
BOOL CreateProcessInFolder(HANDLE folder, LPCSTR name, LPCSTR commandLine, DWORD argumentsAt,
                           PROCESS_INFORMATION* processInformation);

// ---------------------------------------------------------------- termination requests
// An extension of this layer, not a platform service: from this call on, a
// request to end the program (an interrupt from the terminal, a request to
// terminate, the terminal going away) no longer ends it at once but is held
// until the program asks for it; a request of a kind the program ignored when
// it started stays ignored. While the program waits in WaitForSingleObject for
// a process it started, each request to terminate or to hang up that it holds
// is passed on to that process once, and the wait goes on until the process
// has ended (an interrupt from the terminal reaches that process by itself).
// A message box open when a request comes, or opened later, is answered.
// Only programs that call it are affected; a second call does nothing.
void HoldTerminationRequests();
// An extension of this layer, not a platform service: TRUE once a request to
// end the program is held.
BOOL TerminationRequested();
// An extension of this layer, not a platform service: when a request is held,
// ends the program as the first one held would have ended it, so that its
// parent sees it ended by that request; returns at once when none is held.
// Called after the program has cleaned up.
void EndIfTerminationRequested();

// ---------------------------------------------------------------- resources
// A program's resources, carried in its executable and registered before the
// entry point runs. Types: "AVI", "ICON_GROUP", "DIALOG" (the data of a
// "DIALOG" resource is a DialogTemplate).
struct DialogControl {
  WORD id;
  LPCSTR className;
  LPCSTR text;
  DWORD style;
  short x, y, cx, cy;
};
struct DialogTemplate {
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  LPCSTR title;
  WORD pointSize;
  LPCSTR fontName;
  const DialogControl* controls;
  WORD controlCount;
};
struct Resource {
  LPCSTR type;
  WORD id;      // 0 when the resource is named
  LPCSTR name;  // null when it has an id
  const void* data;
  std::size_t size;
};
void RegisterResources(const Resource* table, std::size_t count);
const Resource* FindResourceEntry(LPCSTR type, LPCSTR name);  // name as MAKEINTRESOURCEA or text

// ---------------------------------------------------------------- memory for C libraries
// Fixed blocks from the process heap (LocalAlloc) for a C library that takes
// an allocator of this shape (zlib's zalloc and zfree, `opaque` unused):
// `items` blocks of `size` bytes, or null when they cannot be had, an
// overflowing count included. Nothing leaves them by an exception, which a C
// library could not pass on: an allocation that raises is one that failed.
void* LocalAllocForC(void* opaque, unsigned items, unsigned size) noexcept;
void LocalFreeForC(void* opaque, void* block) noexcept;

// ---------------------------------------------------------------- the entry point
using WinMainProc = int (*)(HINSTANCE, HINSTANCE, LPSTR, int);
// Runs a program's entry point: sets the layer up for this process (module,
// command line, test seam from the environment) and returns the exit code.
int RunWinMain(int argc, char** argv, WinMainProc entry);
// The largest exit code that reaches a program's caller whole: 255 where an
// exit status carries one byte (POSIX), 0xFFFFFFFF where it carries a DWORD
// (Windows). A program that passes a code on turns a larger one into 1.
DWORD LargestExitCode();

// ---------------------------------------------------------------- the presentation
// Where message boxes, dialogs and drawing are shown is chosen once, when the
// layer first shows something: KELVAST_PRESENTATION "x11" (an X server's
// screen, the terminal's when none answers), "terminal", or "none" (nothing
// is shown; a message box is answered at once with OK); unset, the X server
// that DISPLAY names when it answers, else the terminal (standard error). The
// test builds show on the terminal unless a test chooses.

}  // namespace plat

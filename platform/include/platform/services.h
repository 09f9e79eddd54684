// The Windows services that the launcher, the bootstrap and the data engine
// library call, declared by the names and argument orders those programs use.
// Everything lives in namespace plat; the system's code says
// `using namespace plat;` in its own .cpp files so that calls read as usual.
// The layer's own additions, which are no Windows services, are declared in
// platform/extensions.h, which this header includes.
// The implementation (platform/posix) runs on POSIX; only it includes POSIX
// headers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace plat {

// ---------------------------------------------------------------- types
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using HFILE = std::int32_t;  // handle of the _l file services; never 0 when valid
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using COLORREF = DWORD;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Opaque handle kinds. Each is a pointer to an object of the layer.
struct KernelObject;  // files opened with CreateFileA, processes, threads
struct ModuleObject;  // the running program
struct WindowObject;  // dialogs and their controls
struct CursorObject;
struct GdiObject;  // base of brushes and pens
struct BrushObject;
struct PenObject;
struct DcObject;
struct RegionObject;

using HANDLE = KernelObject*;
using HINSTANCE = ModuleObject*;
using HMODULE = ModuleObject*;
using HWND = WindowObject*;
using HCURSOR = CursorObject*;
using HGDIOBJ = GdiObject*;
using HBRUSH = BrushObject*;
using HPEN = PenObject*;
using HDC = DcObject*;
using HRGN = RegionObject*;

HANDLE InvalidHandle();  // the value that CreateFileA returns on failure
#define INVALID_HANDLE_VALUE (::plat::InvalidHandle())

// Integer resource identifiers travel in string arguments, as on the platform.
inline LPCSTR MAKEINTRESOURCEA(WORD id) { return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id)); }
inline bool IS_INTRESOURCE(LPCSTR p) { return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0; }

// ---------------------------------------------------------------- error codes
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;
constexpr DWORD ERROR_FILE_CORRUPT = 1392;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

DWORD GetLastError();
void SetLastError(DWORD code);

constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MAKELANGID(WORD primary, WORD sub) { return (static_cast<DWORD>(sub) << 10) | primary; }

// Writes our own text for a system error code, ending in CR LF, and returns
// its length; writes nothing and returns 0 (last error 317) for a code it does
// not know, or when the text does not fit (last error 122).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     std::va_list* arguments);

// ---------------------------------------------------------------- _l file services
constexpr int OF_READ = 0;
constexpr int OF_WRITE = 1;
constexpr int OF_READWRITE = 2;
constexpr int FILE_BEGIN = 0;
constexpr int FILE_CURRENT = 1;
constexpr int FILE_END = 2;
constexpr HFILE HFILE_ERROR = -1;

HFILE _lopen(LPCSTR path, int mode);
HFILE _lcreat(LPCSTR path, int attribute);
UINT _lread(HFILE file, LPVOID buffer, UINT count);   // (UINT)-1 on failure
UINT _lwrite(HFILE file, LPCSTR buffer, UINT count);  // (UINT)-1 on failure
LONG _llseek(HFILE file, LONG offset, int origin);    // -1 on failure
HFILE _lclose(HFILE file);                            // HFILE_ERROR on failure

// ---------------------------------------------------------------- C runtime
// Buffered binary streams and the environment, with Windows paths translated.
namespace crt {
struct FILE;
FILE* fopen(const char* path, const char* mode);
std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* stream);
std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, FILE* stream);
int fseek(FILE* stream, long offset, int origin);  // origin: SEEK_SET, SEEK_CUR, SEEK_END
long ftell(FILE* stream);
int fclose(FILE* stream);
char* getenv(const char* name);
// Nonzero when the descriptor (2: standard error) is a terminal; 0 otherwise,
// with the last error 6 for a descriptor that is not open.
int _isatty(int descriptor);
}  // namespace crt

// ---------------------------------------------------------------- files and folders
// Read-only: a regular file with no write permission bit at all (owner, group
// and others) is read-only for every service of the layer and every user, the
// superuser included; one write bit anywhere makes it writable. Writing,
// truncating, deleting or replacing a read-only file fails with 5.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;  // here: neither a file nor a folder (a pipe, a socket, a device)
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;  // here: a symbolic link
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD MAX_PATH = 260;
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};

// Patterns: the last path component may hold "*" and "?"; "*.*" matches every
// name; matching ignores letter case. "." and ".." are listed for a folder.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data);  // 0, error 18, at the end
BOOL FindClose(HANDLE search);
BOOL CreateDirectoryA(LPCSTR path, LPVOID securityAttributes);
BOOL DeleteFileA(LPCSTR path);
BOOL RemoveDirectoryA(LPCSTR path);
DWORD GetFileAttributesA(LPCSTR path);
// "C:\WINDOWS". Drive C:'s folder on this machine is made on first need
// (KELVAST_ROOT, else ".kelvast/c" in the home folder): by this service or a
// path on drive C:, and nothing else.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
// The temporary folder, ending in a separator ("\" added unless it ends in
// one): the first of the environment's TMP, TEMP and TMPDIR that names a
// folder, else "/tmp". Unlike the platform's service, which takes TMP or TEMP
// unchecked and then the user's profile, it passes over values that name no
// folder, as the host's programs do; nothing is created. Returns the length
// without the NUL; when `size` bytes do not hold it and its NUL, the size
// needed, and `buffer` is untouched. A value longer than MAX_PATH - 2 counts
// as none.
DWORD GetTempPathA(DWORD size, LPSTR buffer);
// A temporary file's name in `folder`: the folder, "\" unless it ends in one,
// the first three characters of `prefix`, the number as four upper-case
// hexadecimal digits, ".TMP"; written to `tempFileName` (MAX_PATH bytes).
// With `unique` 0 an unused number is chosen and the empty file is created
// exclusively (an existing name, a link included, is never reused); the
// number is returned. Otherwise only the name is formed and `unique`
// returned. 0 on failure: 3 for a missing folder, 206 for a name longer than
// 259 characters, 80 when every number is taken.
UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR tempFileName);
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
// Gives a file or folder a new name in one step. An entry at `newName` fails
// the move with 183, unless MOVEFILE_REPLACE_EXISTING is given: then a file
// there is replaced atomically (a link there is replaced itself, never written
// through), while a folder or a read-only file there fails with 5. Another
// file system gives 17 (no copying). With MOVEFILE_WRITE_THROUGH the call
// returns once the new name is on the disk.
BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags);
// The program's full path and its length. A path that does not fit is cut to
// size - 1 characters and a NUL; the result is then `size` itself, with the
// last error 122.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// ---------------------------------------------------------------- file handles
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPVOID securityAttributes, DWORD creationDisposition,
                   DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE object);
constexpr DWORD HANDLE_FLAG_INHERIT = 0x1;
// With HANDLE_FLAG_INHERIT in `mask`, makes the handle inheritable (`flags`
// holding it) or not: a program started with inheritHandles TRUE gets every
// inheritable handle, and with a folder handle the lock it holds.
BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags);
// Writes what the host holds of the file to the disk; 5 for a handle opened
// without GENERIC_WRITE.
BOOL FlushFileBuffers(HANDLE file);

// File times: 100-nanosecond intervals since 1 January 1601, universal time.
// SetFileTime changes only the times given as non-null (here: last write).
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
BOOL FileTimeToLocalFileTime(const FILETIME* universal, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* universal);
BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* dosDate, WORD* dosTime);
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME* time);

// Initialisation files: section and key match without regard to case; blanks
// around keys and values are ignored; one pair of quotes around a value is
// removed; lines beginning with ";" are comments.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName);

// ---------------------------------------------------------------- processes
struct STARTUPINFOA {  // 68 bytes, as the 32-bit record; only cb is read
  DWORD cb;
  DWORD reserved[16];
};
static_assert(sizeof(STARTUPINFOA) == 68);

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Without an application name the program is the first word of the command
// line: a quoted word as it stands; an unquoted one, when no such program
// exists, extended by the next blank-separated words in turn. A name without
// a folder is looked for in the running program's folder, the current
// folder, C:\WINDOWS\System32, C:\WINDOWS\System, C:\WINDOWS and then the
// PATH, each also with ".exe" when it has no extension. The rest of the line
// gives the arguments, split by the usual Windows command-line rules. With an
// application name, that file is the program, not searched for, and the
// command line gives all of its arguments, argv[0] included. A file that is
// no program fails with 193, a missing one with 2.
// On POSIX: the search takes the name as written in every folder first, and
// only when none has it ignores letter case, in the same order; drive C:'s
// folders are searched only once the drive is made (the search never makes it). Programs
// start without a shell. An argument after the program's name that is a
// Windows path (a drive letter, or a backslash anywhere) naming an existing
// file or folder arrives as its host path, a relative one taken from the
// folder the program starts in; every other argument arrives as written.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPVOID processAttributes, LPVOID threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    STARTUPINFOA* startupInfo, PROCESS_INFORMATION* processInformation);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
constexpr DWORD STILL_ACTIVE = 259;
// The exit code of a process started by CreateProcessA: STILL_ACTIVE while it
// runs. A process ended by a signal gives 128 and the signal's number, as a
// shell reports it.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
void Sleep(DWORD milliseconds);

constexpr DWORD SEE_MASK_NOCLOSEPROCESS = 0x40;
constexpr DWORD SEE_MASK_FLAG_DDEWAIT = 0x100;
constexpr DWORD SEE_MASK_FLAG_NO_UI = 0x400;

struct SHELLEXECUTEINFOA {  // cbSize is 60, the 32-bit record's size
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  HANDLE hProcess;
};
// A failure is shown in one box of the shell's own, captioned with the file's
// name and holding the system's text for the failure, unless fMask has
// SEE_MASK_FLAG_NO_UI; the failure's code stays the last error.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info);

// ---------------------------------------------------------------- strings
// Our own formatter (format.cpp): %s %c %d %i %u %x %X, with the size
// prefixes "l" and "h" (32 bits wide either way, as on the platform), the
// flags "-", "0" and "#", a width and a precision; "%%" is one "%". Any other
// conversion is copied as it stands and takes no argument. The result is cut
// at 1024 bytes (NUL included), as on the platform. The format never reaches
// a C printf.
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
int wvsprintfA(LPSTR buffer, LPCSTR format, std::va_list arguments);
// The same, bounded by `size` bytes (NUL included). Returns the characters
// written, or -1 when the result was cut to fit.
int wnsprintfA(LPSTR buffer, int size, LPCSTR format, ...);

// ---------------------------------------------------------------- user interface
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONERROR = 0x10;
constexpr int IDOK = 1;
// Shows the box and returns IDOK once it is answered; in a program that
// holds termination requests, a request answers it too. On POSIX the box is
// shown where the presentation is (extensions.h): a window on the X server's
// screen, or one line "caption: text" on standard error.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

constexpr WORD IDC_ARROW_ID = 32512;
constexpr WORD IDC_WAIT_ID = 32514;
#define IDC_ARROW (::plat::MAKEINTRESOURCEA(::plat::IDC_ARROW_ID))
#define IDC_WAIT (::plat::MAKEINTRESOURCEA(::plat::IDC_WAIT_ID))
HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);

void InitCommonControls();

constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT PBM_SETPOS = 0x0402;
constexpr UINT ACM_OPENA = 0x0464;
constexpr UINT ACM_PLAY = 0x0465;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
HWND CreateDialogParamA(HINSTANCE module, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam);
BOOL ShowWindow(HWND window, int showCommand);
HWND GetDlgItem(HWND dialog, int id);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL UpdateWindow(HWND window);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
HWND GetForegroundWindow();

struct RECT {
  LONG left, top, right, bottom;
};
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
BOOL RedrawWindow(HWND window, const RECT* update, HRGN region, UINT flags);

// ---------------------------------------------------------------- screen drawing
struct SIZE {
  LONG cx, cy;
};
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int PS_SOLID = 0;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void* initData);
BOOL DeleteDC(HDC dc);
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size);
int GetSystemMetrics(int index);
HBRUSH CreateSolidBrush(COLORREF colour);
HPEN CreatePen(int style, int width, COLORREF colour);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
int SetBkMode(HDC dc, int mode);
COLORREF SetTextColor(HDC dc, COLORREF colour);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);

// ---------------------------------------------------------------- memory
// Fixed blocks from the process heap. LocalAlloc returns the block's address
// (zero-filled with LMEM_ZEROINIT), or null with the last error 8 when there is
// no memory for it; LocalFree returns null on success (a null block is left
// alone) and the block itself on failure.
using HLOCAL = void*;
using SIZE_T = std::size_t;
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL block);

}  // namespace plat

// The layer's own additions, which every program of the system may use too.
#include "platform/extensions.h"  // IWYU pragma: export

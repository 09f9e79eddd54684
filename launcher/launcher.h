// KelvastStub: the self-extracting launcher. Everything the program does lives
// in the library kelvast_launcher_core; main.cpp only registers the resources
// and hands over to WinMain. Tests drive the same functions in-process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/rules.h"
#include "platform/services.h"

namespace kelvast::launcher {

// ---------------------------------------------------------------- constants
constexpr plat::WORD kDialogId = 102;                              // progress window template
constexpr int kAnimateId = 1001;                                   // animation control of the window
constexpr int kProgressId = 1002;                                  // progress bar of the window
constexpr plat::WORD kClipId = 104;                                // animation clip resource
constexpr plat::DWORD kChunkSize = 128000;                         // compressed bytes read per refill
constexpr plat::DWORD kCopyBufferSize = 256000;                    // file data moved per write
constexpr std::size_t kCommandSize = payload::kCommandBufferSize;  // command buffer, NUL included
constexpr std::size_t kPathSize = payload::kPathBufferSize;        // paths and names, NUL included
constexpr std::size_t kMessageSize = 256;                          // error text buffer

// ---------------------------------------------------------------- errors
// The launcher's one error type. Thrown by value right after a failing call
// (code 0: the thread's last error code, read at construction) or with 1392
// for a damaged payload; only RunLauncher catches it.
class CError {
 public:
  explicit CError(plat::DWORD code);
  CError(const CError& other) = default;
  CError& operator=(const CError& other) = default;
  virtual ~CError();
  virtual plat::LPCSTR GetCaption();  // "Kelvast"
  virtual plat::LPCSTR GetText();     // system text for the code, in the shared buffer
  virtual void Show();                // one error box: GetCaption and GetText, then MessageBoxA

  plat::DWORD Code() const { return m_code; }

 protected:
  plat::DWORD m_code;
};

// A request to end the program came during the run (an interrupt, a request
// to terminate, a hang-up). Not a failure, so not a CError: no box. Thrown
// where the launcher looks for such a request; RunLauncher removes the work
// folder and the program then ends by that request.
class CTerminationRequest {};
// Throws CTerminationRequest when a request to end the program is held.
void CheckTerminationRequest();

// ---------------------------------------------------------------- payload reader
// One process-wide reader of the zlib stream appended to the launcher's own
// executable (stub, stream, 4-byte trailer holding the stub's length).
void OpenPayload(plat::HINSTANCE instance);
// Fills `destination` with exactly the next `count` inflated bytes.
void ReadPayload(void* destination, plat::DWORD count);
// Copies the next bytes up to and including the first NUL; a string that does
// not end within `size` bytes is a damaged payload (1392).
void ReadPayloadString(char* destination, std::size_t size);
// Reads 4 bytes and requires the record magic (else 1392).
void ReadRecordMagic();
// Reads the header record into the command buffer and checks the template.
void ReadPayloadHeader();
// After the end record: inflates to the end of the stream, which checks its
// Adler-32; any further inflated byte, a stream that does not end or compressed
// bytes behind its end are a damaged payload (1392).
void FinishPayload();
// Ends inflating and closes the file; raises nothing.
void ClosePayload();

// ---------------------------------------------------------------- work folder
bool IsDirectory(const char* path);
void CreateWorkFolder();
void ExtractFiles();
void RemoveWorkFolder(bool ignoreErrors);

// ---------------------------------------------------------------- command
void ExpandCommand();
// Runs the command and returns once it is over: the program's exit code, or 0
// for a document launch.
plat::DWORD RunCommand();

// ---------------------------------------------------------------- progress window
plat::INT_PTR ProgressDialogProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
void OpenProgressWindow(plat::HINSTANCE instance);
void SetProgress(unsigned percent);  // PBM_SETPOS to the bar; nothing while no window is open
void CloseProgressWindow();          // DestroyWindow once; a second close does nothing

// ---------------------------------------------------------------- main flow
// Returns the launcher's exit code: the command's exit code after a run that
// did not fail, else the failure's system code (1 where that does not fit an
// exit status).
int RunLauncher(plat::HINSTANCE instance);
int WinMain(plat::HINSTANCE instance, plat::HINSTANCE previous, plat::LPSTR commandLine, int showCommand);

// ---------------------------------------------------------------- resources
// Dialog 102, clip 104 and the icon groups "AICON" and "REALICON".
void RegisterLauncherResources();

// ---------------------------------------------------------------- process-wide state
char* CommandBuffer();         // kCommandSize bytes
const char* WorkFolderPath();  // kPathSize bytes; empty until formed
bool OwnsWorkFolder();         // this run holds its work folder (created, or locked for reuse)
plat::HWND ProgressWindow();   // null while no progress window is open
const char* MessageText();     // the shared error text buffer

struct ReaderState {
  bool open;
  std::uint32_t total;
  std::uint32_t remaining;
  std::uint32_t fill;
  std::uint32_t position;
};
ReaderState GetReaderState();

// Back to the state at program start: closes a reader left open by a failure,
// empties the buffers, forgets the window handle. For tests.
void ResetLauncherState();

}  // namespace kelvast::launcher

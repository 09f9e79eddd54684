// The layer's test seam: make any service fail on purpose, and read back what
// the programs showed to the user.
//
// The seam exists only in test builds: in the layer built as
// kelvast_platform_seam, which a program gets by setting the target property
// KELVAST_TEST_SEAM (the tests and the programs' test builds KelvastStub-seam
// and install-seam do). The shipped programs link a layer without it: they
// read none of the variables below, and these functions are not defined there.
//
// In-process tests call the functions below. Programs started by a test are
// steered through the environment, which the layer reads in RunWinMain (and
// on first use in any process):
//
//   KELVAST_FAULTS       faults, separated by ";". Each is
//                          Service[@N][+]=Code      fail with Code
//                          Service[@N][+]=short:K   transfer only K bytes
//                          Service[@N][+]=throw     raise std::bad_alloc from
//                                                   the call (nothing done)
//                          host.Call[@N][+]=Errno   the layer's host call
//                                                   (fsync, ftruncate, ...)
//                                                   returns -1 with that errno
//                        @N: the N-th call of the service (1-based; default 1);
//                        "+": that call and every later one.
//                        Example: "_lwrite@2=112;CreateDirectoryA=5;host.fsync=5"
//   KELVAST_FAULTS_FOR   the base name of the program file (e.g. "setup.exe",
//                        "install.exe") that KELVAST_FAULTS and KELVAST_CALLS
//                        are for; any other program, such as one the program
//                        under test starts, ignores both. Unset: every program.
//   KELVAST_CALLS        a file that gets, when the program exits normally,
//                        one line "Service Count" per fault point it called,
//                        by name: which calls a fault sweep can fail
//   KELVAST_RECORD       a file to which every recorded event is appended as
//                        one line (O_APPEND, so a program and the programs it
//                        starts share one ordered record). CR and LF inside a
//                        field are written as \r and \n, a backslash as \\.
//   KELVAST_PAUSE        Service@N:FILE  at the N-th call of Service, before
//                        it does anything, create FILE and wait until it is
//                        gone (at most a minute): the program stands still at
//                        a known point while a test acts on it
//   KELVAST_SCREEN       screen size, "640x480" (default: the presentation's
//                        screen; 1024x768 where it has none, as on the terminal)
//   KELVAST_TEXT_EXTENT  the size that GetTextExtentPoint32A reports, "200x16"
//                        (default: measured with the presentation's font; 8
//                        pixels a character, 16 high where it has none)
//   KELVAST_X11_LIBRARY  the X library that the X presentation loads in place
//                        of libX11.so.6 (a missing one: no X presentation)
//
// Service names are the declared names: "_lopen", "_lread", "CreateFileA",
// "fopen", "fread", "fwrite", "CreateProcessA", "CreateDialogParamA", ...,
// one of the layer's fault points (kFaultPoints in platform/common/internal.h).
// Host calls are those of the layer's table (kHostCalls in
// platform/common/host_call_table.h), failed where the layer calls them, so that the
// service's own handling of the host's failure runs; they are not counted in
// KELVAST_CALLS. Any other name is refused: InjectFaults returns false, InjectFault stops
// the test program, and a program started with such a KELVAST_FAULTS or
// KELVAST_PAUSE stops at once (SIGABRT) with a message on standard error.
// A failing service returns its failure result and sets the last error to
// Code; a short transfer returns what the real call returned for K bytes.
//
// Events, one per call that the user could see or that the order of a run
// depends on. Fields are separated by "|":
//   MessageBoxA|<caption>|<text>|<type in decimal>
//   SetCursor|IDC_WAIT   SetCursor|IDC_ARROW   (other cursors by number)
//   InitCommonControls
//   CreateDialogParamA|<template id>          (or ...|failed)
//   ShowWindow|<template id>|<command>
//   UpdateWindow|<template id>
//   DestroyWindow|<template id>
//   SendMessageA|<control id>|<message>|<wParam>|<lParam>
//       message as ACM_OPENA, ACM_PLAY, PBM_SETPOS (else hex); wParam and
//       lParam as signed decimal, except ACM_PLAY's lParam in hex (0xFFFF0000)
//   CreateDirectoryA|<path>   DeleteFileA|<path>   RemoveDirectoryA|<path>
//   MoveFileExA|<existing path>|<new path>
//       (the paths as given; a failure adds "|failed|<code>")
//   CreateProcessA|<command line>
//   WaitForSingleObject
//   ShellExecuteExA|<file>
//   RedrawWindow|<flags in hex>
//   CreateDCA|<driver>   DeleteDC
//   GetTextExtentPoint32A|<text>|<cx>|<cy>
//   CreateSolidBrush|<colour hex>   CreatePen|<style>|<width>|<colour hex>
//   SelectObject|brush|pen   DeleteObject|brush|pen
//   Rectangle|<left>|<top>|<right>|<bottom>
//   SetBkMode|<mode>   SetTextColor|<colour hex>   TextOutA|<x>|<y>|<text>
// Colours in hex are written as 0x followed by upper-case digits, no padding
// ("0x800000", "0xFFFF", "0x0").
#pragma once

#if !defined(KELVAST_TEST_SEAM)
#error "platform/testing.h is for test builds: set the KELVAST_TEST_SEAM property on this program's target"
#endif

#include <functional>
#include <string>
#include <vector>

#include "platform/services.h"

namespace plat::testing {

struct Fault {
  std::string service;
  unsigned nth = 1;      // the call that fails, counted from 1
  bool sticky = false;   // and every call after it
  DWORD code = 0;        // last error to set
  long shortCount = -1;  // >= 0: a short read or write of this many bytes
  bool raise = false;    // the call raises std::bad_alloc instead
};

void InjectFault(const Fault& fault);
// Parses the KELVAST_FAULTS syntax; returns false on a malformed text or an
// unknown service, and arms nothing then.
bool InjectFaults(const std::string& spec);
void ClearFaults();  // also resets the call counters

std::vector<std::string> Events();
void ClearEvents();
// Also appends every event to this file from now on (empty: memory only), as
// KELVAST_RECORD does for a program.
void SetRecordFile(const std::string& path);
// Splits a recorded line (or an event) into its fields.
std::vector<std::string> SplitEvent(const std::string& event);
// Reads a KELVAST_RECORD file back into events.
std::vector<std::string> ReadRecordFile(const std::string& path);

// What GetModuleFileNameA reports for the running program (empty: the real one).
void SetModuleFileName(const std::string& path);
void SetScreen(int width, int height);  // width < 0: the presentation's screen again
void SetTextExtent(int cx, int cy);     // cx < 0: back to the default measure

// The foreground window as the document launch sees it. Null hooks restore the
// layer's own model (the opener's process is the window in front while it runs).
void SetForegroundHooks(std::function<HWND()> foreground, std::function<BOOL(HWND)> isWindow);
// Replaces Sleep, so that waits in tests take no time (null: real sleeping).
void SetSleepHook(std::function<void(DWORD)> sleep);
// The memory a search of a large folder gives one window of entries (0: the
// layer's own), so that tests see many windows with few files.
void SetSearchWindow(std::size_t bytes);

}  // namespace plat::testing

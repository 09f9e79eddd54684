// Dialogs from registered resources, control messages, cursors, message
// boxes, the screen drawing of the banner, and what the terminal shows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run_program.h"
#include "services_fixture.h"

using namespace plat;

namespace platform_test {
namespace {

// The tests reach the two controls by id through GetDlgItem: 1001 is the animation control and
// 1002 the progress bar.
const DialogControl kControls[] = {
    {1001, "SysAnimate32", "Animate1", 0x50010003, 0, 0, 192, 28},
    {1002, "msctls_progress32", "Progress1", 0x50800001, 4, 36, 184, 16},
};
const DialogTemplate kDialog = {0x800008C0, 0, 0, 0, 192, 60, "", 8, "MS Sans Serif", kControls, 2};
// The body registered as AVI resource 104, which ACM_OPENA looks up by id.
const char kClip[] = "RIFF....AVI ";
// Only dialog 102 and clip 104 exist, so the tests use 555 and 999 as ids that are not registered.
const Resource kResources[] = {
    {"DIALOG", 102, nullptr, &kDialog, sizeof kDialog},
    {"AVI", 104, nullptr, kClip, sizeof kClip},
};

// The arguments each WM_INITDIALOG delivered, kept in globals because Procedure is a plain
// function pointer; SetUp empties them before each test.
struct InitCall {
  HWND window;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<InitCall> initCalls;
std::vector<UINT> otherMessages;

// Answers TRUE to WM_INITDIALOG; it records every other message and answers FALSE, and
// SendMessageA hands that FALSE back to the caller.
INT_PTR Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    initCalls.push_back({window, wParam, lParam});
    return TRUE;
  }
  otherMessages.push_back(message);
  return FALSE;
}

class Ui : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    RegisterResources(kResources, 2);
    initCalls.clear();
    otherMessages.clear();
  }
};

TEST_F(Ui, ProgressDialogLifeAndEvents) {
  InitCommonControls();
  HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(102), nullptr, Procedure, 7);
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(initCalls.size(), 1u);
  EXPECT_EQ(initCalls[0].window, dialog);
  EXPECT_EQ(initCalls[0].lParam, 7);
  EXPECT_TRUE(IsWindow(dialog));

  // ShowWindow returns whether the window was visible before, so FALSE shows the dialog started
  // out hidden.
  EXPECT_FALSE(ShowWindow(dialog, SW_SHOWNORMAL));  // was hidden
  HWND clip = GetDlgItem(dialog, 1001);
  ASSERT_NE(clip, nullptr);
  // WM_INITDIALOG's wParam carries the handle of the first control in the template.
  EXPECT_EQ(reinterpret_cast<WPARAM>(clip), initCalls[0].wParam);  // the first control
  EXPECT_EQ(SendMessageA(clip, ACM_OPENA, 0, 104), TRUE);
  EXPECT_EQ(SendMessageA(clip, ACM_PLAY, static_cast<WPARAM>(-1), 0xFFFF0000), TRUE);
  EXPECT_TRUE(UpdateWindow(dialog));
  HWND bar = GetDlgItem(dialog, 1002);
  ASSERT_NE(bar, nullptr);
  // PBM_SETPOS returns the previous position: 0 before any call, then 40.
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 40, 0), 0);
  EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1002), PBM_SETPOS, 100, 0), 40);
  // 0x0111 is not a control message, so it goes to Procedure, which records it and returns FALSE.
  EXPECT_EQ(SendMessageA(dialog, 0x0111, 5, -2), FALSE);  // to the dialog procedure
  EXPECT_EQ(otherMessages, std::vector<UINT>{0x0111});
  EXPECT_EQ(GetDlgItem(dialog, 999), nullptr);
  EXPECT_TRUE(DestroyWindow(dialog));

  // Gone with its controls: later calls do nothing and record nothing.
  EXPECT_FALSE(IsWindow(dialog));
  // The controls die with their dialog; from here on every call fails quietly and adds no event,
  // which is why the expected list ends at the first DestroyWindow.
  EXPECT_FALSE(IsWindow(bar));
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 10, 0), 0);
  EXPECT_EQ(SendMessageA(nullptr, PBM_SETPOS, 10, 0), 0);
  EXPECT_FALSE(DestroyWindow(dialog));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(UpdateWindow(nullptr));
  EXPECT_FALSE(ShowWindow(dialog, SW_HIDE));

  // Each event has the form name|target|arguments: windows appear as their template or control id,
  // known messages by name, and other messages in hex.
  const std::vector<std::string> expected = {
      "InitCommonControls",
      "CreateDialogParamA|102",
      "ShowWindow|102|1",
      "SendMessageA|1001|ACM_OPENA|0|104",
      "SendMessageA|1001|ACM_PLAY|-1|0xFFFF0000",
      "UpdateWindow|102",
      "SendMessageA|1002|PBM_SETPOS|40|0",
      "SendMessageA|1002|PBM_SETPOS|100|0",
      "SendMessageA|102|0x111|5|-2",
      "DestroyWindow|102",
  };
  EXPECT_EQ(plat::testing::Events(), expected);
}

// Each row clears the previous row's faults before injecting its own. Fault 8 comes back as
// ERROR_NOT_ENOUGH_MEMORY, and an unregistered template comes back as 1814; both record a "failed"
// event and never reach Procedure.
TEST_F(Ui, DialogFailuresTable) {
  struct Case {
    const char* faults;
    WORD templateId;
    const char* event;
    DWORD error;
  };
  const Case cases[] = {
      {"CreateDialogParamA=8", 102, "CreateDialogParamA|102|failed", ERROR_NOT_ENOUGH_MEMORY},
      {"", 555, "CreateDialogParamA|555|failed", 1814},
  };
  for (const auto& c : cases) {
    plat::testing::ClearFaults();
    ASSERT_TRUE(plat::testing::InjectFaults(c.faults));
    plat::testing::ClearEvents();
    SetLastError(0);
    EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(c.templateId), nullptr, Procedure, 0), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(plat::testing::Events(), std::vector<std::string>{c.event});
  }
  EXPECT_TRUE(initCalls.empty());
}

// Messages act only on a control of the matching class, and a null procedure is accepted.
// PBM_SETPOS clamps to 0..100: 250 stores 100 and returns the old 0, -5 stores 0 and returns 100,
// and 1 then returns 0.
TEST_F(Ui, ControlMessagesFollowTheirClass) {
  HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(102), nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  HWND clip = GetDlgItem(dialog, 1001);
  HWND bar = GetDlgItem(dialog, 1002);
  EXPECT_EQ(SendMessageA(clip, ACM_PLAY, static_cast<WPARAM>(-1), 0xFFFF0000), FALSE);  // no clip
  EXPECT_EQ(SendMessageA(clip, ACM_OPENA, 0, 999), FALSE);                              // no such clip
  EXPECT_EQ(SendMessageA(clip, ACM_PLAY, static_cast<WPARAM>(-1), 0xFFFF0000), FALSE);
  EXPECT_EQ(SendMessageA(bar, ACM_OPENA, 0, 104), 0);  // not an animation control
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 250, 0), 0);
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(-5), 0), 100);  // kept in 0..100
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 1, 0), 0);
  EXPECT_TRUE(DestroyWindow(dialog));
}

// The same id yields the same cursor handle, and SetCursor returns the previous cursor. Only the
// SetCursor and RedrawWindow calls appear as events, and the flags show as 0x81, which is 0x01 |
// 0x80.
TEST_F(Ui, CursorsAndRepaint) {
  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  HCURSOR beam = LoadCursorA(nullptr, MAKEINTRESOURCEA(32513));
  ASSERT_NE(wait, nullptr);
  ASSERT_NE(arrow, nullptr);
  EXPECT_NE(wait, arrow);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_WAIT), wait);
  SetCursor(arrow);
  EXPECT_EQ(SetCursor(wait), arrow);
  EXPECT_EQ(SetCursor(beam), wait);
  EXPECT_EQ(SetCursor(arrow), beam);
  EXPECT_EQ(LoadCursorA(nullptr, "NAMED"), nullptr);
  EXPECT_TRUE(RedrawWindow(nullptr, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN));
  const std::vector<std::string> expected = {"SetCursor|IDC_ARROW", "SetCursor|IDC_WAIT", "SetCursor|32513",
                                             "SetCursor|IDC_ARROW", "RedrawWindow|0x81"};
  EXPECT_EQ(plat::testing::Events(), expected);
}

// The box is answered with IDOK without waiting, and the event records the style as 16, which is
// MB_OK (0) | MB_ICONERROR (0x10). The injected failure returns 0 and adds no event.
TEST_F(Ui, MessageBoxIsRecordedAndAnsweredWithOk) {
  EXPECT_EQ(MessageBoxA(nullptr, "The system cannot find the file specified.\r\n", "Kelvast", MB_OK | MB_ICONERROR),
            IDOK);
  plat::testing::ClearFaults();  // counts calls afresh
  ASSERT_TRUE(plat::testing::InjectFaults("MessageBoxA=8"));
  EXPECT_EQ(MessageBoxA(nullptr, "never shown", "Kelvast", MB_OK), 0);
  EXPECT_EQ(plat::testing::Events(),
            std::vector<std::string>{"MessageBoxA|Kelvast|The system cannot find the file specified.\r\n|16"});
}

// The drawing calls of the start banner, with their recorded geometry.
std::vector<std::string> DrawBanner(const char* text) {
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  EXPECT_NE(dc, nullptr);
  const int length = static_cast<int>(std::strlen(text));
  SIZE extent{};
  EXPECT_TRUE(GetTextExtentPoint32A(dc, text, length, &extent));
  // The text is centred with a 2-pixel margin: a 200x16 extent on a 640x480 screen gives left
  // (640-204)/2 = 218 and top (480-20)/2 = 230, so the rectangle runs to 428 by 256.
  const int left = (GetSystemMetrics(SM_CXSCREEN) - (extent.cx + 4)) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - (extent.cy + 4)) / 2;
  HBRUSH brush = CreateSolidBrush(0x800000);
  HGDIOBJ oldBrush = SelectObject(dc, reinterpret_cast<HGDIOBJ>(brush));
  HPEN pen = CreatePen(PS_SOLID, 3, 0);
  HGDIOBJ oldPen = SelectObject(dc, reinterpret_cast<HGDIOBJ>(pen));
  EXPECT_NE(oldBrush, nullptr);
  EXPECT_NE(oldPen, nullptr);
  // The objects a new DC starts with are distinct from each other and non-null.
  EXPECT_NE(oldBrush, oldPen);
  EXPECT_TRUE(Rectangle(dc, left, top, left + extent.cx + 10, top + extent.cy + 10));
  // Still selected: cannot go yet.
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(pen)));
  // SelectObject returns the object it replaces, so putting back the originals hands back the pen
  // and then the brush.
  EXPECT_EQ(SelectObject(dc, oldPen), reinterpret_cast<HGDIOBJ>(pen));
  EXPECT_EQ(SelectObject(dc, oldBrush), reinterpret_cast<HGDIOBJ>(brush));
  EXPECT_TRUE(DeleteObject(reinterpret_cast<HGDIOBJ>(pen)));
  EXPECT_TRUE(DeleteObject(reinterpret_cast<HGDIOBJ>(brush)));
  // Both calls return the previous setting: the OPAQUE background mode and text colour 0.
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetTextColor(dc, 0xFFFF), 0u);
  EXPECT_TRUE(TextOutA(dc, left + 5, top + 5, text, length));
  EXPECT_TRUE(DeleteDC(dc));
  // A second DeleteDC on the same handle fails, and the expected list shows no event for it.
  EXPECT_FALSE(DeleteDC(dc));
  return plat::testing::Events();
}

// In the second row, a 701-wide text on a 640-wide screen gives (640-705)/2 = -32, since division
// truncates toward zero. The third row uses the default 200x16 extent: (1024-204)/2 = 410 and
// (768-20)/2 = 374.
TEST_F(Ui, BannerGeometryTable) {
  struct Case {
    int screenX, screenY;
    int extentX, extentY;  // < 0: the default measure
    const char* text;
    const char* extentEvent;
    const char* rectangle;
    const char* textOut;
  };
  const Case cases[] = {
      {640, 480, 200, 16, "Initializing", "GetTextExtentPoint32A|Initializing|200|16", "Rectangle|218|230|428|256",
       "TextOutA|223|235|Initializing"},
      {640, 480, 701, 16, "Wide", "GetTextExtentPoint32A|Wide|701|16", "Rectangle|-32|230|679|256",
       "TextOutA|-27|235|Wide"},
      {1024, 768, -1, -1, "Copying files to harddisk", "GetTextExtentPoint32A|Copying files to harddisk|200|16",
       "Rectangle|410|374|620|400", "TextOutA|415|379|Copying files to harddisk"},
  };
  for (const auto& c : cases) {
    // Screen and extent are set before events are cleared, so that each row's list starts at
    // CreateDCA.
    plat::testing::SetScreen(c.screenX, c.screenY);
    plat::testing::SetTextExtent(c.extentX, c.extentY);
    plat::testing::ClearEvents();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), c.screenX);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), c.screenY);
    const std::vector<std::string> expected = {"CreateDCA|DISPLAY",
                                               c.extentEvent,
                                               "CreateSolidBrush|0x800000",
                                               "SelectObject|brush",
                                               "CreatePen|0|3|0x0",
                                               "SelectObject|pen",
                                               c.rectangle,
                                               "DeleteObject|pen",
                                               "SelectObject|pen",
                                               "SelectObject|brush",
                                               "DeleteObject|pen",
                                               "DeleteObject|brush",
                                               "SetBkMode|1",
                                               "SetTextColor|0xFFFF",
                                               c.textOut,
                                               "DeleteDC"};
    EXPECT_EQ(DrawBanner(c.text), expected) << c.text;
  }
  // Puts the screen back at 1024 by 768 once the table is done, so later code in the process does
  // not measure a size left by a row.
  plat::testing::SetScreen(1024, 768);
}

// ---------------------------------------------------------------- terminal

// Runs the probe with these arguments; returns what it wrote to standard error.
std::string ProbeStderr(const std::vector<std::string>& arguments) {
  // The probe path becomes argv[0], and the message on a non-zero exit uses arguments.front(), so
  // every caller must pass at least one argument.
  std::vector<std::string> argv = {SERVICES_PROBE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const testsupport::RunResult r = testsupport::RunProgram(argv);
  EXPECT_EQ(r.exitCode, 0) << arguments.front();
  return r.err;
}

// A message box shows on standard error as "CAPTION: TEXT", and a banner as its text; progress
// without a terminal shows nothing there.
TEST_F(Ui, WhatStandardErrorShowsTable) {
  struct Case {
    std::vector<std::string> arguments;
    const char* shown;
  };
  const Case cases[] = {
      {{"msgbox", "Kelvast", "The system cannot find the file specified."},
       "Kelvast: The system cannot find the file specified.\n"},
      {{"msgbox", "Install error", "Unable to run program"}, "Install error: Unable to run program\n"},
      {{"banner", "Initializing installation. Please wait !"}, "Initializing installation. Please wait !\n"},
      {{"progress"}, ""},  // no terminal: no progress line
  };
  for (const auto& c : cases) EXPECT_EQ(ProbeStderr(c.arguments), c.shown) << c.arguments.back();
}

// The controls' classes are told apart in any letter case, as by the
// services that answer their messages.
TEST_F(Ui, ProgressLineOnATerminal) {
  // script runs the probe on a pseudo-terminal: -q keeps its own messages out, -e returns the
  // child's exit code, -f flushes, and -c gives the command. Its typescript goes to /dev/null, and
  // the terminal output lands in r.out.
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
  // The empty spelling runs the probe with no class names after "progress".
  const char* const spellings[] = {"", "SysAnimate32 msctls_progress32", "SYSANIMATE32 MSCTLS_PROGRESS32",
                                   "sysanimate32 Msctls_Progress32"};
  for (const char* classes : spellings) {
    SCOPED_TRACE(classes);
    const testsupport::RunResult r = testsupport::RunProgram(
        {"/usr/bin/script", "-qefc", testsupport::ShellQuote(SERVICES_PROBE) + " progress " + classes, "/dev/null"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string shown = r.out;
    // The bar is 30 cells wide, so 50% fills 15 of them; the percent that follows is right-aligned
    // in three columns.
    const auto bar = [](std::size_t filled) {
      return "[" + std::string(filled, '#') + std::string(30 - filled, '.') + "] ";
    };
    EXPECT_NE(shown.find(bar(0) + "  0% "), std::string::npos) << shown;
    EXPECT_NE(shown.find(bar(15) + " 50% "), std::string::npos) << shown;
    EXPECT_NE(shown.find(bar(30) + "100% "), std::string::npos) << shown;
    // The line goes when the window is destroyed.
    const std::string clear = "\r\033[2K";
    ASSERT_GE(shown.size(), clear.size());
    EXPECT_EQ(shown.substr(shown.size() - clear.size()), clear) << shown;
  }
}

}  // namespace
}  // namespace platform_test

// Faults by service and call number, short transfers, and the event record.
#include <cerrno>
#include <iterator>
#include <new>

#include "common/internal.h"
#include "core_fixture.h"
#include "posix/core/host_calls.h"

namespace platform_test {
namespace {

using plat::testing::Fault;

// One fault text, whether InjectFaults should accept it, and the faults it should yield, each
// checked against its own service's call counter.
struct FaultTextCase {
  const char* text;
  bool valid;
  std::vector<Fault> expected;
};

// Lets gtest name a failing case by its quoted text alone instead of dumping the struct's bytes.
void PrintTo(const FaultTextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FaultTextTest : public CoreTest, public ::testing::WithParamInterface<FaultTextCase> {};

TEST_P(FaultTextTest, ParsesOrRefuses) {
  const auto& c = GetParam();
  // The test stops here on a mismatch, because the checks below would run against a seam left in
  // the wrong state.
  ASSERT_EQ(plat::testing::InjectFaults(c.text), c.valid) << c.text;
  // Each parsed fault shows as the hits of its service over the first calls.
  for (const auto& fault : c.expected) {
    // Each CheckFault counts one call of the service, so four checks see calls 1 to 4; the
    // services within one case differ, so their counters stay apart.
    for (unsigned call = 1; call <= 4; ++call) {
      const auto point = plat::detail::FaultPoint::Named(fault.service);
      ASSERT_TRUE(point.has_value()) << fault.service;
      const auto hit = plat::detail::CheckFault(*point);
      // Due on call nth, and on every later call when sticky: "fread@3+=30" gives no hit on calls
      // 1 and 2 and code 30 on calls 3 and 4.
      const bool due = call == fault.nth || (fault.sticky && call > fault.nth);
      ASSERT_EQ(hit.has_value(), due) << c.text << " call " << call;
      if (hit) {
        EXPECT_EQ(hit->code, fault.code);
        // A fault without "short:" is expected to carry -1 here, the default of F.
        EXPECT_EQ(hit->shortCount, fault.shortCount);
      }
    }
  }
  // A refused text is expected to leave no fault behind, even where an earlier part was valid, as
  // in "_lwrite=112;bad".
  if (!c.valid) {
    EXPECT_FALSE(plat::detail::CheckFault("_lwrite").has_value());
  }
}

// Builds the expected Fault; shortCount defaults to -1, as for a parsed fault given a plain code.
Fault F(const char* service, unsigned nth, bool sticky, plat::DWORD code, long shortCount = -1) {
  Fault f;
  f.service = service;
  f.nth = nth;
  f.sticky = sticky;
  f.code = code;
  f.shortCount = shortCount;
  return f;
}

// From these cases: a name, then "@n" with n from 1 (call 1 when left out), then "+" for sticky,
// then "=" and an error code or "short:k" (which sets code 0). Parts are split by ";" and empty
// parts are skipped.
INSTANTIATE_TEST_SUITE_P(
    Texts, FaultTextTest,
    ::testing::Values(FaultTextCase{"_lwrite@2=112;CreateDirectoryA=5",
                                    true,
                                    {F("_lwrite", 2, false, 112), F("CreateDirectoryA", 1, false, 5)}},
                      FaultTextCase{"fread@3+=30", true, {F("fread", 3, true, 30)}},
                      FaultTextCase{"_lread=short:7", true, {F("_lread", 1, false, 0, 7)}},
                      FaultTextCase{"_lwrite+=short:0;;", true, {F("_lwrite", 1, true, 0, 0)}},
                      FaultTextCase{"", true, {}}, FaultTextCase{"_lwrite", false, {}},
                      FaultTextCase{"_lwrite@0=5", false, {}}, FaultTextCase{"_lwrite@x=5", false, {}},
                      FaultTextCase{"=5", false, {}}, FaultTextCase{"_lwrite=short:", false, {}},
                      FaultTextCase{"_lwrite=5x", false, {}}, FaultTextCase{"_lwrite=112;bad", false, {}},
                      // Only the layer's fault points: a misspelt name would never fire.
                      FaultTextCase{"_lwirte=112", false, {}},
                      FaultTextCase{"_lwrite=112;CreateDirectory=5", false, {}},
                      FaultTextCase{"NoSuchServiceA@2+=5", false, {}}));

// A host call of the layer's table fails with the errno its fault names, on
// the calls the fault names, each call counted on its own.
TEST_F(CoreTest, HostCallFaultsFailTheirCallsWithTheirErrno) {
  using plat::detail::HostCall;
  using plat::detail::HostCallFault;
  // The fsync fault hits only the second fsync; the flock fault is sticky from the first flock.
  // The number after "=" is taken as the errno itself, which the checks below read as EIO and
  // ENOLCK.
  ASSERT_TRUE(plat::testing::InjectFaults("host.fsync@2=5;host.flock+=37"));
  const int fsyncs[] = {HostCallFault(HostCall::Fsync), HostCallFault(HostCall::Fsync), HostCallFault(HostCall::Fsync)};
  EXPECT_EQ(std::vector<int>(std::begin(fsyncs), std::end(fsyncs)), (std::vector<int>{0, EIO, 0}));
  for (int call = 0; call < 3; ++call) EXPECT_EQ(HostCallFault(HostCall::Flock), ENOLCK);
  // No fault names fstat, so it is never hit and gives 0.
  EXPECT_EQ(HostCallFault(HostCall::Fstat), 0);
  // Through the call itself: -1 and the errno, the host never asked.
  errno = 0;
  // A descriptor of -1 would fail with an errno of its own, so ENOLCK shows the fault answered
  // first.
  EXPECT_EQ(plat::detail::host::Flock(-1, LOCK_EX), -1);
  EXPECT_EQ(errno, ENOLCK);
  // A cleared seam counts from the start again.
  plat::testing::ClearFaults();
  // Though fsync was counted three times before the clear, "@1" hits the very next call; 28 is
  // expected as ENOSPC.
  ASSERT_TRUE(plat::testing::InjectFaults("host.fsync@1=28"));
  EXPECT_EQ(HostCallFault(HostCall::Fsync), ENOSPC);
}

TEST_F(CoreTest, HostCallFaultTextsAreRefusedUnlessTheyNameAHostCallAndAnErrno) {
  // Host faults take only an errno: "throw" and "short:" are refused, and the host call's name
  // must be known and written in lower case; a bare "fsync" is no fault point of the layer.
  for (const char* text :
       {"host.fsync=throw", "host.fsync=short:1", "host.nosuch=5", "host.=5", "fsync=5", "host.FSYNC=5"}) {
    EXPECT_FALSE(plat::testing::InjectFaults(text)) << text;
  }
  // None of the refused texts left a fault on fsync.
  EXPECT_EQ(plat::detail::HostCallFault(plat::detail::HostCall::Fsync), 0);
}

// A fault for a service that cannot fail stops the test at once.
TEST_F(CoreTest, AFaultForNoFaultPointStopsTheTest) {
  // Unlike refused text, a Fault struct naming no fault point ends the process; EXPECT_DEATH runs
  // it apart, so this test goes on.
  EXPECT_DEATH(plat::testing::InjectFault(F("CreateDirectory", 1, false, 5)), "\"CreateDirectory\" is no fault point");
}

TEST_F(CoreTest, FaultOnNthCallAndStickyOnRealService) {
  // The path "C:\a.txt" below is found through the fixture's root.
  WriteFile(Root() / "a.txt", "x");
  Fault once = F("_lopen", 2, false, 32);
  plat::testing::InjectFault(once);
  std::vector<plat::HFILE> results;
  for (int i = 0; i < 3; ++i) results.push_back(plat::_lopen("C:\\a.txt", plat::OF_READ));
  EXPECT_NE(results[0], plat::HFILE_ERROR);
  EXPECT_EQ(results[1], plat::HFILE_ERROR);
  EXPECT_EQ(plat::GetLastError(), 32u);
  EXPECT_NE(results[2], plat::HFILE_ERROR);
  // Only handles that really opened are closed, so the failed call's HFILE_ERROR is never passed
  // on.
  for (auto h : results) {
    if (h != plat::HFILE_ERROR) plat::_lclose(h);
  }

  plat::testing::ClearFaults();  // counting starts again
  ASSERT_TRUE(plat::testing::InjectFaults("_lopen@2+=5"));
  // The first open after the clear succeeds, since the sticky fault starts at call 2.
  EXPECT_NE(plat::_lclose(plat::_lopen("C:\\a.txt", plat::OF_READ)), plat::HFILE_ERROR);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(plat::_lopen("C:\\a.txt", plat::OF_READ), plat::HFILE_ERROR);
    EXPECT_EQ(plat::GetLastError(), 5u);
  }
}

// "throw": the chosen call raises std::bad_alloc and does nothing; the calls
// around it work; LocalAlloc is a fault point like any other.
TEST_F(CoreTest, ThrowFaultRaisesFromTheChosenCallOnly) {
  WriteFile(Root() / "a.txt", "x");
  // "throw" takes the place of an error code.
  ASSERT_TRUE(plat::testing::InjectFaults("_lopen@2=throw;LocalAlloc@1=8"));
  const plat::HFILE first = plat::_lopen("C:\\a.txt", plat::OF_READ);
  EXPECT_NE(first, plat::HFILE_ERROR);
  EXPECT_THROW(plat::_lopen("C:\\a.txt", plat::OF_READ), std::bad_alloc);
  // The thrown call was still counted, so call 3 is past the non-sticky fault and opens.
  const plat::HFILE third = plat::_lopen("C:\\a.txt", plat::OF_READ);
  EXPECT_NE(third, plat::HFILE_ERROR);
  plat::_lclose(first);
  plat::_lclose(third);
  // LocalAlloc@1 fails the first allocation with a null result and error 8.
  EXPECT_EQ(plat::LocalAlloc(plat::LMEM_FIXED, 16), nullptr);
  EXPECT_EQ(plat::GetLastError(), 8u);
  // With its fault spent, the next allocation works, and LMEM_ZEROINIT is expected to zero it up
  // to its last byte, index 15.
  void* block = plat::LocalAlloc(plat::LMEM_ZEROINIT, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0);
  EXPECT_EQ(plat::LocalFree(block), nullptr);
  // Only the exact word "throw" is accepted.
  EXPECT_FALSE(plat::testing::InjectFaults("_lopen=throwing"));
}

TEST_F(CoreTest, RecordKeepsEventsAndEscapesLines) {
  const auto file = temp_ / "record.txt";
  plat::testing::SetRecordFile(file.string());
  // Carriage return, line feed and backslash are escaped in the file so each event stays one line:
  // "A\B|x" is written as "A\\B|x", and ReadRecordFile turns it back.
  const std::vector<std::string> events = {"MessageBoxA|Kelvast|Disk full.\r\n|16", "A\\B|x", "SetCursor|IDC_WAIT"};
  for (const auto& e : events) plat::detail::Record(e);
  EXPECT_EQ(plat::testing::Events(), events);
  EXPECT_EQ(ReadFile(file), "MessageBoxA|Kelvast|Disk full.\\r\\n|16\nA\\\\B|x\nSetCursor|IDC_WAIT\n");
  EXPECT_EQ(plat::testing::ReadRecordFile(file.string()), events);
  // SplitEvent splits at each "|" after undoing nothing else; an event without "|" is one field.
  EXPECT_EQ(plat::testing::SplitEvent(events[0]),
            (std::vector<std::string>{"MessageBoxA", "Kelvast", "Disk full.\r\n", "16"}));
  EXPECT_EQ(plat::testing::SplitEvent("InitCommonControls"), std::vector<std::string>{"InitCommonControls"});
  plat::testing::ClearEvents();
  EXPECT_TRUE(plat::testing::Events().empty());
}

TEST_F(CoreTest, ScreenAndTextExtentSettings) {
  plat::testing::SetScreen(640, 480);
  ASSERT_TRUE(plat::detail::ScreenOverride().has_value());
  EXPECT_EQ(plat::detail::ScreenOverride()->cx, 640);
  EXPECT_EQ(plat::detail::ScreenOverride()->cy, 480);
  plat::testing::SetTextExtent(200, 16);
  ASSERT_TRUE(plat::detail::TextExtentOverride().has_value());
  EXPECT_EQ(plat::detail::TextExtentOverride()->cx, 200);
  // A negative width clears the override, as a negative screen width does below.
  plat::testing::SetTextExtent(-1, 0);
  EXPECT_FALSE(plat::detail::TextExtentOverride().has_value());
  plat::testing::SetScreen(-1, 0);  // back to the presentation's screen
  EXPECT_FALSE(plat::detail::ScreenOverride().has_value());

  int slept = 0;
  // SleepHook returns the function last set; this one sums the milliseconds, so one call with 25
  // gives 25.
  plat::testing::SetSleepHook([&slept](plat::DWORD ms) { slept += static_cast<int>(ms); });
  plat::detail::SleepHook()(25);
  EXPECT_EQ(slept, 25);
  plat::testing::SetSleepHook(nullptr);
  EXPECT_FALSE(plat::detail::SleepHook());
}

}  // namespace
}  // namespace platform_test

// Requests to end a program that holds them (HoldTerminationRequests): noted
// instead of ending it, then the program ends by the first one, as its parent
// sees; a request the program ignored when it started stays ignored. Each
// case is a probe program of its own.
#include <csignal>
#include <cstdlib>

#include "run_program.h"
#include "services_fixture.h"

namespace platform_test {
namespace {

TEST_F(ServicesTest, HeldRequestsEndTheProgramByTheirSignal) {
  struct Case {
    const char* name;
    int signal;
    bool ignored;      // ignored before the program holds requests
    const char* said;  // what the probe printed before its end
    int endedBy;       // 0: it ended normally, with exit code 0
  };
  const Case cases[] = {
      {"INT", SIGINT, false, "requested=1\n", SIGINT}, {"TERM", SIGTERM, false, "requested=1\n", SIGTERM},
      {"HUP", SIGHUP, false, "requested=1\n", SIGHUP}, {"INT", SIGINT, true, "requested=0\n", 0},
      {"TERM", SIGTERM, true, "requested=0\n", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {SERVICES_PROBE, "hold", c.name};
    if (c.ignored) argv.push_back("ignored");
    const testsupport::RunResult r = testsupport::RunProgram(argv);
    EXPECT_EQ(r.signal, c.endedBy) << c.name << " " << r.exitCode;
    if (c.endedBy == 0) {
      EXPECT_EQ(r.exitCode, 0) << c.name;
    }
    EXPECT_EQ(r.out, c.said) << c.name;
  }
}

TEST_F(ServicesTest, NoRequestHeldWithoutOneComing) {
  EXPECT_FALSE(plat::TerminationRequested());
  plat::EndIfTerminationRequested();  // returns: nothing to end by
  EXPECT_FALSE(plat::TerminationRequested());
}

}  // namespace
}  // namespace platform_test

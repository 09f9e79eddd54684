// Requests to end a program that holds them (HoldTerminationRequests): noted
// instead of ending it, then the program ends by the first one, as its parent
// sees; a request the program ignored when it started stays ignored. Each
// case is a probe program of its own.
#include <csignal>
#include <cstdlib>

#include "services_fixture.h"

namespace services_test {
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
      {"INT", SIGINT, false, "requested=1\n", SIGINT},
      {"TERM", SIGTERM, false, "requested=1\n", SIGTERM},
      {"HUP", SIGHUP, false, "requested=1\n", SIGHUP},
      {"INT", SIGINT, true, "requested=0\n", 0},
      {"TERM", SIGTERM, true, "requested=0\n", 0},
  };
  const fs::path out = temp_ / "out.txt";
  for (const auto& c : cases) {
    const std::string command = std::string("exec '" SERVICES_PROBE "' hold ") + c.name +
                                (c.ignored ? " ignored" : "") + " >'" + out.string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status & 0x7F, c.endedBy) << c.name << " " << status;
    if (c.endedBy == 0) {
      EXPECT_EQ((status >> 8) & 0xFF, 0) << c.name;
    }
    EXPECT_EQ(ReadFile(out), c.said) << c.name;
  }
}

TEST_F(ServicesTest, NoRequestHeldWithoutOneComing) {
  EXPECT_FALSE(plat::TerminationRequested());
  plat::EndIfTerminationRequested();  // returns: nothing to end by
  EXPECT_FALSE(plat::TerminationRequested());
}

}  // namespace
}  // namespace services_test

// Starts programs for the tests: from an argument vector, never through a
// shell, with an optional working folder and environment changes, standard
// input from /dev/null and standard output and error captured. The program
// starts with the default action for every signal that ends it on a failed
// write (SIGPIPE, SIGXFSZ), whatever the test program does with them.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RunOptions {
  std::filesystem::path cwd;                             // empty: the test's own
  std::vector<std::pair<std::string, std::string>> set;  // environment to set
  std::vector<std::string> unset;                        // environment to remove
  // Standard error is a pipe whose reading end is already closed: every
  // write to it fails (and would raise SIGPIPE); nothing is captured.
  bool errorToClosedPipe = false;
  // The largest file the program may write, in bytes (RLIMIT_FSIZE, as
  // `ulimit -f` sets it); negative: no limit set.
  long long fileSizeLimit = -1;
};

struct RunResult {
  int exitCode = -1;  // -1: the program did not end normally
  int signal = 0;     // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// A started program; Finish() waits for its end. A program not found or not
// executable ends with exit code 127. One still running when its
// RunningProgram goes (a test that stopped early) is killed.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& argv, const RunOptions& options = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // True while the program has not ended; never waits.
  bool Running();
  // Sends `signal` (SIGTERM ...) to the program while it runs.
  void SendSignal(int signal);
  RunResult Finish();

 private:
  int pid_ = -1;
  int status_ = -1;  // its wait status, once Running() has seen it end
  int out_ = -1;     // unnamed files that receive its output
  int err_ = -1;
};

// Starts argv[0] (looked up in PATH when it has no '/') and waits for its end.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// One word for /bin/sh, quoted so that the shell passes it unchanged; for
// the few programs that take a command line (script -c, sh -c).
std::string ShellQuote(const std::string& word);

}  // namespace testsupport

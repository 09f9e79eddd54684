/*
 * Starts a program with fork and execve, with standard input from /dev/null and its output and
 * error written to unlinked temporary files, then collects its wait status and that output. The
 * constructor builds everything the child needs before forking: the resolved path, the argument
 * and environment pointer arrays, the working folder and the capture files. The child then only
 * redirects descriptors, resets SIGPIPE and SIGXFSZ, may set RLIMIT_FSIZE, and execs. Any failure
 * on that path exits with 127. Running() polls without waiting and keeps the status in status_ for
 * Finish(), which waits only if it has none and then reads both capture files.
 */
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_folder.h"

extern char** environ;

namespace testsupport {

namespace {

// An unnamed file under the host's temporary folder, open for reading and writing.
int CaptureFile() {
  std::string pattern = (TempBase() / "kelvast-run-XXXXXX").string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot make a capture file under " + TempBase().string());
  ::unlink(pattern.c_str());
  return fd;
}

std::string ReadAll(int fd) {
  std::string text;
  // The child's dup2 copies share this file offset, which ends up after the last write, so reading
  // must start from zero.
  if (::lseek(fd, 0, SEEK_SET) < 0) return text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; end of file or any other error stops with what
    // was read.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The file a program name stands for: itself when it holds a '/', else the
// first executable one of that name in PATH; the name unchanged when none is.
std::string Resolve(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty PATH element, as in "/bin::/usr/bin" or a trailing colon, stands for the current
    // folder.
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // The bare name then fails in execve, and the child exits with 127.
    if (end == std::string::npos) return name;
    start = end + 1;
  }
}

// This process's environment with the options' changes.
std::vector<std::string> Environment(const RunOptions& options) {
  auto named = [](const std::string& entry, const std::string& name) {
    // The '=' test keeps one name from matching a longer one: named("PATHX=1", "PATH") is false
    // because entry[4] is 'X'.
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
  };
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool dropped = false;
    for (const std::string& name : options.unset) dropped = dropped || named(entry, name);
    if (!dropped) entries.push_back(entry);
  }
  // A name set twice takes the later value, as with env(1).
  for (const auto& change : options.set) {
    // This also drops an entry that an earlier change added, so with set {{"A","1"},{"A","2"}}
    // only A=2 remains.
    std::erase_if(entries, [&](const std::string& entry) { return named(entry, change.first); });
    entries.push_back(change.first + "=" + change.second);
  }
  return entries;
}

// The pointers point into the strings of words, which must outlive them and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) throw std::invalid_argument("no program to run");
  // Everything the child needs is made here: between fork and exec it only
  // calls what is safe in a process that may have threads.
  const std::string file = Resolve(argv[0]);
  // Copied because Pointers needs non-const character buffers.
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = Environment(options);
  const std::vector<char*> argp = Pointers(args);
  const std::vector<char*> envp = Pointers(environment);
  const std::string cwd = options.cwd.string();
  out_ = CaptureFile();
  // If the second capture file fails, the first is closed before the exception goes on.
  try {
    err_ = CaptureFile();
  } catch (...) {
    ::close(out_);
    throw;
  }
  int brokenPipe[2] = {-1, -1};
  if (options.errorToClosedPipe) {
    if (::pipe2(brokenPipe, O_CLOEXEC) != 0) {
      ::close(out_);
      ::close(err_);
      throw std::runtime_error("cannot make a pipe for " + argv[0]);
    }
    ::close(brokenPipe[0]);  // nobody will ever read
  }
  const long long sizeLimit = options.fileSizeLimit;
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(out_);
    ::close(err_);
    if (brokenPipe[1] >= 0) ::close(brokenPipe[1]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    // With the closed pipe, standard error never reaches err_, so err stays empty.
    const int err = brokenPipe[1] >= 0 ? brokenPipe[1] : err_;
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out_, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    if (in > 2) ::close(in);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (sizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(sizeLimit), static_cast<rlim_t>(sizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    ::execve(file.c_str(), argp.data(), envp.data());
    ::_exit(127);
  }
  // The parent closes its write end so that only the child holds the pipe.
  if (brokenPipe[1] >= 0) ::close(brokenPipe[1]);
}

RunningProgram::~RunningProgram() {
  // Running() reaps a child that has already ended; a live one is killed and then reaped by
  // Finish(), so no zombie is left.
  if (pid_ > 0 && Running()) ::kill(pid_, SIGKILL);
  if (pid_ > 0) Finish();
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void RunningProgram::SendSignal(int signal) {
  if (Running()) ::kill(pid_, signal);
}

bool RunningProgram::Running() {
  if (pid_ <= 0 || status_ >= 0) return false;
  int status = 0;
  // waitpid returns 0 while the child still runs.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  status_ = status;
  return false;
}

RunResult RunningProgram::Finish() {
  RunResult r;
  if (pid_ <= 0) return r;
  int status = status_;
  pid_t ended = pid_;
  // A status saved by Running() is used directly, because that child was already reaped and a
  // second waitpid would fail.
  while (status < 0) {
    ended = ::waitpid(pid_, &status, 0);
    if (ended >= 0 || errno != EINTR) break;
  }
  // Clearing pid_ makes a later Finish() return an empty result and lets the destructor skip
  // waiting.
  pid_ = -1;
  if (ended > 0 && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (ended > 0 && WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = ReadAll(out_);
  r.err = ReadAll(err_);
  return r;
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  // The temporary's destructor runs after Finish() and only closes the capture files.
  return RunningProgram(argv, options).Finish();
}

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace testsupport

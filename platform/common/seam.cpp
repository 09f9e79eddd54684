// The test seam: faults on chosen calls of chosen services, the record of what
// the programs showed, and the values a test may set in place of the machine's.
// All of it is compiled only into the layer's test build (KELVAST_TEST_SEAM);
// the layer the shipped programs link keeps only the event number formatter,
// and internal.h gives it a seam that does nothing.
#include "common/host_call_table.h"
#include "common/internal.h"

namespace plat::detail {

std::string Hex(std::uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  char reversed[8];
  std::size_t count = 0;
  do {
    reversed[count++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string text = "0x";
  while (count != 0) text += reversed[--count];
  return text;
}

}  // namespace plat::detail

#if defined(KELVAST_TEST_SEAM)

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <sstream>

#include "platform/testing.h"

namespace plat {
namespace {

// KELVAST_PAUSE: at the N-th call of a service, before it does anything, the
// program creates FILE and waits until it is gone, so that a test can act on
// a program stopped at a known point.
struct PausePoint {
  std::string service;
  unsigned nth = 0;
  std::string file;
};

struct SeamState {
  detail::SeamMutex lock;
  std::vector<testing::Fault> faults;
  unsigned calls[detail::kFaultPointCount] = {};    // by fault point
  unsigned hostCalls[detail::kHostCallCount] = {};  // by host call
  std::vector<std::string> events;
  std::string recordFile;
  std::string moduleFileName;
  std::optional<SIZE> screen;
  std::string x11Library;  // KELVAST_X11_LIBRARY
  std::optional<SIZE> textExtent;
  std::function<HWND()> foreground;
  std::function<BOOL(HWND)> isWindow;
  std::function<void(DWORD)> sleep;
  std::optional<std::size_t> searchWindow;
  PausePoint pause;
  std::string callsFile;  // KELVAST_CALLS: where the call counts go at exit
};

// A process-wide value of the layer, under the rule of ProcessWide.
SeamState& State() { return detail::ProcessWide<SeamState>(); }

bool ParseNumber(const std::string& text, unsigned long& value) {
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return true;
}

// "Service@N:FILE"; false for anything else.
bool ParsePause(const std::string& text, PausePoint& pause) {
  const auto at = text.find('@');
  const auto colon = text.find(':', at == std::string::npos ? 0 : at);
  if (at == std::string::npos || at == 0 || colon == std::string::npos || colon + 1 == text.size()) {
    return false;
  }
  unsigned long nth = 0;
  if (!ParseNumber(text.substr(at + 1, colon - at - 1), nth) || nth == 0) return false;
  pause.service = text.substr(0, at);
  if (!detail::FaultPoint::Named(pause.service)) return false;
  pause.nth = static_cast<unsigned>(nth);
  pause.file = text.substr(colon + 1);
  return true;
}

// "640x480" into a size; false for anything else.
bool ParseSize(const std::string& text, SIZE& size) {
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  unsigned long cx = 0;
  unsigned long cy = 0;
  if (!ParseNumber(text.substr(0, x), cx) || !ParseNumber(text.substr(x + 1), cy)) return false;
  if (cx > 1000000 || cy > 1000000) return false;
  size.cx = static_cast<LONG>(cx);
  size.cy = static_cast<LONG>(cy);
  return true;
}

// The host call that `name` ("host.fsync") names, if it names one.
std::optional<detail::HostCall> HostCallNamed(const std::string& name) {
  constexpr std::size_t kPrefixLength = sizeof detail::kHostCallPrefix - 1;
  if (name.compare(0, kPrefixLength, detail::kHostCallPrefix) != 0) return std::nullopt;
  for (std::size_t i = 0; i < detail::kHostCallCount; ++i) {
    if (name.compare(kPrefixLength, std::string::npos, detail::kHostCalls[i]) == 0) {
      return static_cast<detail::HostCall>(i);
    }
  }
  return std::nullopt;
}

// A fault's target: a service that can fail, or a host call.
bool CanFail(const std::string& name) { return detail::FaultPoint::Named(name) || HostCallNamed(name); }

bool ParseFaults(const std::string& spec, std::vector<testing::Fault>& out) {
  std::size_t start = 0;
  while (start <= spec.size()) {
    auto end = spec.find(';', start);
    if (end == std::string::npos) end = spec.size();
    const std::string item = spec.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    std::string left = item.substr(0, eq);
    const std::string right = item.substr(eq + 1);
    testing::Fault fault;
    if (left.back() == '+') {
      fault.sticky = true;
      left.pop_back();
    }
    const auto at = left.find('@');
    if (at != std::string::npos) {
      unsigned long nth = 0;
      if (!ParseNumber(left.substr(at + 1), nth) || nth == 0) return false;
      fault.nth = static_cast<unsigned>(nth);
      left.resize(at);
    }
    // Only a service that can fail: a misspelt name would never fire.
    if (!CanFail(left)) return false;
    fault.service = left;
    unsigned long number = 0;
    const bool hostCall = HostCallNamed(left).has_value();
    if (hostCall && (right == "throw" || right.rfind("short:", 0) == 0)) {
      return false;  // a host call only fails, with an errno
    }
    if (right == "throw") {
      fault.raise = true;
    } else if (right.rfind("short:", 0) == 0) {
      if (!ParseNumber(right.substr(6), number) || number > 0x7FFFFFFFul) return false;
      fault.shortCount = static_cast<long>(number);
    } else {
      if (!ParseNumber(right, number) || number > 0xFFFFFFFFul) return false;
      fault.code = static_cast<DWORD>(number);
    }
    out.push_back(fault);
    if (end == spec.size()) break;
  }
  return true;
}

std::string EscapeLine(const std::string& event) {
  std::string line;
  line.reserve(event.size() + 1);
  for (char c : event) {
    switch (c) {
      case '\\':
        line += "\\\\";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\n':
        line += "\\n";
        break;
      default:
        line += c;
    }
  }
  line += '\n';
  return line;
}

std::string UnescapeLine(const std::string& line) {
  std::string event;
  event.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      const char next = line[i + 1];
      if (next == 'r' || next == 'n' || next == '\\') {
        event += next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
        ++i;
        continue;
      }
    }
    event += line[i];
  }
  return event;
}

// KELVAST_CALLS: one line "Service Count" per service called, in byte order
// of the names, the file written anew.
void WriteCallCounts() {
  std::string file;
  std::map<std::string, unsigned> sorted;
  {
    SeamState& s = State();
    std::lock_guard<detail::SeamMutex> guard(s.lock);
    file = s.callsFile;
    for (std::size_t i = 0; i < detail::kFaultPointCount; ++i) {
      if (s.calls[i] != 0) sorted.emplace(detail::kFaultPoints[i], s.calls[i]);
    }
  }
  if (file.empty()) return;
  std::string text;
  for (const auto& [service, count] : sorted) text += service + " " + std::to_string(count) + "\n";
  detail::ReplaceSeamFile(file, text);
}

// Ends the program for a seam variable that it cannot follow.
[[noreturn]] void Refuse(const char* variable, const char* value) {
  std::fprintf(stderr, "test seam: %s=%s names no fault point or is malformed\n", variable, value);
  std::abort();
}

void LoadOnce() {
  // Read once, by the first caller; the others wait for it.
  static const bool loaded = [] {
    SeamState& s = State();
    std::lock_guard<detail::SeamMutex> guard(s.lock);
    // KELVAST_FAULTS_FOR names the program (its file's base name) that the
    // faults and the call counts are for; the programs it starts, which
    // inherit the environment, then run without them.
    const char* faultsFor = std::getenv("KELVAST_FAULTS_FOR");
    const bool forThisProgram = faultsFor == nullptr || detail::ProgramBaseName() == faultsFor;
    // A text the seam does not understand stops the program at once: a test
    // must never pass because the fault it asked for was not armed.
    if (const char* faults = std::getenv("KELVAST_FAULTS"); faults != nullptr && forThisProgram) {
      std::vector<testing::Fault> parsed;
      if (!ParseFaults(faults, parsed)) Refuse("KELVAST_FAULTS", faults);
      s.faults.insert(s.faults.end(), parsed.begin(), parsed.end());
    }
    if (const char* calls = std::getenv("KELVAST_CALLS"); calls != nullptr && *calls != '\0' && forThisProgram) {
      s.callsFile = calls;
      std::atexit(&WriteCallCounts);
    }
    if (const char* record = std::getenv("KELVAST_RECORD")) s.recordFile = record;
    if (const char* pause = std::getenv("KELVAST_PAUSE"); pause != nullptr && !ParsePause(pause, s.pause)) {
      Refuse("KELVAST_PAUSE", pause);
    }
    if (const char* screen = std::getenv("KELVAST_SCREEN")) {
      SIZE size{};
      if (ParseSize(screen, size)) s.screen = size;
    }
    if (const char* library = std::getenv("KELVAST_X11_LIBRARY")) s.x11Library = library;
    if (const char* extent = std::getenv("KELVAST_TEXT_EXTENT")) {
      SIZE size{};
      if (ParseSize(extent, size)) s.textExtent = size;
    }
    return true;
  }();
  static_cast<void>(loaded);
}

// Every entry point locks after the environment has been read once.
struct SeamLock {
  SeamLock() : guard((LoadOnce(), State().lock)) {}
  std::lock_guard<detail::SeamMutex> guard;
  SeamState& operator*() const { return State(); }
  SeamState* operator->() const { return &State(); }
};

}  // namespace

namespace detail {

void LoadSeamFromEnvironment() { LoadOnce(); }

std::optional<FaultHit> CheckFault(FaultPoint point) {
  const char* service = point.name();
  std::string pauseFile;
  std::optional<FaultHit> hit;
  bool raise = false;
  {
    SeamLock s;
    const unsigned call = ++s->calls[point.index()];
    if (call == s->pause.nth && s->pause.service == service) pauseFile = s->pause.file;
    for (const auto& fault : s->faults) {
      if (fault.service != service) continue;
      if (call == fault.nth || (fault.sticky && call > fault.nth)) {
        hit = FaultHit{fault.code, fault.shortCount};
        raise = fault.raise;
        break;
      }
    }
  }
  if (!pauseFile.empty()) PauseUntilGone(pauseFile);  // outside the lock
  if (raise) throw std::bad_alloc();
  return hit;
}

int HostCallFault(HostCall call) {
  const auto index = static_cast<std::size_t>(call);
  const std::string name = std::string(kHostCallPrefix) + kHostCalls[index];
  SeamLock s;
  const unsigned count = ++s->hostCalls[index];
  for (const auto& fault : s->faults) {
    if (fault.service == name && (count == fault.nth || (fault.sticky && count > fault.nth))) {
      return static_cast<int>(fault.code);
    }
  }
  return 0;
}

void Record(const std::string& event) {
  std::string file;
  {
    SeamLock s;
    s->events.push_back(event);
    file = s->recordFile;
  }
  if (!file.empty()) AppendToSeamFile(file, EscapeLine(event));
}

std::string ModuleFileNameOverride() { return SeamLock()->moduleFileName; }
std::optional<SIZE> ScreenOverride() { return SeamLock()->screen; }
std::string X11LibraryOverride() { return SeamLock()->x11Library; }
std::optional<SIZE> TextExtentOverride() { return SeamLock()->textExtent; }
std::function<HWND()> ForegroundHook() { return SeamLock()->foreground; }
std::function<BOOL(HWND)> IsWindowHook() { return SeamLock()->isWindow; }
std::function<void(DWORD)> SleepHook() { return SeamLock()->sleep; }
std::optional<std::size_t> SearchWindowOverride() { return SeamLock()->searchWindow; }

}  // namespace detail

namespace testing {

void InjectFault(const Fault& fault) {
  if (!CanFail(fault.service)) {
    std::fprintf(stderr, "test seam: \"%s\" is no fault point\n", fault.service.c_str());
    std::abort();
  }
  SeamLock()->faults.push_back(fault);
}

bool InjectFaults(const std::string& spec) {
  std::vector<Fault> parsed;
  if (!ParseFaults(spec, parsed)) return false;
  SeamLock s;
  s->faults.insert(s->faults.end(), parsed.begin(), parsed.end());
  return true;
}

void ClearFaults() {
  SeamLock s;
  s->faults.clear();
  std::fill(std::begin(s->calls), std::end(s->calls), 0u);
  std::fill(std::begin(s->hostCalls), std::end(s->hostCalls), 0u);
}

std::vector<std::string> Events() { return SeamLock()->events; }
void ClearEvents() { SeamLock()->events.clear(); }
void SetRecordFile(const std::string& path) { SeamLock()->recordFile = path; }

std::vector<std::string> SplitEvent(const std::string& event) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const auto bar = event.find('|', start);
    fields.push_back(event.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return fields;
}

std::vector<std::string> ReadRecordFile(const std::string& path) {
  std::vector<std::string> events;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) events.push_back(UnescapeLine(line));
  return events;
}

void SetModuleFileName(const std::string& path) { SeamLock()->moduleFileName = path; }

void SetScreen(int width, int height) {
  SeamLock s;
  if (width < 0) {
    s->screen.reset();
  } else {
    s->screen = SIZE{width, height};
  }
}

void SetTextExtent(int cx, int cy) {
  SeamLock s;
  if (cx < 0) {
    s->textExtent.reset();
  } else {
    s->textExtent = SIZE{cx, cy};
  }
}

void SetForegroundHooks(std::function<HWND()> foreground, std::function<BOOL(HWND)> isWindow) {
  SeamLock s;
  s->foreground = std::move(foreground);
  s->isWindow = std::move(isWindow);
}

void SetSleepHook(std::function<void(DWORD)> sleep) { SeamLock()->sleep = std::move(sleep); }

void SetSearchWindow(std::size_t bytes) {
  SeamLock s;
  if (bytes == 0) {
    s->searchWindow.reset();
  } else {
    s->searchWindow = bytes;
  }
}

}  // namespace testing
}  // namespace plat

#endif  // KELVAST_TEST_SEAM

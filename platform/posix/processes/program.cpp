// The running program: its module, its entry point, its own path and its
// resources.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/internal.h"
#include "posix/core/ascii.h"
#include "posix/core/state.h"

namespace plat {

// Its address is the program's HMODULE, which CurrentModule, RunWinMain and GetModuleFileNameA all
// hand out or compare against.
struct ModuleObject {
  std::string commandLine;
};

// The single process-wide instance, so every caller gets the same address.
ModuleObject& Module() { return detail::ProcessWide<ModuleObject>(); }

namespace {

// Reads the /proc/self/exe link, keeping one byte of the buffer spare; any failure or an empty
// link gives an empty string.
std::string RealExecutable() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return {};
  path.resize(static_cast<std::size_t>(n));
  return path;
}

// One argument as the platform's command-line rules read it back.
std::string Quote(const std::string& argument) {
  // A non-empty argument with no blank, tab or quote is kept as it is; an empty one becomes "".
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // For example, a\"b becomes "a\\\"b": the backslash already copied, one more to double it,
      // then one for the quote.
      quoted.append(backslashes + 1, '\\');  // the backslashes doubled, the quote escaped
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    quoted += c;
  }
  quoted.append(backslashes, '\\');  // before the closing quote, doubled
  quoted += '"';
  return quoted;
}

}  // namespace

namespace detail {

HMODULE CurrentModule() { return &Module(); }

std::string ProgramHostPath() {
  const std::string given = ModuleFileNameOverride();
  if (given.empty()) return RealExecutable();
  // ToHostPath may set the last error; restoring it keeps this lookup from changing what the
  // caller sees.
  const DWORD saved = GetLastError();
  const auto host = ToHostPath(given.c_str(), PathUse::Existing);
  SetLastError(saved);
  return host.value_or(given);
}

}  // namespace detail

// The seam and the ignored write signals are set up before the entry runs. argv[0] is left out,
// and the arguments are joined with single spaces.
int RunWinMain(int argc, char** argv, WinMainProc entry) {
  detail::LoadSeamFromEnvironment();
  detail::IgnoreWriteSignals();
  ModuleObject& module = Module();
  module.commandLine.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) module.commandLine += ' ';
    module.commandLine += Quote(argv[i]);
  }
  // The command line lives in the process-wide module, so the pointer stays valid for the whole
  // call.
  return entry(&module, nullptr, module.commandLine.data(), SW_SHOWNORMAL);
}

DWORD LargestExitCode() { return 0xFF; }

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  if (detail::FaultArmed("GetModuleFileNameA")) return 0;
  // Only a null module or the program's own module is accepted.
  if (module != nullptr && module != &Module()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string path = detail::ModuleFileNameOverride();
  if (path.empty()) path = RealExecutable();
  if (path.empty()) {
    detail::SetLastErrorFromErrno(errno);
    return 0;
  }
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // For example, with path "/a/b" and size 3, the buffer gets "/a" and the result is 3.
  if (path.size() + 1 > size) {
    // As on the platform: cut to size - 1 characters and terminated, and the
    // result is `size` itself, so that a caller can tell a cut path from one
    // that fits.
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

void RegisterResources(const Resource* table, std::size_t count) {
  detail::ResourceState& state = detail::Resources();
  std::lock_guard<std::mutex> guard(state.lock);
  // Only pointers into `table` are kept, so it must outlive every lookup. When entries repeat, the
  // first one registered is the one found.
  for (std::size_t i = 0; i < count; ++i) state.resources.push_back(&table[i]);
}

const Resource* FindResourceEntry(LPCSTR type, LPCSTR name) {
  if (detail::FaultArmed("FindResourceEntry")) return nullptr;
  if (type == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // "#102" names the resource with the id 102, as on the platform.
  WORD id = 0;
  const char* text = nullptr;
  if (IS_INTRESOURCE(name)) {
    id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  } else if (name[0] == '#' && name[1] != '\0') {
    unsigned long value = 0;
    // A non-digit sets the value past 0xFFFF, which ends the loop. So "#12x", "#0" and "#70000"
    // are all looked up as plain names.
    for (const char* p = name + 1; *p != '\0' && value <= 0xFFFF; ++p) {
      value = (*p >= '0' && *p <= '9') ? value * 10 + static_cast<unsigned long>(*p - '0') : 0x10000;
    }
    if (value > 0 && value <= 0xFFFF) {
      id = static_cast<WORD>(value);
    } else {
      text = name;
    }
  } else {
    text = name;
  }
  detail::ResourceState& state = detail::Resources();
  std::lock_guard<std::mutex> guard(state.lock);
  for (const Resource* r : state.resources) {
    if (r->type == nullptr || !detail::SameIgnoringCase(r->type, type)) continue;
    // An id matches only an entry without a name. Types and names are compared ignoring letter
    // case.
    const bool match = text == nullptr ? (r->name == nullptr && r->id == id)
                                       : (r->name != nullptr && detail::SameIgnoringCase(r->name, text));
    if (match) return r;
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

}  // namespace plat

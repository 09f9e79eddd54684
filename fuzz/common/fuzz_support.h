// What the fuzz targets share: a scratch folder per fuzzer process, the
// environment the programs read, launcher files built from fuzz input, and a
// loud stop when a target finds the code misbehaving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kelvast::fuzz {

namespace fs = std::filesystem;

// Prints `what` and aborts: libFuzzer reports the input as a crash.
[[noreturn]] void Fail(const std::string& what);
inline void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

// A fresh, private folder "<prefix>-<random>" under the host's temporary
// folder (TMPDIR, else /tmp), removed when the process exits normally.
fs::path MakeScratchFolder(const std::string& prefix);

// Sets an environment variable of this process (the programs' code reads
// TMP, TEMP and KELVAST_ROOT through the platform layer).
void SetEnvironment(const char* name, const std::string& value);
void UnsetEnvironment(const char* name);

void WriteBytes(const fs::path& path, std::string_view bytes);
std::string ReadBytes(const fs::path& path);

// Every entry under `folder`, by relative path: file contents, "<folder>"
// for a folder, "<link>" plus the target for a link.
std::map<std::string, std::string> Snapshot(const fs::path& folder);

// A launcher file made from fuzz input. The first byte picks how:
//   % 4 == 0: the rest is the whole file, trailer included;
//   % 4 == 1: the rest is the compressed stream, between a stub and a trailer;
//   % 4 >= 2: the rest is the inflated record stream; it is compressed here at
//             level (first byte / 4) % 10, so the input reaches into the records.
struct LauncherInput {
  std::string file;     // the launcher file's bytes
  std::string records;  // the inflated records (record modes only)
  bool recordMode = false;
};
LauncherInput MakeLauncherInput(const std::uint8_t* data, std::size_t size);

// The stub every built launcher file starts with.
inline constexpr std::string_view kStub = "MZ-KELVAST-FUZZ-STUB";

}  // namespace kelvast::fuzz

// What a launcher file's stub needs on the machine that runs it, read from
// the stub's own ELF dynamic section: the shared libraries it names
// (DT_NEEDED) and the newest glibc symbol version it asks for (its version
// needs, .gnu.version_r). Libraries it may load itself while running are not
// named there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvast::pack {

struct StubNeeds {
  bool elf = false;                    // false: not an ELF program, nothing more is known
  bool dynamic = false;                // false: linked statically, needs nothing
  std::vector<std::string> libraries;  // in the order the stub names them
  std::string glibc;                   // the newest "GLIBC_x.y[.z]" asked for, without "GLIBC_"; empty: none
};

// Reads the first `stubSize` bytes of `path`. A stub that is an ELF program
// whose dynamic section cannot be read throws ToolError.
StubNeeds ReadStubNeeds(const std::filesystem::path& path, std::uint64_t stubSize);

// Whether version `a` is older than `b`, number by number ("2.9" is older than "2.34").
bool OlderVersion(const std::string& a, const std::string& b);

}  // namespace kelvast::pack

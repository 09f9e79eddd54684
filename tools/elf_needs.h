// What a launcher file's stub needs on the machine that runs it, read from
// the stub itself. For the Linux stub, from its ELF dynamic section: the
// shared libraries it names (DT_NEEDED) and the newest glibc symbol version
// it asks for (its version needs, .gnu.version_r). For a Windows stub, the
// DLLs of its import directory. Libraries a program loads itself while
// running are named in neither.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "stub_kind.h"

namespace kelvast::pack {

struct StubNeeds {
  StubKind kind = StubKind::kUnknown;  // unknown: nothing more is known
  bool elf = false;                    // an ELF program (the Linux stub)
  bool dynamic = false;                // false: linked statically, needs nothing
  std::vector<std::string> libraries;  // in the order the stub names them; DLLs for a Windows stub
  std::string glibc;                   // the newest "GLIBC_x.y[.z]" asked for, without "GLIBC_"; empty: none
};

// Reads the first `stubSize` bytes of `path`. A stub that is an ELF program
// whose dynamic section cannot be read, or a PE program whose import
// directory cannot, throws ToolError.
StubNeeds ReadStubNeeds(const std::filesystem::path& path, std::uint64_t stubSize);

// Whether version `a` is older than `b`, number by number ("2.9" is older than "2.34").
bool OlderVersion(const std::string& a, const std::string& b);

}  // namespace kelvast::pack

// Which platform a launcher file's stub is a program for, read from the
// stub's own headers: an ELF program is the Linux stub, a PE program is a
// Windows stub whose COFF machine field tells 32-bit (i386) from 64-bit
// (x86-64). For a Windows stub, also the DLLs it imports, from its import
// directory, in the order the stub names them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvast::pack {

enum class StubKind { kUnknown, kLinux, kWindows32, kWindows64 };

// "Linux", "Windows 32-bit", "Windows 64-bit", or "unknown".
const char* StubKindName(StubKind kind);

// The kind of the program whose first bytes (up to its whole length) are
// `head`: an ELF program of either class is Linux; a PE program is Windows
// 32-bit or 64-bit by its machine field; anything else, a PE program for
// another machine included, is unknown.
StubKind StubKindOf(std::string_view head);

// Why a program of kind `program` runs only on some of the machines that run
// a stub of kind `stub`, or empty when it runs wherever the stub does (or a
// kind is not Windows): the 32-bit Windows stub runs on 32-bit and 64-bit
// Windows, a 64-bit program on 64-bit Windows alone.
std::string NarrowerProgram(StubKind stub, StubKind program);

// The kind of the stub of the launcher file `path`, whose first `stubSize`
// bytes it is; ToolError when the file cannot be read.
StubKind ReadStubKind(const std::filesystem::path& path, std::uint64_t stubSize);

// The DLLs a PE program imports. `where` starts the text of the ToolError
// thrown when its headers or import directory point outside it.
std::vector<std::string> PeImports(std::string_view program, const std::string& where);

}  // namespace kelvast::pack

/*
 * Recognises what a stub or program is from its first bytes. The ELF magic means Linux, and an MZ
 * header pointing to a PE signature means 32- or 64-bit Windows, decided by the COFF machine
 * field. PeImports walks a PE program's import directory, maps each address through the section
 * table to a file offset, and collects the DLL names. Le reads each field little-endian, after
 * Fits has checked that it lies inside the bytes.
 */
#include "stub_kind.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "launcher_file.h"
#include "tool_files.h"

namespace kelvast::pack {

namespace {

// Fields of the Windows executable format (MS-DOS header, then PE/COFF).
constexpr std::uint32_t kPeHeaderPointer = 0x3C;  // e_lfanew in the MS-DOS header
constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMagicPe32 = 0x010B;
constexpr std::uint16_t kMagicPe32Plus = 0x020B;
constexpr std::uint32_t kImportDirectory = 1;  // index in the data directories
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kImportDescriptorSize = 20;
constexpr std::size_t kMaxImports = 4096;
// ReadStubKind reads this much of the stub at most: the headers lie at its start.
constexpr std::uint64_t kHeadBytes = 64 * 1024;

// Builds the value from the highest byte down and does no bounds checking of its own.
std::uint64_t Le(std::string_view bytes, std::uint64_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::uint64_t>(i)]);
  }
  return value;
}

bool Fits(std::string_view bytes, std::uint64_t at, std::uint64_t size) {
  // Written as a subtraction so that at plus size cannot overflow.
  return at <= bytes.size() && bytes.size() - at >= size;
}

// Where the PE signature lies, or 0 when `bytes` is no PE program.
std::uint64_t PeHeader(std::string_view bytes) {
  if (!Fits(bytes, 0, kPeHeaderPointer + 4) || bytes.substr(0, 2) != "MZ") {
    return 0;
  }
  const std::uint64_t at = Le(bytes, kPeHeaderPointer, 4);
  // The 24 bytes cover the 4-byte signature and the 20-byte COFF header that follows it.
  if (at == 0 || !Fits(bytes, at, 24) || bytes.substr(at, 4) != std::string_view("PE\0\0", 4)) {
    return 0;
  }
  return at;
}

}  // namespace

const char* StubKindName(StubKind kind) {
  switch (kind) {
    case StubKind::kLinux:
      return "Linux";
    case StubKind::kWindows32:
      return "Windows 32-bit";
    case StubKind::kWindows64:
      return "Windows 64-bit";
    case StubKind::kUnknown:
      break;
  }
  return "unknown";
}

StubKind StubKindOf(std::string_view head) {
  if (head.size() >= 4 && head.substr(0, 4) ==
                              "\x7F"
                              "ELF") {
    return StubKind::kLinux;
  }
  const std::uint64_t pe = PeHeader(head);
  if (pe == 0) {
    return StubKind::kUnknown;
  }
  // The machine field comes right after the signature and lies within the 24 bytes already
  // checked.
  switch (Le(head, pe + 4, 2)) {
    case kMachineI386:
      return StubKind::kWindows32;
    case kMachineAmd64:
      return StubKind::kWindows64;
    default:
      return StubKind::kUnknown;
  }
}

std::string NarrowerProgram(StubKind stub, StubKind program) {
  // Only a 32-bit Windows stub with a 64-bit Windows program is reported; every other pairing
  // gives an empty string.
  if (stub != StubKind::kWindows32 || program != StubKind::kWindows64) {
    return "";
  }
  return "a Windows 64-bit program: the launcher also runs on 32-bit Windows, which cannot start it";
}

StubKind ReadStubKind(const std::filesystem::path& path, std::uint64_t stubSize) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    throw ToolError(Quote(path) + ": cannot open the file: " + SystemReason(errno));
  }
  // Reads at most 64 KiB, or less when the stub is shorter; a short read throws rather than
  // classifying partial bytes.
  std::string head(static_cast<std::size_t>(std::min(stubSize, kHeadBytes)), '\0');
  if (std::fread(head.data(), 1, head.size(), file.get()) != head.size()) {
    throw ToolError(Quote(path) + ": cannot read the stub: " + SystemReason(errno));
  }
  return StubKindOf(head);
}

std::vector<std::string> PeImports(std::string_view program, const std::string& where) {
  // Declared to return a number so that it can stand where a value is needed, but it always
  // throws.
  const auto fail = [&where](const char* why) -> std::uint64_t { throw ToolError(where + why); };
  // Every field read goes through this bounds check, so a header pointing past the end fails
  // instead of reading out of range.
  const auto get = [&](std::uint64_t at, int size) {
    return Fits(program, at, static_cast<std::uint64_t>(size)) ? Le(program, at, size)
                                                               : fail("its PE headers point beyond its end");
  };
  const std::uint64_t pe = PeHeader(program);
  if (pe == 0) {
    fail("it is no PE program");
  }
  // COFF header: Machine, NumberOfSections, ..., SizeOfOptionalHeader at 16.
  const std::uint64_t sections = get(pe + 6, 2);
  const std::uint64_t optional = pe + 24;
  const std::uint64_t optionalSize = get(pe + 20, 2);
  const std::uint64_t magic = get(optional, 2);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) {
    fail("its PE optional header is of no known kind");
  }
  // The data directories begin 96 bytes into a PE32 optional header and 112 bytes into a PE32+
  // one, with their count in the 4 bytes just before. For PE32+, the import entry's address
  // therefore lies at optional + 120.
  const std::uint64_t directories = optional + (magic == kMagicPe32 ? 96 : 112);
  const std::uint64_t directoryCount = get(directories - 4, 4);
  // A program with no import entry, or with its address 0, imports nothing.
  if (directoryCount <= kImportDirectory) {
    return {};
  }
  const std::uint64_t importRva = get(directories + 8 * kImportDirectory, 4);
  if (importRva == 0) {
    return {};
  }
  // Addresses in the loaded image map to file offsets through the sections.
  const std::uint64_t sectionTable = optional + optionalSize;
  const auto offsetOf = [&](std::uint64_t rva) {
    for (std::uint64_t i = 0; i < sections; ++i) {
      const std::uint64_t at = sectionTable + i * kSectionHeaderSize;
      // These are the section's VirtualAddress, SizeOfRawData and PointerToRawData. An address
      // maps only if it falls within the section's bytes in the file.
      const std::uint64_t address = get(at + 12, 4);
      const std::uint64_t rawSize = get(at + 16, 4);
      const std::uint64_t rawAt = get(at + 20, 4);
      if (rva >= address && rva - address < rawSize) {
        return rawAt + (rva - address);
      }
    }
    return fail("an address of its import directory lies in no section");
  };
  std::vector<std::string> dlls;
  for (std::uint64_t descriptor = offsetOf(importRva);; descriptor += kImportDescriptorSize) {
    const std::uint64_t nameRva = get(descriptor + 12, 4);
    const std::uint64_t thunks = get(descriptor + 16, 4);
    // The list ends at a descriptor whose name and thunk addresses are both 0.
    if (nameRva == 0 && thunks == 0) {
      break;
    }
    // Stops after 4096 names, however large the program is.
    if (dlls.size() == kMaxImports) {
      fail("its import directory does not end");
    }
    const std::uint64_t name = offsetOf(nameRva);
    // A name offset past the end also gives npos, so it fails the same way.
    const std::size_t nul = program.find('\0', name);
    if (nul == std::string_view::npos) {
      fail("a DLL name of its import directory is not ended");
    }
    dlls.emplace_back(program.substr(name, nul - name));
  }
  return dlls;
}

}  // namespace kelvast::pack

/*
 * Reads the first stubSize bytes of a file, the stub, and reports what that program needs in order
 * to run. For a Windows program the imported libraries come from PeImports. For a 32- or 64-bit
 * little-endian ELF program, the program headers give the loaded segments and the dynamic section.
 * Its entries then give the DT_NEEDED names and the version-needs chain, and the highest GLIBC_
 * version found there is kept, using OlderVersion. Image checks every read against the stub's
 * size, and any damage throws ToolError with the file's name in front.
 */
#include "elf_needs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "launcher_file.h"
#include "tool_files.h"

namespace kelvast::pack {

namespace {

// ELF constants, from the System V ABI.
constexpr unsigned char kElfMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr int kClass32 = 1;
constexpr int kClass64 = 2;
constexpr int kLittleEndian = 1;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPtDynamic = 2;
constexpr std::int64_t kDtNull = 0;
constexpr std::int64_t kDtNeeded = 1;
constexpr std::int64_t kDtStrtab = 5;
constexpr std::int64_t kDtStrsz = 10;
constexpr std::int64_t kDtVerneed = 0x6ffffffe;
constexpr std::int64_t kDtVerneednum = 0x6fffffff;

// The stub's bytes, read little-endian with every access checked.
class Image {
 public:
  Image(std::string bytes, std::string where) : bytes_(std::move(bytes)), where_(std::move(where)) {}

  // The bounds check is written as a subtraction so that at + size cannot overflow. The bytes are
  // then put together highest index first; for example, bytes 34 12 with size 2 give 0x1234.
  std::uint64_t Get(std::uint64_t at, int size) const {
    if (at > bytes_.size() || bytes_.size() - at < static_cast<std::uint64_t>(size)) {
      Fail("its ELF headers point beyond its end");
    }
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
      value = (value << 8) | static_cast<unsigned char>(bytes_[at + static_cast<std::uint64_t>(i)]);
    }
    return value;
  }
  // The text runs from at to the first NUL, and that NUL must lie before end, the end of the
  // string table. A NUL at at gives "".
  std::string Text(std::uint64_t at, std::uint64_t end) const {
    if (at >= end || end > bytes_.size()) {
      Fail("a name of its dynamic section lies outside its string table");
    }
    const std::size_t nul = bytes_.find('\0', at);
    if (nul == std::string::npos || nul >= end) {
      Fail("a name of its dynamic section is not ended");
    }
    return bytes_.substr(at, nul - at);
  }
  // Because Fail is noreturn, the fileOffset lambda needs no return after its call.
  [[noreturn]] void Fail(const std::string& why) const { throw ToolError(where_ + why); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::string where_;
};

// The values are a segment's file offset, its address and its size in the file (p_offset, p_vaddr
// and p_filesz).
struct Segment {
  std::uint64_t offset, address, size;
};

}  // namespace

// Compares the two strings part by part as decimal numbers, and a part that is missing counts as
// 0. For example, "2.9" against "2.17" gives 9 < 17, which is true, and "2.17" against "2.17.0" is
// equal, which is false.
bool OlderVersion(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    unsigned long x = 0;
    unsigned long y = 0;
    for (; i < a.size() && a[i] != '.'; ++i) x = x * 10 + static_cast<unsigned long>(a[i] - '0');
    for (; j < b.size() && b[j] != '.'; ++j) y = y * 10 + static_cast<unsigned long>(b[j] - '0');
    if (x != y) return x < y;
    ++i, ++j;
  }
  return false;
}

StubNeeds ReadStubNeeds(const std::filesystem::path& path, std::uint64_t stubSize) {
  StubNeeds needs;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    throw ToolError(Quote(path) + ": cannot open the file: " + SystemReason(errno));
  }
  // Exactly stubSize bytes must be read, and a shorter file is an error.
  std::string bytes(static_cast<std::size_t>(stubSize), '\0');
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    throw ToolError(Quote(path) + ": cannot read the stub: " + SystemReason(errno));
  }
  needs.kind = StubKindOf(bytes);
  if (needs.kind == StubKind::kWindows32 || needs.kind == StubKind::kWindows64) {
    needs.libraries = PeImports(bytes, Quote(path) + ": the stub is a damaged Windows program: ");
    needs.dynamic = !needs.libraries.empty();
    return needs;
  }
  // Input that is neither Windows nor ELF is returned with elf and dynamic left false.
  if (bytes.size() < 16 || std::memcmp(bytes.data(), kElfMagic, 4) != 0) {
    return needs;
  }
  const Image image(std::move(bytes), Quote(path) + ": the stub is a damaged ELF program: ");
  const int elfClass = static_cast<unsigned char>(image.bytes()[4]);
  if ((elfClass != kClass32 && elfClass != kClass64) || image.bytes()[5] != kLittleEndian) {
    return needs;  // an ELF program of a kind this reader does not know
  }
  needs.elf = true;
  const bool wide = elfClass == kClass64;
  const int word = wide ? 8 : 4;
  // The program headers: the loaded segments map addresses to file offsets.
  const std::uint64_t phoff = image.Get(wide ? 32 : 28, word);
  // The entry stride is taken from the header rather than assumed, and a table that runs past the
  // stub fails in Get.
  const std::uint64_t phentsize = image.Get(wide ? 54 : 42, 2);
  const std::uint64_t phnum = image.Get(wide ? 56 : 44, 2);
  std::vector<Segment> loads;
  std::optional<Segment> dynamic;
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::uint64_t at = phoff + i * phentsize;
    const auto type = static_cast<std::uint32_t>(image.Get(at, 4));
    // The 64-bit header has p_flags right after p_type, so its fields start at +8 rather than at
    // +4.
    const Segment s = wide ? Segment{image.Get(at + 8, 8), image.Get(at + 16, 8), image.Get(at + 32, 8)}
                           : Segment{image.Get(at + 4, 4), image.Get(at + 8, 4), image.Get(at + 16, 4)};
    if (type == kPtLoad) loads.push_back(s);
    if (type == kPtDynamic) dynamic = s;
  }
  if (!dynamic) {
    return needs;  // static: it needs no library
  }
  needs.dynamic = true;
  // Example: with a segment at address 0x400000 and offset 0, the address 0x400200 maps to 0x200.
  const auto fileOffset = [&](std::uint64_t address) {
    for (const Segment& s : loads) {
      if (address >= s.address && address - s.address < s.size) return s.offset + (address - s.address);
    }
    image.Fail("an address of its dynamic section lies in no loaded segment");
  };
  std::vector<std::uint64_t> needed;
  std::uint64_t strtab = 0, strsz = 0, verneed = 0, verneednum = 0;
  bool haveStrtab = false;
  // Entries are pairs of words, a tag and a value. Reading stops at DT_NULL or at the segment's
  // end, and a trailing part entry is not read.
  for (std::uint64_t at = dynamic->offset; at + 2 * word <= dynamic->offset + dynamic->size; at += 2 * word) {
    const auto tag = static_cast<std::int64_t>(image.Get(at, word));
    const std::uint64_t value = image.Get(at + word, word);
    if (tag == kDtNull) break;
    if (tag == kDtNeeded) needed.push_back(value);
    if (tag == kDtStrtab) strtab = value, haveStrtab = true;
    if (tag == kDtStrsz) strsz = value;
    if (tag == kDtVerneed) verneed = value;
    if (tag == kDtVerneednum) verneednum = value;
  }
  // A dynamic program with neither a string table nor needed names is returned with dynamic true
  // and no libraries.
  if (!haveStrtab) {
    if (needed.empty()) return needs;
    image.Fail("its dynamic section has no string table");
  }
  const std::uint64_t strings = fileOffset(strtab);
  // Each name must end before stringsEnd. A DT_NEEDED value is an offset from strings.
  const std::uint64_t stringsEnd = strings + strsz;
  for (const std::uint64_t name : needed) {
    needs.libraries.push_back(image.Text(strings + name, stringsEnd));
  }
  // Version needs: Elf_Verneed {vn_version 2, vn_cnt 2, vn_file 4, vn_aux 4,
  // vn_next 4}, each with vn_cnt Elf_Vernaux {vna_hash 4, vna_flags 2,
  // vna_other 2, vna_name 4, vna_next 4}; the same layout in both classes.
  std::uint64_t need = verneednum != 0 ? fileOffset(verneed) : 0;
  // The 4096 caps keep a damaged chain from looping without end.
  for (std::uint64_t n = 0; n < verneednum && n < 4096; ++n) {
    const std::uint64_t count = image.Get(need + 2, 2);
    // vn_aux is counted from this Verneed entry, and vna_next from the current Vernaux entry.
    std::uint64_t aux = need + image.Get(need + 8, 4);
    for (std::uint64_t k = 0; k < count && k < 4096; ++k) {
      const std::string version = image.Text(strings + image.Get(aux + 8, 4), stringsEnd);
      // Only "GLIBC_" followed by digits and dots counts, and the highest one is kept; for
      // example, GLIBC_2.2.5 and GLIBC_2.34 leave "2.34".
      if (version.rfind("GLIBC_", 0) == 0 && version.find_first_not_of("0123456789.", 6) == std::string::npos &&
          version.size() > 6) {
        const std::string number = version.substr(6);
        if (needs.glibc.empty() || OlderVersion(needs.glibc, number)) needs.glibc = number;
      }
      const std::uint64_t next = image.Get(aux + 12, 4);
      // A next of zero ends the chain, even before vn_cnt entries have been read.
      if (next == 0) break;
      aux += next;
    }
    const std::uint64_t next = image.Get(need + 12, 4);
    if (next == 0) break;
    need += next;
  }
  return needs;
}

}  // namespace kelvast::pack

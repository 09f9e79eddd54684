// The bootstrap's message lookup over a fuzzed INSTALL.MSG: ReadMessage
// (through GetPrivateProfileStringA), ComposeMessage and ShowInstallError.
//
// Input: byte 0 picks the buffer size, byte 1 the key (bit 7: a folder too
// long for the file's path), the rest is the message file.
//
// Stops (a crash for libFuzzer) when a lookup returns a length other than its
// text's, a text longer than its buffer, a text that is neither the default
// nor taken from the file, or a text that differs from the start of the same
// lookup into a larger buffer; or when a composed text differs from the
// message with its first "%s" replaced and every "%%" made one "%".
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bootstrap/bootstrap.h"
#include "fuzz_support.h"
#include "platform/testing.h"

namespace {

namespace kf = kelvast::fuzz;
namespace fs = std::filesystem;
using namespace kelvast::bootstrap;

constexpr char kDefault[] = "DEFAULT-TEXT";
constexpr std::uint16_t kSizes[] = {1, 2, 13, kCaptionSize, kPrologSize, kMessageTextSize, 255, 1024};
constexpr const char* kKeys[] = {"Prolog", "Title",  "ReadErr", "WriteErr", "BadData",
                                 "MemErr", "prolog", "",        " Title",   "A=B"};
constexpr char kArgument[] = "C:\\WINDOWS\\Quorvant.exe %s %% %n";

struct Setup {
  std::string folder;      // OwnFolder, ending with a separator
  std::string longFolder;  // too long for OwnFolder + INSTALL.MSG
  fs::path file;
};

Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

std::string Lookup(const char* key, std::uint16_t size) {
  auto buffer = std::make_unique<char[]>(size);
  std::memset(buffer.get(), 'Z', size);
  const plat::DWORD n = ReadMessage(key, kDefault, buffer.get(), size);
  kf::Check(n < size && std::memchr(buffer.get(), '\0', n + 1) == buffer.get() + n,
            "ReadMessage: the text is not of the length it returns, or too long");
  return std::string(buffer.get(), n);
}

std::string Composed(std::string_view text, std::string_view argument, std::size_t size) {
  std::string out;
  bool placed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && !placed) {
      out += argument;
      placed = true;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out.substr(0, size - 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup& s = TheSetup();
  const fs::path base = kf::MakeScratchFolder("kelvast-fuzz-messages");
  fs::create_directories(base / "root" / "WINDOWS");
  kf::SetEnvironment("KELVAST_ROOT", (base / "root").string());
  s.folder = base.string() + "/";
  s.longFolder = s.folder + std::string(plat::MAX_PATH - s.folder.size() - 5, 'f') + "/";
  s.file = base / "INSTALL.MSG";
  // Boxes are not shown: the lookups and the composition are what is fuzzed.
  plat::testing::InjectFault({"MessageBoxA", 1, true, 5, -1});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const Setup& s = TheSetup();
  const std::string_view file(reinterpret_cast<const char*>(data + 2), size - 2);
  kf::WriteBytes(s.file, file);
  const bool tooLong = (data[1] & 0x80) != 0;
  const std::string& folder = tooLong ? s.longFolder : s.folder;
  std::memcpy(OwnFolder, folder.c_str(), folder.size() + 1);
  plat::testing::ClearEvents();

  const std::uint16_t bufferSize = kSizes[data[0] % (sizeof kSizes / sizeof kSizes[0])];
  const char* key = kKeys[(data[1] & 0x7F) % (sizeof kKeys / sizeof kKeys[0])];

  const std::string whole = Lookup(key, 1024);
  const std::string text = Lookup(key, bufferSize);
  kf::Check(text == whole.substr(0, bufferSize - 1u), "a smaller buffer got another text");
  if (tooLong) {
    kf::Check(whole == kDefault, "a folder too long for the file's path still read a file");
  } else {
    kf::Check(whole == kDefault || file.find(whole) != std::string_view::npos,
              "a text that is neither the default nor in the file: " + whole);
  }

  for (const std::size_t boxSize : {std::size_t{1}, std::size_t{17}, kBoxTextSize}) {
    auto box = std::make_unique<char[]>(boxSize);
    const std::size_t n = ComposeMessage(whole.c_str(), kArgument, box.get(), boxSize);
    kf::Check(n < boxSize && std::strlen(box.get()) == n, "ComposeMessage: wrong length");
    kf::Check(std::string(box.get()) == Composed(whole, kArgument, boxSize), "ComposeMessage: wrong text for " + whole);
  }

  ShowInstallError(key, (data[1] & 1) != 0 ? kArgument : nullptr);
  return 0;
}

// The launcher's command expansion and the layer's formatter.
//
// Byte 0 even: the rest (up to a NUL, at most 519 characters) is a command
// template in the launcher's command buffer, and byte 0 / 2 % 3 picks a work
// folder path of about 60, 120 or 252 characters. A template the payload
// reader would accept must expand to the template with every "%s" replaced by
// the path and every "%%" by "%", or be refused with "file corrupt" when that
// does not fit the buffer; any other template must be refused too.
//
// Byte 0 odd: byte 1 gives a buffer size, the rest (up to a NUL) is a format
// for wsprintfA and wnsprintfA. The formatter takes one argument for each of
// its conversions (%s, %c, %d, %i, %u, %x, %X after flags, width, precision
// and an "l" or "h") and none for anything else; the target reads the format
// the same way, cuts it before a seventh conversion and passes exactly the
// arguments it asks for, of the right kinds (fixed strings, a null string,
// fixed numbers). Buffers are exactly as large as the formatter is told, so
// AddressSanitizer sees any write past them. The two must agree, and their
// results must be terminated texts of the length they return.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "launcher.h"
#include "platform/services.h"

namespace {

namespace kf = kelvast::fuzz;
namespace kl = kelvast::launcher;
namespace fs = std::filesystem;

constexpr std::size_t kCommandChars = kl::kCommandSize - 1;
constexpr std::size_t kWsprintfLimit = 1024;
constexpr std::size_t kMaxArguments = 6;

struct Folders {
  std::vector<std::string> tmp;  // three TMP values of different lengths
  int current = -1;              // the one the launcher's state was formed from
};

Folders& TheFolders() {
  static Folders* folders = new Folders;
  return *folders;
}

// ---------------------------------------------------------------- templates

std::string Expected(std::string_view text, const std::string& path) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      out += path;
      ++i;
    } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Without a "%" that starts anything but "%s" (at most three) or "%%".
bool ReaderAccepts(std::string_view text) {
  int conversions = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 == text.size()) return false;
    if (text[i + 1] == 's') {
      if (++conversions > 3) return false;
    } else if (text[i + 1] != '%') {
      return false;
    }
    ++i;
  }
  return true;
}

void UseFolder(int index) {
  Folders& folders = TheFolders();
  if (folders.current == index) return;
  kl::ResetLauncherState();
  kf::SetEnvironment("TMP", folders.tmp[static_cast<std::size_t>(index)]);
  kl::CreateWorkFolder();
  folders.current = index;
}

void FuzzTemplate(std::uint8_t selector, std::string_view rest) {
  UseFolder(selector / 2 % 3);
  const std::string folder = kl::WorkFolderPath();
  std::string text(rest.substr(0, rest.find('\0')));
  if (text.size() > kCommandChars) text.resize(kCommandChars);
  char* buffer = kl::CommandBuffer();
  std::memset(buffer, 0, kl::kCommandSize);
  std::memcpy(buffer, text.data(), text.size());

  bool refused = false;
  try {
    kl::ExpandCommand();
  } catch (const kl::CError& error) {
    kf::Check(error.Code() == 1392, "a refusal with code " + std::to_string(error.Code()));
    refused = true;
  }
  if (!ReaderAccepts(text)) {
    kf::Check(refused, "expanded a template the reader refuses: " + text);
    kf::Check(std::string(buffer) == text, "a refused template changed the buffer");
    return;
  }
  const std::string expected = Expected(text, folder);
  if (expected.size() > kCommandChars) {
    kf::Check(refused, "an expansion longer than the buffer was not refused");
    kf::Check(std::string(buffer) == text, "a refused template changed the buffer");
  } else {
    kf::Check(!refused, "a template that fits was refused: " + text);
    kf::Check(std::string(buffer) == expected, "wrong expansion of " + text);
  }
}

// ---------------------------------------------------------------- formatter

enum class Kind { kText, kNumber };

// The arguments the formatter takes for `format`, in order; the format is cut
// before the conversion that would need more than kMaxArguments.
std::vector<Kind> Arguments(std::string& format) {
  std::vector<Kind> kinds;
  const char* p = format.c_str();
  while (*p != '\0') {
    if (*p != '%') {
      ++p;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      ++p;
      continue;
    }
    while (*p == '-' || *p == '0' || *p == '#') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == 'l' || *p == 'h') ++p;
    Kind kind;
    switch (*p) {
      case 's':
        kind = Kind::kText;
        break;
      case 'c':
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
        kind = Kind::kNumber;
        break;
      case '\0':
        continue;
      default:
        ++p;
        continue;
    }
    if (kinds.size() == kMaxArguments) {
      format.resize(static_cast<std::size_t>(start - format.c_str()));
      break;
    }
    kinds.push_back(kind);
    ++p;
  }
  return kinds;
}

const char* TextArgument(std::size_t index) {
  static const std::string kLong(700, 'L');
  static const char* const kTexts[] = {"C:\\Kelvast.tmp", "", nullptr, "%s%n%x%%", "\xE4\xF6\xFC", kLong.c_str()};
  return kTexts[index % (sizeof kTexts / sizeof kTexts[0])];
}

std::int32_t NumberArgument(std::size_t index) {
  static const std::int32_t kNumbers[] = {0, -1, 42, INT32_MIN, INT32_MAX, 0x7FFF8001, 65, -32768};
  return kNumbers[index % (sizeof kNumbers / sizeof kNumbers[0])];
}

// Calls `format(arguments...)` with arguments of the given kinds.
template <typename F, typename... A>
int CallWith(const F& format, const std::vector<Kind>& kinds, A... arguments) {
  constexpr std::size_t n = sizeof...(A);
  if constexpr (n == kMaxArguments) {
    return format(arguments...);
  } else {
    if (kinds.size() == n) return format(arguments...);
    if (kinds[n] == Kind::kText) return CallWith(format, kinds, arguments..., TextArgument(n));
    return CallWith(format, kinds, arguments..., NumberArgument(n));
  }
}

// "%c" of 0 puts a NUL inside the text, so only the end is looked at.
void CheckTerminated(const char* buffer, std::size_t size, std::size_t length, const std::string& who) {
  kf::Check(length < size && buffer[length] == '\0', who + ": the result is not a text of the length it returns");
}

void FuzzFormatter(std::uint8_t sizeByte, std::string_view rest) {
  std::string format(rest.substr(0, rest.find('\0')));
  const std::vector<Kind> kinds = Arguments(format);

  auto full = std::make_unique<char[]>(kWsprintfLimit);
  const int length = CallWith([&](auto... a) { return plat::wsprintfA(full.get(), format.c_str(), a...); }, kinds);
  kf::Check(length >= 0, "wsprintfA returned a negative length");
  CheckTerminated(full.get(), kWsprintfLimit, static_cast<std::size_t>(length), "wsprintfA");
  if (format.find('%') == std::string::npos) {
    kf::Check(static_cast<std::size_t>(length) == std::min(format.size(), kWsprintfLimit - 1),
              "a format without conversions has the wrong length");
    kf::Check(format.compare(0, static_cast<std::size_t>(length), full.get(), static_cast<std::size_t>(length)) == 0,
              "a format without conversions was not copied");
  }

  const std::size_t size = 1 + static_cast<std::size_t>(sizeByte) * 4;  // 1 .. 1021
  auto part = std::make_unique<char[]>(size);
  const int n = CallWith(
      [&](auto... a) { return plat::wnsprintfA(part.get(), static_cast<int>(size), format.c_str(), a...); }, kinds);
  if (n >= 0) {
    CheckTerminated(part.get(), size, static_cast<std::size_t>(n), "wnsprintfA");
    kf::Check(n == length && std::memcmp(part.get(), full.get(), static_cast<std::size_t>(n)) == 0,
              "wnsprintfA and wsprintfA disagree");
  } else {
    kf::Check(n == -1, "wnsprintfA returned " + std::to_string(n));
    CheckTerminated(part.get(), size, size - 1, "wnsprintfA (cut)");
    kf::Check(static_cast<std::size_t>(length) >= size - 1 && std::memcmp(part.get(), full.get(), size - 1) == 0,
              "a cut result is not the start of the whole one");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path base = kf::MakeScratchFolder("kelvast-fuzz-format");
  fs::create_directories(base / "root");
  kf::SetEnvironment("KELVAST_ROOT", (base / "root").string());
  kf::UnsetEnvironment("TEMP");
  // Work folder paths (TMP + "\Kelvast.tmp") of about 60, 120 and 252 characters.
  for (const std::size_t wanted : {std::size_t{0}, std::size_t{108}, std::size_t{240}}) {
    fs::path folder = base / ("t" + std::to_string(wanted));
    const std::size_t length = folder.string().size();
    if (wanted > length + 1) folder /= std::string(wanted - length - 1, 'p');
    fs::create_directories(folder);
    TheFolders().tmp.push_back(folder.string());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  if (data[0] % 2 == 0) {
    FuzzTemplate(data[0], std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    FuzzFormatter(data[1], rest);
  }
  return 0;
}

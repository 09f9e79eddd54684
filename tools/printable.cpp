/*
 * Copies printable ASCII and well-formed UTF-8 sequences unchanged and writes every other byte as
 * a backslash-x escape.
 */
#include "printable.h"

#include "json.h"

namespace kelvast::pack {

std::string Printable(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t n = c >= 0x80 ? Utf8SequenceLength(text, i) : 0;
    // U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F, so U+0085 comes out as
    // \xc2\x85.
    const bool c1Control = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (n != 0 && !c1Control) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    // A length of 0 is taken as malformed, and only that one byte is escaped.
    for (std::size_t k = 0; k < (n != 0 ? n : 1); ++k) {
      escape(static_cast<unsigned char>(text[i + k]));
    }
    i += n != 0 ? n : 1;
  }
  return out;
}

}  // namespace kelvast::pack

// Text from a launcher file (names, the command template) as the plain output
// shows it: a name can hold any byte but NUL, and a newline or an escape
// sequence must not reach the terminal or fake a line of the listing.
#pragma once

#include <string>
#include <string_view>

namespace kelvast::pack {

// `text` with every control character (bytes 0x01 to 0x1F, 0x7F, and the
// C1 controls U+0080 to U+009F written in UTF-8) and every byte that is not
// part of well-formed UTF-8 written as "\xNN", two lower-case hexadecimal
// digits a byte. Names cannot hold "\", so an escape in a name is never the
// name's own text.
std::string Printable(std::string_view text);

}  // namespace kelvast::pack

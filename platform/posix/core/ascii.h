// Letter case as the layer ignores it in names, keys and paths: the ASCII
// letters only, whatever the host's locale says.
#pragma once

#include <cstddef>
#include <string_view>

namespace plat::detail {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal texts when ASCII letter case is ignored.
constexpr bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace plat::detail

// The command line of a started program split into its arguments, by the
// rules of the platform's C runtime.
#include <string>
#include <string_view>
#include <vector>

#include "posix/processes/processes.h"

namespace plat::process {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    while (i < n && IsBlank(text[i])) ++i;
    // Trailing blanks end the loop without adding an empty argument.
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    while (i < n) {
      const char c = text[i];
      if (IsBlank(c) && !quoted) break;
      if (c == '\\') {
        std::size_t count = 0;
        while (i < n && text[i] == '\\') {
          ++count;
          ++i;
        }
        // For example, three backslashes then a quote give one backslash and a literal quote; two
        // give one backslash, and the quote then toggles quoting below.
        if (i < n && text[i] == '"') {
          argument.append(count / 2, '\\');
          if (count % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          // Backslashes not followed by a quote are kept as written.
          argument.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes, a doubled quote yields one quote and quoting stays on.
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          argument += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      argument += c;
      ++i;
    }
    // A pair of quotes with nothing between still gives an empty argument.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace plat::process

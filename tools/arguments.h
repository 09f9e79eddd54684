// The command line of kelvast-pack: one parser for every command, with one
// set of rules.
//
// - Options come before, between or after the operands, up to "--"; every
//   argument after "--" is an operand, whatever it looks like.
// - An argument that begins with "-" and is more than "-" itself is an
//   option. One the command does not know, long or short, is reported as
//   unknown.
// - An option that takes a value takes the next argument, or the text after
//   "=" ("--level=9"). An option given twice is refused.
// - "--help" or "-h" asks for the command's help, wherever it stands before "--".
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvast::pack {

struct OptionSpec {
  const char* name;   // "--level"
  const char* value;  // the value's placeholder ("N"), or nullptr for a switch
};

// A command's line as the user gave it, parsed.
struct ParsedArguments {
  bool help = false;
  std::map<std::string, std::string> values;  // option -> value ("" for a switch)
  std::vector<std::string> operands;

  bool Has(const std::string& option) const { return values.count(option) != 0; }
  std::optional<std::string> Value(const std::string& option) const;
};

// A mistake in the command line; the text says what, without the tool's name.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `args` (the arguments after the command's name) against `options`.
// Throws UsageError naming the command (`verb`) and the mistake.
ParsedArguments ParseArguments(const std::string& verb, const std::vector<OptionSpec>& options,
                               const std::vector<std::string>& args);

}  // namespace kelvast::pack

/*
 * Parses a command's arguments in one pass, left to right, into a ParsedArguments, following the
 * rules set out in arguments.h; Value then reads an option back, with no value when the option was
 * not given.
 */
#include "arguments.h"

#include <algorithm>

namespace kelvast::pack {

// A switch is stored as "", so Value gives "" for a given switch and no value only for an option
// that was not given.
std::optional<std::string> ParsedArguments::Value(const std::string& option) const {
  const auto at = values.find(option);
  if (at == values.end()) {
    return std::nullopt;
  }
  return at->second;
}

ParsedArguments ParseArguments(const std::string& verb, const std::vector<OptionSpec>& options,
                               const std::vector<std::string>& args) {
  ParsedArguments parsed;
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-", an empty argument and every argument after "--" are operands, so they keep their
    // order among the operands.
    if (optionsDone || a.size() < 2 || a[0] != '-') {
      parsed.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    // Help is noted and parsing goes on, so a later unknown option still throws.
    if (a == "--help" || a == "-h") {
      parsed.help = true;
      continue;
    }
    // Only a long option is split at '=': "--level=9" gives the name "--level" and the value "9",
    // while "-l=9" stays whole and is looked up as that name.
    const std::size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    const std::string name = a.substr(0, equals);
    const auto spec = std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) { return name == o.name; });
    if (spec == options.end()) {
      throw UsageError(verb + ": unknown option " + name);
    }
    // A switch is stored with "", so giving a switch twice is refused too.
    if (parsed.Has(name)) {
      throw UsageError(verb + ": " + name + " is given twice");
    }
    if (spec->value == nullptr) {
      if (equals != std::string::npos) {
        throw UsageError(verb + ": " + name + " takes no value");
      }
      parsed.values[name] = "";
    } else if (equals != std::string::npos) {
      parsed.values[name] = a.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      parsed.values[name] = args[++i];
    } else {
      throw UsageError(verb + ": " + name + " needs a value (" + spec->value + ")");
    }
  }
  return parsed;
}

}  // namespace kelvast::pack

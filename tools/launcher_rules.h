// Why kelvast-pack refuses a command template or a file name, as texts that
// follow the thing refused ("is empty; ..."), or empty when it is accepted.
// TemplateProblem and NameProblem (launcher_file.h) are what `create` checks;
// these are the rules of ReadRules::kLauncher.
#pragma once

#include <string>

namespace kelvast::pack {

// Why a launcher would not run this template, or empty when it would: it
// must start something, and its expansion must fit the command buffer even
// under the shortest work folder.
std::string LauncherTemplateProblem(const std::string& text);
// Why a launcher would not extract a file of this name, or empty when it would.
std::string LauncherNameProblem(const std::string& name);
// The key under which the work folder knows a name.
std::string FoldedName(std::string name);

}  // namespace kelvast::pack

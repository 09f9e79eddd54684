// Why kelvast-pack refuses a command template or a file name, as texts that
// follow the thing refused ("is empty; ..."), or empty when it is accepted.
// TemplateProblem and NameProblem (launcher_file.h) are what `create` checks;
// these are the rules of ReadRules::kLauncher.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "payload/rules.h"

namespace kelvast::pack {

// Why a launcher would not run this template, or empty when it would: it
// must start something, and its expansion must fit the command buffer even
// under the shortest work folder.
std::string LauncherTemplateProblem(const std::string& text);
// Why a launcher would not extract a file of this name, or empty when it would.
std::string LauncherNameProblem(const std::string& name);
// The key under which the work folder knows a name.
std::string FoldedName(std::string name);

// What a launcher puts behind its temporary folder to make the work folder
// (the shortest work folder without its "C:\\").
constexpr std::string_view kWorkFolderLeaf = payload::kShortestWorkFolder.substr(3);
// How much longer a private work folder's name is than the shared one's
// (".XXXXXX" behind it), which a run makes when another run holds the shared one.
constexpr std::size_t kPrivateFolderExtra = 7;
// LongestTmpForTemplate's answer for a template that does not name the work folder.
constexpr std::size_t kUnlimitedTmp = static_cast<std::size_t>(-1);
// The most characters the temporary folder may have, its closing "\"
// included ("C:\" has 3), for a file of a name this long to fit under the
// work folder there: the joined path within 259 characters. 0 when none.
std::size_t LongestTmpForName(std::size_t nameLength);
// The same for the template: its expansion within 519 characters.
std::size_t LongestTmpForTemplate(const std::string& text);

}  // namespace kelvast::pack

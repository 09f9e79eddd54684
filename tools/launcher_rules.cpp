/*
 * Judges command templates and file names, and finds the payload file a template would start.
 * TemplateProblem and NameProblem give the stricter rules of `create`. The Launcher variants
 * accept what IsValidTemplate, IsPlainFileName and the length limits allow, and ask the stricter
 * checks only for the wording of a refusal. ProgramPartOf and ProgramWords turn a template's
 * program part into candidate file names: WorkFolderProgram covers programs under "%s" and a
 * separator, SearchedProgram bare names found by search. The LongestTmp functions work out how
 * long the temporary folder may be before names or the expanded template overflow their buffers.
 */
#include "launcher_rules.h"

#include "launcher_file.h"
#include "payload/rules.h"
#include "platform/services.h"

namespace kelvast::pack {

namespace rules = kelvast::payload;

// Each character goes through rules::FoldCase, so two names that fold equal count as one name in
// the duplicate checks of both reader and writer.
std::string FoldedName(std::string name) {
  for (char& c : name) {
    c = rules::FoldCase(c);
  }
  return name;
}

std::string TemplateProblem(const std::string& text) {
  // Length is checked first, so an over-long template is reported by its length even if it also
  // has a bad "%".
  if (text.size() > rules::kCommandBufferSize - 1) {
    return "is " + std::to_string(text.size()) + " characters long; a launcher takes at most " +
           std::to_string(rules::kCommandBufferSize - 1);
  }
  if (text.empty()) {
    return "is empty; there would be nothing to run";
  }
  // Counts "%s" only: "%%" is skipped whole. For "a%%s", i=1 sees "%%" and jumps to 2, then the
  // "s" at 3 is plain text, so conversions stays 0.
  int conversions = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      continue;
    }
    // A "%" as the last character also lands here; the position given counts from 1.
    if (i + 1 >= text.size() || (text[i + 1] != 's' && text[i + 1] != '%')) {
      return "holds a \"%\" that starts neither \"%s\" nor \"%%\" (at character " + std::to_string(i + 1) + ")";
    }
    conversions += text[++i] == 's' ? 1 : 0;
  }
  if (conversions > rules::kMaxConversions) {
    return "holds " + std::to_string(conversions) + " \"%s\"; a launcher fills in at most " +
           std::to_string(rules::kMaxConversions);
  }
  // Only reached when every local check passed; IsValidTemplate has the last word.
  return rules::IsValidTemplate(text) ? "" : "is refused by the launcher";
}

std::string NameProblem(const std::string& name) {
  // Checks run in this order, so the first problem found is the one reported; the empty-name check
  // comes first so that front() below always has a character.
  if (name.empty() || name == "." || name == "..") {
    return "is not a file name";
  }
  if (name.size() > rules::kMaxPackedNameLength) {
    return "is " + std::to_string(name.size()) + " characters long; at most " +
           std::to_string(rules::kMaxPackedNameLength) + " fit under the shortest work folder \"" +
           std::string(rules::kShortestWorkFolder) + "\\\"";
  }
  if (name.find_first_of(plat::kPathSeparators) != std::string::npos) {
    return "holds a folder separator (\"\\\" or \"/\")";
  }
  if (name.find(':') != std::string::npos) {
    return "holds a \":\" (a drive or stream mark)";
  }
  if (name.front() == '.') {
    return "begins with \".\"; the launcher leaves such files behind in its work folder";
  }
  return rules::IsPackableName(name) ? "" : "is refused by the launcher";
}

// When IsValidTemplate refuses, TemplateProblem also ends at IsValidTemplate, so it always returns
// a non-empty reason here, at worst "is refused by the launcher".
std::string LauncherTemplateProblem(const std::string& text) {
  if (!rules::IsValidTemplate(text)) {
    return TemplateProblem(text);
  }
  if (text.empty()) {
    return "is empty; a launcher would start nothing";
  }
  // Counts the length of the command once filled in: each "%s" adds the shortest work folder's
  // length, "%%" adds 1. With a folder of length L, "%s\\a.exe" expands to L + 6.
  std::size_t expanded = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      expanded += text[++i] == 's' ? rules::kShortestWorkFolder.size() : 1;
    } else {
      ++expanded;
    }
  }
  if (expanded > rules::kCommandBufferSize - 1) {
    return "expands to " + std::to_string(expanded) + " characters under the work folder \"" +
           std::string(rules::kShortestWorkFolder) + "\"; a launcher runs at most " +
           std::to_string(rules::kCommandBufferSize - 1);
  }
  return "";
}

// Plain names within the packed-name limit pass at once. Otherwise NameProblem supplies the
// reason, or a generic one when NameProblem itself would have accepted the name.
std::string LauncherNameProblem(const std::string& name) {
  if (rules::IsPlainFileName(name) && name.size() <= rules::kMaxPackedNameLength) {
    return "";
  }
  const std::string why = NameProblem(name);
  return why.empty() ? "is refused by the launcher" : why;
}

}  // namespace kelvast::pack

namespace kelvast::pack {

namespace {

// The program part of a template: where it starts (behind a leading "#" and
// a quote), whether it is quoted, and the text from there on.
struct ProgramPart {
  // Index in the full template where the program starts: 0, 1 after "#", or one more after an
  // opening quote ("#\"x\"" gives 2).
  std::size_t at = 0;
  bool quoted = false;
  std::string text;
};

ProgramPart ProgramPartOf(const std::string& text) {
  ProgramPart part;
  // rfind('#', 0) == 0 tests whether the text starts with "#".
  part.at = text.rfind('#', 0) == 0 ? 1 : 0;
  if (text.compare(part.at, 1, "\"") == 0) {
    part.quoted = true;
    ++part.at;
  }
  part.text = text.substr(part.at);
  return part;
}

// The words that a program search could take the program part `text` to be
// (for "my setup.exe /q": "my", "my setup.exe" and "my setup.exe /q"; a
// quoted one is the quoted word alone), "%%" made "%"; a word without an
// extension stands for itself and for itself with ".exe".
std::vector<std::string> ProgramWords(const std::string& text, bool quoted) {
  std::string rest;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" that is the last character falls to the else branch and is kept as it is.
    if (text[i] == '%' && i + 1 < text.size()) {
      rest += text[i + 1] == 's' ? "%s" : "%";  // "%s": another work folder, no name of a plain file
      ++i;
    } else {
      rest += text[i];
    }
  }
  std::vector<std::string> words;
  if (quoted) {
    // Takes the text up to the closing quote, or all of it when there is none, since find then
    // gives npos.
    words.push_back(rest.substr(0, rest.find('"')));
  } else {
    for (std::size_t blank = rest.find(' '); blank != std::string::npos; blank = rest.find(' ', blank + 1)) {
      words.push_back(rest.substr(0, blank));
    }
    words.push_back(rest);
  }
  std::vector<std::string> names;
  for (const std::string& word : words) {
    if (word.empty()) {
      continue;
    }
    names.push_back(word);
    const std::size_t separator = word.find_last_of(plat::kPathSeparators);
    const std::size_t dot = word.rfind('.');
    // A dot only counts as an extension when it follows the last separator: "v1.2/tool" gets
    // "v1.2/tool.exe" added, "tool.cmd" does not.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) {
      names.push_back(word + ".exe");
    }
  }
  return names;
}

}  // namespace

std::vector<std::string> WorkFolderProgram(const std::string& text) {
  const ProgramPart part = ProgramPartOf(text);
  // Only a program part that begins with "%s" and one separator has a work-folder program. The
  // words are taken from after the separator, so they are names relative to the work folder.
  if (part.text.size() < 3 || part.text.compare(0, 2, "%s") != 0 || !plat::IsPathSeparator(part.text[2])) {
    return {};
  }
  return ProgramWords(part.text.substr(3), part.quoted);
}

std::vector<std::string> SearchedProgram(const std::string& text) {
  const ProgramPart part = ProgramPartOf(text);
  // A program under "%s" is never searched for. Of the other words, only bare names with no
  // separator or ":" are kept, since only those go through the program search.
  if (part.text.rfind("%s", 0) == 0) {
    return {};
  }
  std::vector<std::string> names;
  for (std::string& word : ProgramWords(part.text, part.quoted)) {
    if (word.find_first_of(plat::kPathSeparators) == std::string::npos && word.find(':') == std::string::npos) {
      names.push_back(std::move(word));
    }
  }
  return names;
}

// Puts "%s" and the separator where the program starts, after any "#" and opening quote: "\"a
// b.exe\" x" with '\\' becomes "\"%s\\a b.exe\" x".
std::string InWorkFolder(const std::string& text, char separator) {
  std::string fixed = text;
  return fixed.insert(ProgramPartOf(text).at, std::string("%s") + separator);
}

std::size_t LongestTmpForName(std::size_t nameLength) {
  // From the path buffer's usable length, takes away the work folder leaf and one more character
  // before the name. Whatever is left after the name is the room for the temporary folder.
  const std::size_t room = rules::kPathBufferSize - 1 - kWorkFolderLeaf.size() - 1;
  return nameLength > room ? 0 : room - nameLength;
}

std::size_t LongestTmpForTemplate(const std::string& text) {
  std::size_t fixed = 0;
  std::size_t folders = 0;
  // Splits the template into fixed characters and "%s" places. Each "%s" takes an equal share of
  // the room left, minus the leaf. With room 519, 19 fixed characters and two "%s", each share is
  // 250, and the answer is 250 minus the leaf's size.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      folders += text[++i] == 's' ? 1 : 0;
      fixed += text[i] == 's' ? 0 : 1;
    } else {
      ++fixed;
    }
  }
  const std::size_t room = rules::kCommandBufferSize - 1;
  // Tested before the room check, so a template with no "%s" is unlimited even when its fixed text
  // alone is too long.
  if (folders == 0) {
    return kUnlimitedTmp;
  }
  if (fixed > room) {
    return 0;
  }
  const std::size_t perFolder = (room - fixed) / folders;
  return perFolder < kWorkFolderLeaf.size() ? 0 : perFolder - kWorkFolderLeaf.size();
}

}  // namespace kelvast::pack

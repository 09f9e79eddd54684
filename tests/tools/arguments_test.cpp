// kelvast-pack's one command-line parser, and its help held together with
// the manual page: every command's options are the same in both, and the
// parser takes each of them.

#include "arguments.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "payload/rules.h"
#include "process_helpers.h"

namespace tools_test {
namespace {

using namespace testsupport;
using kelvast::pack::OptionSpec;
using kelvast::pack::ParseArguments;
using kelvast::pack::UsageError;

const std::vector<OptionSpec> kOptions = {{"--output", "FILE"}, {"--level", "0-9"}, {"--force", nullptr}};

TEST(ParseArguments, OneSetOfRules) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error;  // part of the UsageError, or empty
    std::map<std::string, std::string> values;
    std::vector<std::string> operands;
    bool help;
  };
  const std::vector<Case> cases = {
      {"options anywhere",
       {"a", "--force", "b", "--output", "o", "c"},
       "",
       {{"--force", ""}, {"--output", "o"}},
       {"a", "b", "c"},
       false},
      {"a value after =", {"--level=3", "a"}, "", {{"--level", "3"}}, {"a"}, false},
      {"a value that looks like an option", {"--output", "--force"}, "", {{"--output", "--force"}}, {}, false},
      {"everything after -- is an operand",
       {"--", "--force", "-h", "--", "-"},
       "",
       {},
       {"--force", "-h", "--", "-"},
       false},
      {"- alone is an operand", {"-", "--force"}, "", {{"--force", ""}}, {"-"}, false},
      {"help anywhere", {"a", "-h"}, "", {}, {"a"}, true},
      {"help after -- is an operand", {"--", "--help"}, "", {}, {"--help"}, false},
      {"unknown long option", {"--fast"}, "pack: unknown option --fast", {}, {}, false},
      {"unknown short option", {"a", "-f"}, "pack: unknown option -f", {}, {}, false},
      {"unknown option with a value", {"--speed=3"}, "pack: unknown option --speed", {}, {}, false},
      {"short form of a long option", {"-o", "x"}, "pack: unknown option -o", {}, {}, false},
      {"missing value", {"a", "--output"}, "pack: --output needs a value (FILE)", {}, {}, false},
      {"value for a switch", {"--force=yes"}, "pack: --force takes no value", {}, {}, false},
      {"given twice", {"--level", "1", "--level=2"}, "pack: --level is given twice", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const auto parsed = ParseArguments("pack", kOptions, c.args);
      EXPECT_EQ(c.error, "") << "no error";
      EXPECT_EQ(parsed.values, c.values);
      EXPECT_EQ(parsed.operands, c.operands);
      EXPECT_EQ(parsed.help, c.help);
    } catch (const UsageError& e) {
      EXPECT_NE(c.error, "") << e.what();
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// The long options in a text: "--name" in the help, "\-\-name" in the manual page.
std::set<std::string> OptionsIn(std::string text, bool manual) {
  if (manual) {
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  }
  const std::regex option(R"(--([a-z][a-z-]*))");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
    names.insert("--" + (*it)[1].str());
  }
  return names;
}

TEST(HelpAndManualPage, NameTheSameOptionsAndTheParserTakesThem) {
  const std::string manual = ReadFile(MAN_PAGE_PATH);
  const std::size_t synopsisAt = manual.find(".SH SYNOPSIS");
  const std::size_t descriptionAt = manual.find(".SH DESCRIPTION");
  const std::size_t optionsAt = manual.find(".SH OPTIONS");
  ASSERT_NE(synopsisAt, std::string::npos);
  ASSERT_NE(descriptionAt, std::string::npos);
  ASSERT_NE(optionsAt, std::string::npos);
  const std::string synopsis = manual.substr(synopsisAt, descriptionAt - synopsisAt);
  const std::string options = manual.substr(optionsAt, manual.find("\n.SH ", optionsAt + 1) - optionsAt);

  const RunResult main = RunProgram({KELVAST_PACK_PATH, "help"});
  ASSERT_EQ(main.exitCode, 0);
  std::set<std::string> documented;
  for (const char* command : {"create", "list", "verify", "compress", "expand"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(main.out.find(std::string("  ") + command + " "), std::string::npos) << main.out;
    const RunResult help = RunProgram({KELVAST_PACK_PATH, "help", command});
    ASSERT_EQ(help.exitCode, 0);
    const std::string usage = help.out.substr(0, help.out.find("\n\n"));
    // The command's lines of the synopsis: from ".B kelvast-pack COMMAND" to the next ".br".
    const std::size_t at = synopsis.find(std::string(".B kelvast-pack ") + command + "\n");
    ASSERT_NE(at, std::string::npos) << synopsis;
    const std::string lines = synopsis.substr(at, synopsis.find("\n.br", at) - at);
    EXPECT_EQ(OptionsIn(usage, false), OptionsIn(lines, true)) << usage << "\n----\n" << lines;
    for (const std::string& option : OptionsIn(usage, false)) {
      documented.insert(option);
      EXPECT_NE(help.out.find("  " + option), std::string::npos) << option << " is not described by the help";
      // The parser takes it: whatever else goes wrong, it is not unknown.
      const RunResult r = RunProgram({KELVAST_PACK_PATH, command, option, "value"});
      EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << option << ": " << r.err;
    }
  }
  // Every option of the manual's OPTIONS section is one some command takes.
  EXPECT_EQ(OptionsIn(options, true), documented);
  for (const char* global : {"\\-\\-version", "\\-\\-help", "help"}) {
    EXPECT_NE(synopsis.find(global), std::string::npos) << global;
  }
}

// The rules' limits are written once, in the code; the manual page is prose
// and states them by hand, so it is held to the code here, as is the help.
TEST(HelpAndManualPage, StateTheNameLimitAndTheShortestWorkFolderOfTheRules) {
  namespace payload = kelvast::payload;
  const std::string longest = "longer than " + std::to_string(payload::kMaxPackedNameLength) + " characters";
  std::string folderInRoff;  // the roff text of C:\Kelvast.tmp (a backslash is written \e)
  for (const char c : payload::kShortestWorkFolder) folderInRoff += c == '\\' ? std::string("\\e") : std::string(1, c);

  const std::string manual = ReadFile(MAN_PAGE_PATH);
  EXPECT_NE(manual.find(longest), std::string::npos) << "the manual page does not say: " << longest;
  EXPECT_NE(manual.find(".IR " + folderInRoff + "\\e ;"), std::string::npos) << folderInRoff;
  EXPECT_NE(manual.find(".I " + std::string(payload::kWorkFolderName) + "\n"), std::string::npos);

  const RunResult create = RunProgram({KELVAST_PACK_PATH, "help", "create"});
  ASSERT_EQ(create.exitCode, 0);
  EXPECT_NE(create.out.find(longest), std::string::npos) << create.out;
  EXPECT_NE(create.out.find("\"" + std::string(payload::kShortestWorkFolder) + "\\\""), std::string::npos)
      << create.out;
}

}  // namespace
}  // namespace tools_test

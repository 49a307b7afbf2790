// The program's command line: the answers to --help and --version as GNU
// programs give them, the terminal mode's options, every other line refused
// with a pointer to --help; and the manual page and the bash completion held
// against the one table of options.
#include "app/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "res/version.h"

namespace pendrake {

namespace {

// The whole expected error text, compared with EXPECT_EQ, so wording, quotes and both line ends
// count. Refusal("invalid option -- 'x'") gives the line "pendrake: invalid option -- 'x'" and
// then the pointer to --help.
std::string Refusal(const std::string& complaint) {
  return "pendrake: " + complaint + "\nTry 'pendrake --help' for more information.\n";
}

CommandLineRequest Parse(const std::vector<std::string_view>& arguments) {
  return ParseCommandLine(arguments);
}

// One command line and what must come of it. The negative statuses stand for the two outcomes that
// do not exit at once; for those err is not looked at.
struct Case {
  const char* name;
  std::vector<std::string_view> arguments;  // after the program's own name
  int status;                               // -1: the dialog starts; -2: the terminal mode
  std::string err;
};

class CommandLineTest : public testing::TestWithParam<Case> {};

// The status picks which alternative of the request must be held; only an answer that ends the
// program has texts to compare.
TEST_P(CommandLineTest, AnswersOrStarts) {
  const Case& c = GetParam();
  const CommandLineRequest request = Parse(c.arguments);
  if (c.status == -1) {
    EXPECT_TRUE(std::holds_alternative<StartDialog>(request));
  } else if (c.status == -2) {
    EXPECT_TRUE(std::holds_alternative<QueryOptions>(request));
  } else {
    // Stops the case here on another alternative, since std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<AnswerAndExit>(request));
    const auto& answer = std::get<AnswerAndExit>(request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.err, c.err);
    // Output goes with status 0 alone: help and version must print something, a refusal must leave
    // it empty.
    EXPECT_EQ(answer.out.empty(), c.status != 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    testing::Values(
        Case{"Nothing", {}, -1, ""}, Case{"Help", {"--help"}, 0, ""},
        Case{"HelpShort", {"-h"}, 0, ""}, Case{"Version", {"--version"}, 0, ""},
        Case{"VersionShort", {"-V"}, 0, ""}, Case{"Query", {"--query", "127.0.0.1"}, -2, ""},
        Case{"HelpBesideQuery", {"--query", "127.0.0.1", "--help"}, 0, ""},
        Case{"UnknownLongOption",
             {"--server=127.0.0.1"},
             2,
             Refusal("unrecognized option '--server'")},
        Case{"UnknownShortOption", {"-x"}, 2, Refusal("invalid option -- 'x'")},
        Case{"UnknownBesideHelp",
             {"--help", "--frobnicate"},
             2,
             Refusal("unrecognized option '--frobnicate'")},
        Case{"Operand", {"127.0.0.1"}, 2, Refusal("extra operand '127.0.0.1'")},
        Case{"OperandAfterDoubleDash", {"--", "--help"}, 2, Refusal("extra operand '--help'")},
        Case{"ValueForAFlag",
             {"--help=all"},
             2,
             Refusal("option '--help' doesn't allow an argument")},
        Case{"TerminalOptionWithoutQuery",
             {"--json"},
             2,
             Refusal("option '--json' belongs to the terminal mode: give --query SERVER too")},
        // A second server would silently replace the first.
        Case{"QueryTwice",
             {"--query", "a.example", "--query", "b.example"},
             2,
             Refusal("option '--query' is given more than once")},
        Case{"RequestsTwice",
             {"--query", "a", "--requests=2", "--requests", "3"},
             2,
             Refusal("option '--requests' is given more than once")},
        Case{"NtsPortWithoutNts",
             {"--query", "a", "--nts-port", "4460"},
             2,
             Refusal("option '--nts-port' belongs to --nts")},
        // The key exchange names the NTP port; a second one would be ignored.
        Case{"PortWithNts",
             {"--query", "a", "--nts", "--port", "123"},
             2,
             Refusal("options '--port' and '--nts' exclude each other: the key exchange names "
                     "the NTP port")}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Order on the line decides, in both directions and for long and short spellings alike.
TEST(CommandLineTest, TheFirstOfHelpAndVersionIsAnswered) {
  const auto version = std::get<AnswerAndExit>(Parse({"--version", "--help"}));
  EXPECT_EQ(version.out, "pendrake (Pendrake) " + std::string(PENDRAKE_VERSION_TEXT) +
                             "\nCopyright (C) 2026 Pendrake Developers\n");
  const auto help = std::get<AnswerAndExit>(Parse({"-h", "-V"}));
  EXPECT_THAT(help.out, testing::StartsWith("Usage: pendrake [OPTION]\n"
                                            "  or:  pendrake --query SERVER [OPTION]...\n"));
}

// Values are given both ways, joined by "=" and as the next argument, and each must land in its
// own field.
TEST(CommandLineTest, TheTerminalModesValuesAreRead) {
  const auto options = std::get<QueryOptions>(
      Parse({"--query=ntp.example", "--requests", "10", "--period=3", "--port", "4123", "--json"}));
  EXPECT_EQ(options.server, "ntp.example");
  EXPECT_EQ(options.requests, 10);
  EXPECT_EQ(options.period, 3);
  EXPECT_EQ(options.port, 4123);
  EXPECT_TRUE(options.json);
  // A second line is needed because --port and --nts exclude each other, and --nts-port is refused
  // without --nts.
  const auto nts = std::get<QueryOptions>(
      Parse({"--query=ntp.example", "--nts", "--nts-port", "4461", "--nts-ca", "ca.pem"}));
  EXPECT_TRUE(nts.nts);
  EXPECT_EQ(nts.nts_port, 4461);
  EXPECT_EQ(nts.nts_ca, "ca.pem");
}

// --help lists every option of the table, one line each, GNU style.
TEST(CommandLineTest, HelpListsEveryOption) {
  const std::string help = std::get<AnswerAndExit>(Parse({"--help"})).out;
  for (const CommandLineOption& option : CommandLineOptions()) {
    // A short name of 0 means the option has none; six spaces then fill the width of "  -h, ", so
    // the long names line up.
    std::string names = option.short_name != 0 ? std::string("  -") + option.short_name + ", --"
                                               : std::string("      --");
    names += std::string(option.name);
    if (!option.value_name.empty())
      names += " " + std::string(option.value_name);
    // The newline ties the name to the start of a line, and the closing space keeps "--nts" from
    // being found in "--nts-port".
    EXPECT_THAT(help, testing::HasSubstr("\n" + names + " ")) << option.name;
    EXPECT_THAT(help, testing::HasSubstr(" " + std::string(option.help) + "\n")) << option.name;
  }
}

// A file that cannot be opened gives an empty string, which the callers assert against before they
// compare anything.
std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The piece starts with `from` itself and stops before `to`. If either marker is missing the
// result is empty, so a renamed heading yields no options and the comparison with the table fails.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t begin = text.find(from);
  const std::size_t end = text.find(to, begin);
  return begin == text.npos || end == text.npos ? std::string() : text.substr(begin, end - begin);
}

// The long options a text names in `form` (whose one group is the name),
// roff's escaped hyphens read as hyphens.
std::set<std::string> NamedOptions(std::string text, const std::string& form) {
  // Works on the by-value copy, so the caller's text keeps its escapes.
  for (std::size_t at = 0; (at = text.find("\\-", at)) != std::string::npos;)
    text.replace(at, 2, "-");
  std::set<std::string> names;
  // Must be a named object: the iterators keep a pointer to it.
  const std::regex pattern(form);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

// With true, only the options of the terminal mode; with false, the whole table.
std::set<std::string> TableOptions(bool terminal_mode_only) {
  std::set<std::string> names;
  for (const CommandLineOption& option : CommandLineOptions())
    if (option.terminal_mode || !terminal_mode_only)
      names.insert(std::string(option.name));
  return names;
}

// The manual page's synopsis shows the terminal mode's options, and its
// OPTIONS section describes every option with the value the table names.
TEST(CommandLineDocumentsTest, TheManualPageNamesEveryOptionOfTheTable) {
  const std::string page = ReadFile(PENDRAKE_MANUAL_PAGE);
  ASSERT_FALSE(page.empty()) << PENDRAKE_MANUAL_PAGE;
  const std::string synopsis = Between(page, ".SH SYNOPSIS", ".SH DESCRIPTION");
  // Sets are compared for equality, so an option too many in the synopsis fails as well as one
  // left out.
  EXPECT_EQ(NamedOptions(synopsis, R"(--([a-z-]+))"), TableOptions(true));
  const std::string options = Between(page, ".SH OPTIONS", ".SH EXIT STATUS");
  // Counts only options that open a .B, .BI or .BR line, with or without a short form before them,
  // as in .BR -h ", " --help. Mentions in running text do not count.
  EXPECT_EQ(NamedOptions(options, R"(\n\.B[IR]? (?:-[a-zA-Z] *" *, *" *)?--([a-z-]+))"),
            TableOptions(false));
  for (const CommandLineOption& option : CommandLineOptions()) {
    if (option.value_name.empty())
      continue;
    // Searches the raw section, where the leading hyphens are still escaped: an option query with
    // the value SERVER needs .BI \-\-query " SERVER".
    EXPECT_THAT(options, testing::HasSubstr(".BI \\-\\-" + std::string(option.name) + " \" " +
                                            std::string(option.value_name) + "\""));
  }
}

// The completion offers exactly the table's options.
TEST(CommandLineDocumentsTest, TheCompletionOffersEveryOptionOfTheTable) {
  const std::string script = ReadFile(PENDRAKE_BASH_COMPLETION);
  ASSERT_FALSE(script.empty()) << PENDRAKE_BASH_COMPLETION;
  // The start marker includes the first option's two hyphens, as Between keeps it; without them
  // that option would not match the pattern.
  const std::string offered = Between(script, "compgen -W '--", "' -- \"$cur\"))\n}");
  EXPECT_EQ(NamedOptions(offered, R"(--([a-z-]+))"), TableOptions(false));
}

}  // namespace

}  // namespace pendrake

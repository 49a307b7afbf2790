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

#include "base/decimal_text.h"
#include "res/version.h"

namespace pendrake {

namespace {

std::string Refusal(const std::string& complaint) {
  return "pendrake: " + complaint + "\nTry 'pendrake --help' for more information.\n";
}

CommandLineRequest Parse(const std::vector<std::string_view>& arguments) {
  return ParseCommandLine(arguments);
}

struct Case {
  const char* name;
  std::vector<std::string_view> arguments;  // after the program's own name
  int status;                               // -1: the dialog starts; -2: the terminal mode
  std::string err;
  std::string out = {};  // checked where given; otherwise only whether there is any
};

class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, AnswersOrStarts) {
  const Case& c = GetParam();
  const CommandLineRequest request = Parse(c.arguments);
  if (c.status == -1) {
    EXPECT_TRUE(std::holds_alternative<StartDialog>(request));
  } else if (c.status == -2) {
    EXPECT_TRUE(std::holds_alternative<QueryOptions>(request));
  } else {
    ASSERT_TRUE(std::holds_alternative<AnswerAndExit>(request));
    const auto& answer = std::get<AnswerAndExit>(request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.err, c.err);
    if (!c.out.empty())
      EXPECT_EQ(answer.out, c.out);
    else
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
        Case{"SixteenServers",
             {"--query", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12",
              "s13", "s14", "s15", "s16"},
             -2,
             ""},
        Case{"SeventeenServers",
             {"--query", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12",
              "s13", "s14", "s15", "s16", "s17"},
             2,
             Refusal("at most 16 servers, not 17")},
        Case{"AnEmptySecondServer",
             {"--query", "a.example", ""},
             2,
             Refusal("a SERVER after '--query' is empty: give a server name or address")},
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
                     "the NTP port")},
        // A monitor's check must not move the clock it watches; a usage error
        // of a plugin is UNKNOWN, said on its line.
        Case{"SetWithCheck",
             {"--query", "a", "--check", "--set"},
             3,
             "",
             "NTP UNKNOWN: options '--check' and '--set' exclude each other\n"},
        // With several servers the clock is set from the majority's
        // combined offset, each server authenticated with --nts, and one
        // deadline holds the whole run.
        Case{"SetWithSeveralServers", {"--query", "a", "b", "c", "--set"}, -2, ""},
        Case{"NtsWithSeveralServers",
             {"--query", "a", "b", "--nts", "--nts-port", "4460", "--nts-ca", "ca.pem"},
             -2,
             ""},
        Case{"SetNtsWithSeveralServers", {"--query", "a", "b", "c", "--nts", "--set"}, -2, ""},
        Case{"TimeoutWithSeveralServers", {"--query", "a", "b", "--check", "-t", "5"}, -2, ""},
        Case{"SetWithJsonAndMetrics",
             {"--query", "a", "--set", "--json", "--metrics", "a.prom"},
             -2,
             ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CommandLineTest, TheFirstOfHelpAndVersionIsAnswered) {
  const auto version = std::get<AnswerAndExit>(Parse({"--version", "--help"}));
  EXPECT_EQ(version.out, "pendrake (Pendrake) " + std::string(PENDRAKE_VERSION_TEXT) +
                             "\nCopyright (C) 2026 Pendrake Developers\n");
  const auto help = std::get<AnswerAndExit>(Parse({"-h", "-V"}));
  EXPECT_THAT(help.out, testing::StartsWith("Usage: pendrake [OPTION]\n"
                                            "  or:  pendrake --query SERVER [OPTION]...\n"));
}

TEST(CommandLineTest, TheTerminalModesValuesAreRead) {
  const auto options =
      std::get<QueryOptions>(Parse({"--query=ntp.example", "--requests", "10", "--period=3",
                                    "--port", "4123", "--json", "--set"}));
  EXPECT_EQ(options.server, "ntp.example");
  EXPECT_EQ(options.requests, 10);
  EXPECT_EQ(options.period, 3);
  EXPECT_EQ(options.port, 4123);
  EXPECT_TRUE(options.json);
  EXPECT_TRUE(options.set);
  EXPECT_FALSE(std::get<QueryOptions>(Parse({"--query", "a"})).set) << "set without being asked";
  const auto nts = std::get<QueryOptions>(
      Parse({"--query=ntp.example", "--nts", "--nts-port", "4461", "--nts-ca", "ca.pem"}));
  EXPECT_TRUE(nts.nts);
  EXPECT_EQ(nts.nts_port, 4461);
  EXPECT_EQ(nts.nts_ca, "ca.pem");
}

// Every word that is no option, before or after the others and after "--",
// is one more SERVER, in the order given.
TEST(CommandLineTest, MoreServersFollowTheFirst) {
  const auto options = std::get<QueryOptions>(
      Parse({"b.example", "--query", "a.example", "--json", "[::1]:4123", "--", "--c"}));
  EXPECT_EQ(options.server, "a.example");
  EXPECT_EQ(options.more_servers, (std::vector<std::string>{"b.example", "[::1]:4123", "--c"}));
  EXPECT_TRUE(options.json);
  EXPECT_TRUE(std::get<QueryOptions>(Parse({"--query", "a.example"})).more_servers.empty());
}

// --help lists every option of the table, one line each, GNU style: the
// --check group's options say so first, a number's values and the one that
// holds without the option come last.
TEST(CommandLineTest, HelpListsEveryOption) {
  const std::string help = std::get<AnswerAndExit>(Parse({"--help"})).out;
  for (const CommandLineOption& option : CommandLineOptions()) {
    std::string names = option.short_name != 0 ? std::string("  -") + option.short_name + ", --"
                                               : std::string("      --");
    names += std::string(option.name);
    if (!option.value_name.empty())
      names += " " + std::string(option.value_name);
    std::string line = std::string(option.help);
    if (option.group == OptionGroup::kCheck)
      line = "--check: " + line;
    if (option.group == OptionGroup::kNts)
      line = "--nts: " + line;
    if (const auto& values = option.whole_number)
      line += ", " + std::to_string(values->low) + " to " + std::to_string(values->high) + " (" +
              std::to_string(values->initial) + ")";
    EXPECT_THAT(help, testing::HasSubstr("\n" + names + " ")) << option.name;
    EXPECT_THAT(help, testing::HasSubstr(" " + line)) << option.name;
  }
}

// The value a whole-number option sets, or holds without it.
long ValueOf(const QueryOptions& options, std::string_view name) {
  if (name == "requests")
    return options.requests;
  if (name == "period")
    return options.period;
  if (name == "port")
    return options.port.value_or(123);  // SERVER's own port, else NTP's
  if (name == "nts-port")
    return options.nts_port.value_or(4460);  // SERVER's own port, else NTS-KE's
  ADD_FAILURE() << "no field known for --" << name;
  return -1;
}

// Each whole-number option takes its ends and refuses the numbers just
// beyond them, and without it the table's initial value holds.
TEST(CommandLineTest, WholeNumbersTakeTheirRangeAndNothingBeyond) {
  int numbers = 0;
  for (const CommandLineOption& option : CommandLineOptions()) {
    if (!option.whole_number)
      continue;
    ++numbers;
    const WholeNumberValues values = *option.whole_number;
    const std::string name(option.name);
    SCOPED_TRACE(name);
    // An option of the --nts group is read only with --nts.
    const std::string_view group = option.group == OptionGroup::kNts ? "--nts" : "--json";
    EXPECT_EQ(ValueOf(std::get<QueryOptions>(Parse({"--query", "a", group})), name),
              values.initial);
    for (const long taken : {values.low, values.high}) {
      const std::string argument = "--" + name + "=" + std::to_string(taken);
      const CommandLineRequest request = Parse({"--query", "a", group, argument});
      ASSERT_TRUE(std::holds_alternative<QueryOptions>(request)) << argument;
      EXPECT_EQ(ValueOf(std::get<QueryOptions>(request), name), taken);
    }
    for (const long refused : {values.low - 1, values.high + 1}) {
      const std::string argument = "--" + name + "=" + std::to_string(refused);
      const CommandLineRequest request = Parse({"--query", "a", group, argument});
      ASSERT_TRUE(std::holds_alternative<AnswerAndExit>(request)) << argument;
      EXPECT_EQ(std::get<AnswerAndExit>(request).err,
                Refusal("option '--" + name + "' takes a whole number from " +
                        std::to_string(values.low) + " to " + std::to_string(values.high) +
                        ", not '" + std::to_string(refused) + "'"));
    }
  }
  EXPECT_EQ(numbers, 4) << "--requests, --period, --port and --nts-port";
}

// The --check group's options are refused without --check and taken with it.
TEST(CommandLineTest, TheCheckGroupBelongsToCheck) {
  for (const CommandLineOption& option : CommandLineOptions()) {
    if (option.group != OptionGroup::kCheck)
      continue;
    const std::string argument =
        "--" + std::string(option.name) + (option.value_name.empty() ? "" : "=1");
    const CommandLineRequest alone = Parse({"--query", "a", argument});
    ASSERT_TRUE(std::holds_alternative<AnswerAndExit>(alone)) << argument;
    EXPECT_EQ(std::get<AnswerAndExit>(alone).err,
              Refusal("option '--" + std::string(option.name) + "' belongs to --check"));
    EXPECT_TRUE(std::holds_alternative<QueryOptions>(Parse({"--query", "a", "--check", argument})))
        << argument;
  }
}

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t begin = text.find(from);
  const std::size_t end = text.find(to, begin);
  return begin == text.npos || end == text.npos ? std::string() : text.substr(begin, end - begin);
}

// The long options a text names in `form` (whose one group is the name),
// roff's escaped hyphens read as hyphens.
std::set<std::string> NamedOptions(std::string text, const std::string& form) {
  for (std::size_t at = 0; (at = text.find("\\-", at)) != std::string::npos;)
    text.replace(at, 2, "-");
  std::set<std::string> names;
  const std::regex pattern(form);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

std::set<std::string> TableOptions(bool terminal_mode_only) {
  std::set<std::string> names;
  for (const CommandLineOption& option : CommandLineOptions())
    if (option.group != OptionGroup::kAny || !terminal_mode_only)
      names.insert(std::string(option.name));
  return names;
}

std::set<std::string> CheckGroup() {
  std::set<std::string> names;
  for (const CommandLineOption& option : CommandLineOptions())
    if (option.group == OptionGroup::kCheck)
      names.insert(std::string(option.name));
  return names;
}

// The manual page's synopsis shows the terminal mode's options, and its
// OPTIONS section describes every option with the value the table names.
TEST(CommandLineDocumentsTest, TheManualPageNamesEveryOptionOfTheTable) {
  const std::string page = ReadFile(PENDRAKE_MANUAL_PAGE);
  ASSERT_FALSE(page.empty()) << PENDRAKE_MANUAL_PAGE;
  const std::string synopsis = Between(page, ".SH SYNOPSIS", ".SH DESCRIPTION");
  EXPECT_EQ(NamedOptions(synopsis, R"(--([a-z-]+))"), TableOptions(true));
  const std::string options = Between(page, ".SH OPTIONS", ".SH EXIT STATUS");
  EXPECT_EQ(NamedOptions(options, R"(\n\.B[IR]? (?:-[a-zA-Z] *" *, *" *)?--([a-z-]+))"),
            TableOptions(false));
  for (const CommandLineOption& option : CommandLineOptions()) {
    if (option.value_name.empty())
      continue;
    EXPECT_THAT(options, testing::HasSubstr(".BI \\-\\-" + std::string(option.name) + " \" " +
                                            std::string(option.value_name) + "\""));
  }
}

// A number's item in the manual page gives its values and the one that holds
// without it as --help does; the monitoring plugin's part describes --check
// and its group, and nothing else.
TEST(CommandLineDocumentsTest, TheManualPageGivesTheTablesValuesAndGroups) {
  const std::string page = ReadFile(PENDRAKE_MANUAL_PAGE);
  ASSERT_FALSE(page.empty()) << PENDRAKE_MANUAL_PAGE;
  for (const CommandLineOption& option : CommandLineOptions()) {
    if (!option.whole_number)
      continue;
    const std::string item = Between(page, ".BI \\-\\-" + std::string(option.name) + " ", "\n.TP");
    const WholeNumberValues values = *option.whole_number;
    EXPECT_THAT(item, testing::HasSubstr(", " + std::to_string(values.low) + " to " +
                                         std::to_string(values.high) + " (" +
                                         std::to_string(values.initial) + ")"))
        << option.name;
  }
  std::set<std::string> plugin_part = CheckGroup();
  plugin_part.insert("check");
  EXPECT_EQ(NamedOptions(Between(page, ".SS Monitoring plugin", ".SH EXIT STATUS"),
                         R"(\n\.B[IR]? --([a-z-]+))"),
            plugin_part);
}

// The completion offers exactly the table's options.
TEST(CommandLineDocumentsTest, TheCompletionOffersEveryOptionOfTheTable) {
  const std::string script = ReadFile(PENDRAKE_BASH_COMPLETION);
  ASSERT_FALSE(script.empty()) << PENDRAKE_BASH_COMPLETION;
  const std::string offered = Between(script, "compgen -W '--", "' -- \"$cur\"))\n}");
  EXPECT_EQ(NamedOptions(offered, R"(--([a-z-]+))"), TableOptions(false));
}

// After a number's option the completion offers its every value where there
// are few, else the one that holds without the option.
TEST(CommandLineDocumentsTest, TheCompletionOffersEachNumbersValues) {
  const std::string script = ReadFile(PENDRAKE_BASH_COMPLETION);
  ASSERT_FALSE(script.empty()) << PENDRAKE_BASH_COMPLETION;
  for (const CommandLineOption& option : CommandLineOptions()) {
    if (!option.whole_number)
      continue;
    const WholeNumberValues values = *option.whole_number;
    std::string expected;
    if (values.high - values.low < 20) {
      for (long value = values.low; value <= values.high; ++value)
        expected += (expected.empty() ? "" : " ") + std::to_string(value);
    } else {
      expected = std::to_string(values.initial);
    }
    // The branch's pattern names the short form too, where there is one.
    std::string pattern = "    --" + std::string(option.name);
    if (option.short_name != 0)
      pattern += " | -" + std::string(1, option.short_name);
    const std::string branch = Between(script, pattern + ")\n", ";;");
    EXPECT_THAT(branch, testing::HasSubstr("compgen -W '" + expected + "' -- \"$cur\""))
        << option.name;
  }
}

// The thresholds' defaults that --help and the manual page give are the
// check's own.
TEST(CommandLineDocumentsTest, TheThresholdsDefaultsAreTheChecks) {
  const PluginThresholds defaults = QueryOptions{}.check.offset;
  const std::string help = std::get<AnswerAndExit>(Parse({"--help"})).out;
  const std::string page = ReadFile(PENDRAKE_MANUAL_PAGE);
  for (const auto& [name, range] :
       {std::pair{"warning", defaults.warning}, std::pair{"critical", defaults.critical}}) {
    ASSERT_TRUE(range.end) << name;
    const std::string seconds = FormatShortest(*range.end);
    EXPECT_THAT(help, testing::HasSubstr(" is outside RANGE (" + seconds + " s)\n")) << name;
    EXPECT_THAT(Between(page, ".BI \\-\\-" + std::string(name) + " ", "\n.TP"),
                testing::HasSubstr("\n(" + seconds + ")."))
        << name;
  }
}

}  // namespace

}  // namespace pendrake

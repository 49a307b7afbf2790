// The command line: --help and --version as GNU programs give them, and
// everything else refused with a pointer to --help.
#include "system/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace pendrake {

namespace {

constexpr ProgramInfo kProgram{
    .command = "pendrake",
    .package = "Pendrake",
    .version = "1.2.3.4",
    .summary = "Does one thing.\n",
    .other_usage = "--other WAY",
    .other_help = "The other way does it too.\n",
    .copyright = "Copyright (C) 2026 Someone",
    .home_page = "https://example.invalid/pendrake",
};

constexpr const char* kHelp =
    "Usage: pendrake [OPTION]\n"
    "  or:  pendrake --other WAY\n"
    "Does one thing.\n"
    "\n"
    "  -h, --help     display this help and exit\n"
    "  -V, --version  output version information and exit\n"
    "\n"
    "The other way does it too.\n"
    "\n"
    "Home page: <https://example.invalid/pendrake>\n";

constexpr const char* kVersion =
    "pendrake (Pendrake) 1.2.3.4\n"
    "Copyright (C) 2026 Someone\n";

std::string Refusal(const std::string& complaint) {
  return "pendrake: " + complaint + "\nTry 'pendrake --help' for more information.\n";
}

struct Case {
  const char* name;
  std::vector<const char*> arguments;  // after the program's own name
  int status;                          // -1: the program starts
  std::string out;
  std::string err;
};

class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, AnswersOrStarts) {
  const Case& c = GetParam();
  std::vector<const char*> argv = {"/usr/bin/pendrake"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  std::ostringstream out, err;

  const std::optional<int> status =
      HandleCommandLine(static_cast<int>(argv.size()), argv.data(), kProgram, out, err);

  EXPECT_EQ(status.value_or(-1), c.status);
  EXPECT_EQ(out.str(), c.out);
  EXPECT_EQ(err.str(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    testing::Values(
        Case{"Nothing", {}, -1, "", ""}, Case{"Help", {"--help"}, 0, kHelp, ""},
        Case{"HelpShort", {"-h"}, 0, kHelp, ""}, Case{"Version", {"--version"}, 0, kVersion, ""},
        Case{"VersionShort", {"-V"}, 0, kVersion, ""},
        Case{"FirstOfTheTwoWins", {"--version", "--help"}, 0, kVersion, ""},
        Case{"UnknownLongOption",
             {"--server=127.0.0.1"},
             2,
             "",
             Refusal("unrecognized option '--server'")},
        Case{"UnknownShortOption", {"-x"}, 2, "", Refusal("invalid option -- 'x'")},
        Case{"UnknownBesideHelp",
             {"--help", "--frobnicate"},
             2,
             "",
             Refusal("unrecognized option '--frobnicate'")},
        Case{"Operand", {"127.0.0.1"}, 2, "", Refusal("extra operand '127.0.0.1'")},
        Case{"OperandAfterDoubleDash", {"--", "--help"}, 2, "", Refusal("extra operand '--help'")},
        Case{"ValueForAFlag",
             {"--help=all"},
             2,
             "",
             Refusal("option '--help' doesn't allow an argument")}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace pendrake

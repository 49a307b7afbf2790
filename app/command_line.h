// The program's one command line, in the form GNU programs give it. One table
// of options (command_line.cpp) is parsed here and nowhere else; --help is
// made from it, and the tests hold the manual page (its synopsis, options,
// ranges and defaults) and the bash completion (its options and the values it
// offers) against it.
//
//   pendrake                       the dialog, which asks for everything
//   pendrake --help | --version    their text on standard output, status 0
//   pendrake --query SERVER ...    the terminal mode (query/query_main.h)
//
// Anything else is refused on standard error with a pointer to --help, status 2.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "query/query_options.h"

namespace pendrake {

// Whom an option is for.
enum class OptionGroup {
  kAny,           // --help, --version
  kTerminalMode,  // belongs to --query: refused without it
  kCheck,         // belongs to --check: refused without it (and without --query)
  kNts,           // belongs to --nts: refused without it
};

// The values a whole-number option takes, and the one that holds when it is
// not given.
struct WholeNumberValues {
  long low;
  long high;
  long initial;
};

// One option of the table.
struct CommandLineOption {
  std::string_view name;        // long name without its dashes: "requests"
  char short_name;              // 'h', or 0 for none
  std::string_view value_name;  // "N"; empty for an option that takes no value
  std::string_view help;        // what it does, for --help, in one line
  OptionGroup group;
  std::optional<WholeNumberValues> whole_number = std::nullopt;  // for a number's option
};

// Every option the program takes, in the order --help lists them.
std::span<const CommandLineOption> CommandLineOptions();

// What the command line asks for.
struct StartDialog {};
struct AnswerAndExit {  // --help, --version or a usage error
  int status;
  std::string out;  // for standard output
  std::string err;  // for standard error
  // A usage error's reason, and what was read before it: the metrics file
  // is written all the same (up 0, and why), so it never keeps an older
  // run's values.
  std::string reason{};
  std::optional<std::string> metrics_file{};
  std::string server{};
};
using CommandLineRequest = std::variant<StartDialog, AnswerAndExit, QueryOptions>;

// Reads `arguments` (without the program's name). As with getopt, the first
// of --help and --version on a line is answered, once the whole line is
// known to be good; a value is given as the next argument or after '='.
CommandLineRequest ParseCommandLine(std::span<const std::string_view> arguments);

}  // namespace pendrake

/*
 * Turns the program's arguments into one of three outcomes: open the dialog, print an answer and
 * exit, or run a query with the options read. A compile-time table pairs each option's description
 * with the function that stores its value, and it drives both the parsing and the --help text.
 * Parsing walks the words from left to right, filling a QueryOptions on the way, and checks how
 * options combine once the walk is over, so --check may follow the options that need it. The
 * QueryOptions belongs to the outer function, so what was read before a usage error can still be
 * reported with it.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal_text.h"
#include "nts/nts_ke_records.h"
#include "query/query_report.h"
#include "res/version.h"
#include "sntp/measurement_session.h"
#include "sntp/ntp_packet.h"

namespace pendrake {

namespace {

constexpr std::string_view kCommand = "pendrake";

// --timeout's ceiling: an hour, far beyond the longest session (10 requests
// 10 s apart) and any resolver's patience.
constexpr long kMaxTimeoutSeconds = 3600;

// Sets the option's value into the options being read; the usage error's
// reason when the value will not do, empty otherwise.
using ApplyValue = std::string (*)(QueryOptions& options, const CommandLineOption& option,
                                   std::string_view value);

// The value an option holds when it is not given, as --help shows it, from
// the options as they are before any is read; null where --help shows none
// or the table's number gives it.
using ShownDefault = std::string (*)(const QueryOptions& defaults);

// Joins the public description of an option to the functions private to this file. The lambdas in
// the table capture nothing, so they convert to plain function pointers and the whole table can be
// constexpr.
struct TableRow {
  CommandLineOption option;
  ApplyValue apply;  // null for --help and --version
  // Only for a default that is not a whole number; HelpOf prints a whole number's default from its
  // WholeNumberValues instead.
  ShownDefault shown_default = nullptr;
};

// A threshold's default, its end in seconds: "60 s".
std::string ThresholdSeconds(const PluginRange& range) {
  return FormatShortest(range.end.value_or(0)) + " s";
}

// A whole decimal number within the option's values into `target`.
template <typename T>
std::string ReadWholeNumber(const CommandLineOption& option, std::string_view value, T& target) {
  // The option must carry its whole_number here, as the optional is read without a test. A row
  // without one has to fill it in first, as --timeout does.
  const WholeNumberValues values = *option.whole_number;
  long number = 0;
  // from_chars takes no leading space or plus sign and stops at the first character that does not
  // fit, so "10x" leaves end short of the value's end and is refused. A number too large for long
  // comes back as an error.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
      number < values.low || number > values.high)
    return "option '--" + std::string(option.name) + "' takes a whole number from " +
           std::to_string(values.low) + " to " + std::to_string(values.high) + ", not '" +
           std::string(value) + "'";
  // Reached only with a number inside the range, so the cast relies on the table's bounds fitting
  // T. On a refusal the target keeps what it held.
  target = static_cast<T>(number);
  return {};
}

// A monitoring plugin's range ("10", "10:", "~:10", "@10:20"), '.' as its point.
std::string ReadRange(const CommandLineOption& option, std::string_view value,
                      PluginRange& target) {
  // The range is parsed into a local first, so a refused value leaves the default threshold in
  // place.
  const std::optional<PluginRange> range = ParsePluginRange(value);
  if (!range)
    return "option '--" + std::string(option.name) +
           "' takes a range such as 0.5, ~:0.5 or @1:2, not '" + std::string(value) + "'";
  target = *range;
  return {};
}

// Takes the limits from the session's own constants, so that the parser, --help and the session
// share one set of numbers.
constexpr WholeNumberValues Counted(SessionCount count) {
  return {count.low, count.high, count.initial};
}

// The order of the rows is the order of --help and of CommandLineOptions(). The parser identifies
// an option by the address of its row, so the short and the long form count as the same option.
constexpr std::array kTable{
    TableRow{{"help", 'h', "", "display this help and exit", OptionGroup::kAny}, nullptr},
    TableRow{{"version", 'V', "", "output version information and exit", OptionGroup::kAny},
             nullptr},
    TableRow{{"query", 'H', "SERVER", "measure against SERVER (and more) from the terminal",
              OptionGroup::kTerminalMode},
             [](QueryOptions& o, const CommandLineOption&, std::string_view value) -> std::string {
               // An empty value can get this far, as "--query=" or as an empty next argument; the
               // parser itself only makes sure that some value was given.
               if (value.empty())
                 return "option '--query' requires a server name or address";
               o.server = value;
               return {};
             }},
    TableRow{{"requests", 0, "N", "requests in the session", OptionGroup::kTerminalMode,
              Counted(kSessionRequests)},
             [](QueryOptions& o, const CommandLineOption& self, std::string_view value) {
               // self is the row's own option, which brings the range to check against and the
               // name for the error text.
               return ReadWholeNumber(self, value, o.requests);
             }},
    TableRow{{"period", 0, "S", "seconds between requests", OptionGroup::kTerminalMode,
              Counted(kSessionPeriod)},
             [](QueryOptions& o, const CommandLineOption& self, std::string_view value) {
               return ReadWholeNumber(self, value, o.period);
             }},
    TableRow{{"port", 'p', "P", "the server's UDP port", OptionGroup::kTerminalMode,
              WholeNumberValues{1, 65535, kNtpServerPort}},
             [](QueryOptions& o, const CommandLineOption& self, std::string_view value) {
               return ReadWholeNumber(self, value, o.port);
             }},
    TableRow{{"json", 0, "", "one JSON object per line: exchanges, then a summary",
              OptionGroup::kTerminalMode},
             [](QueryOptions& o, const CommandLineOption&, std::string_view) -> std::string {
               o.json = true;
               return {};
             }},
    TableRow{{"set", 0, "", "set the clock by the estimate when the status is 0",
              OptionGroup::kTerminalMode},
             [](QueryOptions& o, const CommandLineOption&, std::string_view) -> std::string {
               o.set = true;
               return {};
             }},
    TableRow{{"check", 0, "", "one line and a status as a monitoring plugin gives",
              OptionGroup::kTerminalMode},
             [](QueryOptions& o, const CommandLineOption&, std::string_view) -> std::string {
               o.check_mode = true;
               return {};
             }},
    TableRow{{"warning", 'w', "RANGE", "WARNING if |offset| is outside RANGE", OptionGroup::kCheck},
             [](QueryOptions& o, const CommandLineOption& self, std::string_view value) {
               return ReadRange(self, value, o.check.offset.warning);
             },
             [](const QueryOptions& d) { return ThresholdSeconds(d.check.offset.warning); }},
    TableRow{
        {"critical", 'c', "RANGE", "CRITICAL if |offset| is outside RANGE", OptionGroup::kCheck},
        [](QueryOptions& o, const CommandLineOption& self, std::string_view value) {
          return ReadRange(self, value, o.check.offset.critical);
        },
        [](const QueryOptions& d) { return ThresholdSeconds(d.check.offset.critical); }},
    TableRow{{"quiet", 'q', "", "UNKNOWN for a server without the time", OptionGroup::kCheck},
             [](QueryOptions& o, const CommandLineOption&, std::string_view) -> std::string {
               o.check.quiet = true;
               return {};
             }},
    TableRow{{"unknown-timeout", 0, "", "UNKNOWN when no reply comes", OptionGroup::kCheck},
             [](QueryOptions& o, const CommandLineOption&, std::string_view) -> std::string {
               o.check.unknown_timeout = true;
               return {};
             }},
    TableRow{
        {"timeout", 't', "S", "end the whole run after S seconds, 1 to 3600", OptionGroup::kCheck},
        [](QueryOptions& o, const CommandLineOption& self, std::string_view value) {
          // No value holds without it, so its range is not the table's.
          CommandLineOption bounded = self;
          // The range goes into a copy, so HelpOf, which reads the table's row, prints neither a
          // range nor a default for --timeout. Its help text therefore spells out "1 to 3600"
          // itself and has to be changed together with kMaxTimeoutSeconds. The 0 is just a filler,
          // as ReadWholeNumber never reads the initial value.
          bounded.whole_number = WholeNumberValues{1, kMaxTimeoutSeconds, 0};
          return ReadWholeNumber(bounded, value, o.timeout);
        }},
    TableRow{{"metrics", 0, "FILE", "write Prometheus metrics to FILE, replacing it whole",
              OptionGroup::kTerminalMode},
             [](QueryOptions& o, const CommandLineOption&, std::string_view value) -> std::string {
               if (value.empty())
                 return "option '--metrics' requires a file name";
               o.metrics_file = std::string(value);
               return {};
             }},
    TableRow{{"nts", 0, "", "authenticate with NTS, SERVER its key exchange",
              OptionGroup::kTerminalMode},
             [](QueryOptions& o, const CommandLineOption&, std::string_view) -> std::string {
               o.nts = true;
               return {};
             }},
    TableRow{{"nts-port", 0, "P", "the key-exchange server's TCP port", OptionGroup::kNts,
              WholeNumberValues{1, 65535, kNtsKePort}},
             [](QueryOptions& o, const CommandLineOption& self, std::string_view value) {
               return ReadWholeNumber(self, value, o.nts_port);
             }},
    TableRow{{"nts-ca", 0, "FILE", "trust the CAs in FILE, not the system's", OptionGroup::kNts},
             [](QueryOptions& o, const CommandLineOption&, std::string_view value) -> std::string {
               if (value.empty())
                 return "option '--nts-ca' requires a file name";
               o.nts_ca = std::string(value);
               return {};
             }},
};

// Copies the option part of each row at compile time, because a span needs the options next to
// each other, without the function pointers between them.
constexpr std::array kOptions = [] {
  std::array<CommandLineOption, kTable.size()> options{};
  for (std::size_t i = 0; i < kTable.size(); ++i)
    options[i] = kTable[i].option;
  return options;
}();

constexpr std::string_view kSummary =
    "Measure how far this computer's clock is from an NTP server, and set the clock\n"
    "by that amount; convert NTP timestamps between their hexadecimal and calendar\n"
    "forms. Pendrake opens a dialog window, which asks for everything else.\n";

constexpr std::string_view kTerminalModeHelp =
    "With --query, measure from the terminal without a window: one session against\n"
    "SERVER (a host name or an IPv4 or IPv6 address, [v6]:port or v4:port), a line\n"
    "per reply, then the best estimate and the average. Up to 16 SERVERs are asked\n"
    "side by side; each one's estimate, error bound and verdict follow, and the\n"
    "difference combined from a majority that agrees. The clock is set only with\n"
    "--set, as the dialog sets it (polkit may ask for a password).\n";

constexpr std::string_view kExitStatusHelp =
    "A request left unanswered does not end the session: the next goes out at its\n"
    "time. Exit status: 0 at least half the requests answered and the replies may\n"
    "set a clock, 1 fewer answered or a request not sent, 2 a usage error or a name\n"
    "that does not resolve, 3 the server's time may not set a clock, 4 the clock\n"
    "was set during the session, 5 the results could not be written, 6 the time\n"
    "could not be authenticated (--nts), 7 --set: the clock was not set, 8 no\n"
    "majority of the SERVERs agrees, 130 Ctrl+C, 143 SIGTERM. With --check, the\n"
    "plugin's states: 0 OK, 1 WARNING (also when fewer than half answered),\n"
    "2 CRITICAL, 3 UNKNOWN.\n";

// An option as --help lists it, GNU style: "  -h, --help" or "      --port P".
std::string OptionColumn(const CommandLineOption& option) {
  // The six spaces are as wide as "  -h, ", so the long names line up whether or not there is a
  // short one.
  std::string column =
      option.short_name != 0 ? std::string("  -") + option.short_name + ", " : std::string(6, ' ');
  column += "--";
  column += option.name;
  if (!option.value_name.empty()) {
    column += ' ';
    column += option.value_name;
  }
  return column;
}

// What an option does, as --help says it: its group's option first, and a
// number's values and the value without the option last.
std::string HelpOf(const TableRow& row) {
  const CommandLineOption& option = row.option;
  std::string help = option.group == OptionGroup::kCheck ? "--check: "
                     : option.group == OptionGroup::kNts ? "--nts: "
                                                         : "";
  help += option.help;
  // For --port this appends ", 1 to 65535 (" and then the default port and a closing parenthesis.
  if (const auto& values = option.whole_number)
    help += ", " + std::to_string(values->low) + " to " + std::to_string(values->high) + " (" +
            std::to_string(values->initial) + ")";
  // A fresh QueryOptions holds the defaults, so the help shows what really applies when the option
  // is left out.
  if (row.shown_default != nullptr)
    help += " (" + row.shown_default(QueryOptions{}) + ")";
  return help;
}

std::string HelpText() {
  // The width is taken over all the options, not per section, so both sections share one help
  // column. The longest entry, "      --unknown-timeout", has 23 characters, so the descriptions
  // start after 25.
  std::size_t width = 0;
  for (const CommandLineOption& option : kOptions)
    width = std::max(width, OptionColumn(option).size());
  const auto lines = [&](bool terminal_mode) {
    std::string text;
    for (const TableRow& row : kTable) {
      // Passes over the rows of the other section: false keeps --help and --version, true keeps
      // everything else.
      if ((row.option.group != OptionGroup::kAny) != terminal_mode)
        continue;
      // width is at least column.size(), so the unsigned subtraction below cannot wrap. "  -h,
      // --help" has 12 characters and gets 13 spaces.
      const std::string column = OptionColumn(row.option);
      text += column + std::string(width + 2 - column.size(), ' ') + HelpOf(row) + "\n";
    }
    return text;
  };
  std::string text = "Usage: " + std::string(kCommand) + " [OPTION]\n";
  text += "  or:  " + std::string(kCommand) + " --query SERVER [OPTION]...\n";
  text += std::string(kSummary) + "\n" + lines(false) + "\n" + std::string(kTerminalModeHelp) +
          lines(true) + std::string(kExitStatusHelp);
  text += "\nHome page: <https://github.com/pendrake/pendrake>\n";
  return text;
}

std::string VersionText() {
  return std::string(kCommand) + " (Pendrake) " + PENDRAKE_VERSION_TEXT + "\n" +
         "Copyright (C) 2026 Pendrake Developers\n";
}

// The reason is kept twice: inside the finished text for standard error, and bare, for the metrics
// file and for the plugin's line that ParseCommandLine makes from it. The metrics file and server
// stay empty here and are filled in there.
AnswerAndExit UsageError(std::string_view reason) {
  return {static_cast<int>(QueryEnd::kUsage), {}, UsageErrorText(reason), std::string(reason)};
}

// Names must match in full; unlike getopt_long, an abbreviation such as "--req" is not recognized.
const TableRow* FindLong(std::string_view name) {
  for (const TableRow& row : kTable)
    if (row.option.name == name)
      return &row;
  return nullptr;
}

// Rows without a short name hold 0, which cannot match a letter taken from a program argument.
const TableRow* FindShort(char name) {
  for (const TableRow& row : kTable)
    if (row.option.short_name == name)
      return &row;
  return nullptr;
}

// Returns at the first bad word, leaving in query whatever the words before it have set;
// ParseCommandLine depends on that to find the metrics file and the server. On success the result
// holds a copy of query.
CommandLineRequest ReadCommandLine(std::span<const std::string_view> arguments,
                                   QueryOptions& query) {
  const TableRow* first_answer = nullptr;  // --help or --version, whichever came first
  std::vector<const TableRow*> given;
  std::vector<std::string_view> operands;  // the words that are no option: more SERVERs
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Everything after "--" is an operand, even a word that starts with a dash.
    if (argument == "--") {
      operands.insert(operands.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      arguments.end());
      break;
    }
    const TableRow* row = nullptr;
    std::optional<std::string_view> value;
    if (argument.starts_with("--")) {
      std::string_view name = argument.substr(2);
      // Splits at the first '=', so "--metrics=a=b" names the file "a=b". "--metrics=" gives a
      // value that is present but empty, so the next argument is not taken for it.
      if (const std::size_t equals = name.find('='); equals != name.npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      row = FindLong(name);
      if (row == nullptr)
        return UsageError("unrecognized option '--" + std::string(name) + "'");
    } else if (argument.size() > 1 && argument.front() == '-') {
      // Short options stand alone ("-h", "-q"), or take a value as the next
      // argument or joined to them ("-w 0.5", "-w0.5"), as getopt reads them.
      row = FindShort(argument[1]);
      if (row == nullptr)
        return UsageError("invalid option -- '" + std::string(1, argument[1]) + "'");
      // Flags cannot be bundled: "-qh" is refused and the message names the 'h'. For an option
      // with a value, the rest of the word is the value.
      if (argument.size() > 2) {
        if (row->option.value_name.empty())
          return UsageError("invalid option -- '" + std::string(1, argument[2]) + "'");
        value = argument.substr(2);
      }
    } else {
      // A lone "-" and an empty word end up here too. Whether operands are allowed is only known
      // after the loop, since --query may come later.
      operands.push_back(argument);
      continue;
    }
    const std::string shown = "--" + std::string(row->option.name);
    if (row->option.value_name.empty() && value)
      return UsageError("option '" + shown + "' doesn't allow an argument");
    if (!row->option.value_name.empty() && !value) {
      if (i + 1 == arguments.size())
        return UsageError("option '" + shown + "' requires an argument");
      // Takes the next word whatever it looks like, even with a leading dash, and moves i past it
      // so that it is not read again as an option.
      value = arguments[++i];
    }
    // A second value would silently replace the first; say so instead.
    if (!row->option.value_name.empty() &&
        std::find(given.begin(), given.end(), row) != given.end())
      return UsageError("option '" + shown + "' is given more than once");
    // Recorded only after the search for duplicates, or every option would find itself. Flags may
    // be repeated, since setting true twice changes nothing.
    given.push_back(row);
    // --help and --version do not end the loop, so a bad option further along the line still gets
    // its error instead of the help text.
    if (row->apply == nullptr) {
      if (first_answer == nullptr)
        first_answer = row;
      continue;
    }
    // Flags get an empty value, which their functions ignore.
    if (std::string reason = row->apply(query, row->option, value.value_or("")); !reason.empty())
      return UsageError(reason);
  }

  // Comes before the checks on combinations, so "--json --help" prints the help although --json
  // alone would need --query.
  if (first_answer != nullptr) {
    if (first_answer->option.name == "help")
      return AnswerAndExit{0, HelpText(), {}};
    return AnswerAndExit{0, VersionText(), {}};
  }
  const bool asks_for_query =
      std::find(given.begin(), given.end(), FindLong("query")) != given.end();
  if (!asks_for_query && !operands.empty())
    return UsageError("extra operand '" + std::string(operands.front()) + "'");
  // The name given to --query is already in query.server; operands become the further servers
  // wherever they stand. "a --query b c" measures against b, with a and c in more_servers.
  for (const std::string_view server : operands) {
    if (server.empty())
      return UsageError("a SERVER after '--query' is empty: give a server name or address");
    query.more_servers.emplace_back(server);
  }
  // The 1 stands for --query's own server, which is not in more_servers.
  if (const std::size_t servers = 1 + query.more_servers.size();
      servers > static_cast<std::size_t>(kMaxQueryServers))
    return UsageError("at most " + std::to_string(kMaxQueryServers) + " servers, not " +
                      std::to_string(servers));
  // --help and --version have been answered by now, so any option left in given is refused here.
  // The dialog opens only for a line with neither options nor operands.
  if (!asks_for_query) {
    for (const TableRow* row : given)
      if (row->option.group != OptionGroup::kAny)
        return UsageError("option '--" + std::string(row->option.name) +
                          "' belongs to the terminal mode: give --query SERVER too");
    return StartDialog{};
  }
  if (query.check_mode && query.json)
    return UsageError("options '--check' and '--json' exclude each other");
  // A monitor's check runs unattended and often: it must not move the clock
  // it watches.
  if (query.check_mode && query.set)
    return UsageError("options '--check' and '--set' exclude each other");
  for (const TableRow* row : given)
    if (!query.check_mode && row->option.group == OptionGroup::kCheck)
      return UsageError("option '--" + std::string(row->option.name) + "' belongs to --check");
  // Tested on the final value of nts, so "--nts-port 4460 --nts" is as good as the other order.
  for (const TableRow* row : given)
    if (!query.nts && row->option.group == OptionGroup::kNts)
      return UsageError("option '--" + std::string(row->option.name) + "' belongs to --nts");
  // The key exchange names the NTP server's port.
  if (query.nts && query.port)
    return UsageError(
        "options '--port' and '--nts' exclude each other: the key exchange names the NTP port");
  return query;
}

}  // namespace

// The array has static storage, so the span stays valid for the whole run.
std::span<const CommandLineOption> CommandLineOptions() {
  return kOptions;
}

CommandLineRequest ParseCommandLine(std::span<const std::string_view> arguments) {
  QueryOptions read;
  CommandLineRequest request = ReadCommandLine(arguments, read);
  // --help and --version are AnswerAndExit too, with status 0, so the status is what tells a usage
  // error from them.
  auto* answer = std::get_if<AnswerAndExit>(&request);
  if (answer == nullptr || answer->status != static_cast<int>(QueryEnd::kUsage))
    return request;
  // The metrics file named before the error still gets this run's result.
  answer->metrics_file = read.metrics_file;
  // Reading stopped at the error, so an option after it is not seen: in "--period x --metrics f"
  // the metrics file stays unset.
  answer->server = read.server;
  // A monitoring plugin's usage error is its line on the standard output,
  // UNKNOWN (3), as the plugins' guidelines have it, so the monitor shows
  // the reason and does not read it as CRITICAL (2).
  if (std::find(arguments.begin(), arguments.end(), "--check") != arguments.end()) {
    // The search above goes through the raw words rather than read.check_mode, because the error
    // may have come before --check was reached, as in "--requests x --check".
    answer->status = static_cast<int>(PluginState::kUnknown);
    answer->out = NtpCheckFailure(answer->reason).line + "\n";
    // An empty err also tells main to put a failure to write the metrics on the standard output,
    // below the plugin's line.
    answer->err.clear();
  }
  return request;
}

}  // namespace pendrake

#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "query/query_report.h"
#include "res/version.h"

namespace pendrake {

namespace {

constexpr std::string_view kCommand = "pendrake";

// Sets the option's value into the options being read; the usage error's
// reason when the value will not do, empty otherwise.
using ApplyValue = std::string (*)(QueryOptions& options, std::string_view value);

struct TableRow {
  CommandLineOption option;
  ApplyValue apply;  // null for --help and --version
};

std::string RangeError(std::string_view option, std::string_view value, long low, long high) {
  return "option '--" + std::string(option) + "' takes a whole number from " + std::to_string(low) +
         " to " + std::to_string(high) + ", not '" + std::string(value) + "'";
}

// A whole decimal number within low..high into `target`.
template <typename T>
std::string ReadWholeNumber(std::string_view option, std::string_view value, long low, long high,
                            T& target) {
  long number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || number < low ||
      number > high)
    return RangeError(option, value, low, high);
  target = static_cast<T>(number);
  return {};
}

// A monitoring plugin's range ("10", "10:", "~:10", "@10:20"), '.' as its point.
std::string ReadRange(std::string_view option, std::string_view value, PluginRange& target) {
  const std::optional<PluginRange> range = ParsePluginRange(value);
  if (!range)
    return "option '--" + std::string(option) +
           "' takes a range such as 0.5, ~:0.5 or @1:2, not '" + std::string(value) + "'";
  target = *range;
  return {};
}

constexpr std::array kTable{
    TableRow{{"help", 'h', "", "display this help and exit", false}, nullptr},
    TableRow{{"version", 'V', "", "output version information and exit", false}, nullptr},
    TableRow{{"query", 0, "SERVER", "measure against SERVER from the terminal", true},
             [](QueryOptions& o, std::string_view value) -> std::string {
               if (value.empty())
                 return "option '--query' requires a server name or address";
               o.server = value;
               return {};
             }},
    TableRow{{"requests", 0, "N", "requests in the session, 1 to 10 (4)", true},
             [](QueryOptions& o, std::string_view value) {
               return ReadWholeNumber("requests", value, 1, 10, o.requests);
             }},
    TableRow{{"period", 0, "S", "seconds between requests, 2 to 10 (2)", true},
             [](QueryOptions& o, std::string_view value) {
               return ReadWholeNumber("period", value, 2, 10, o.period);
             }},
    TableRow{{"port", 0, "P", "the server's UDP port (123)", true},
             [](QueryOptions& o, std::string_view value) {
               return ReadWholeNumber("port", value, 1, 65535, o.port);
             }},
    TableRow{{"json", 0, "", "one JSON object per line: exchanges, then a summary", true},
             [](QueryOptions& o, std::string_view) -> std::string {
               o.json = true;
               return {};
             }},
    TableRow{{"check", 0, "", "one line and a status as a monitoring plugin gives", true},
             [](QueryOptions& o, std::string_view) -> std::string {
               o.check_mode = true;
               return {};
             }},
    TableRow{{"warning", 0, "RANGE", "--check: WARNING if |offset| is outside RANGE (60 s)", true},
             [](QueryOptions& o, std::string_view value) {
               return ReadRange("warning", value, o.check.offset.warning);
             }},
    TableRow{
        {"critical", 0, "RANGE", "--check: CRITICAL if |offset| is outside RANGE (120 s)", true},
        [](QueryOptions& o, std::string_view value) {
          return ReadRange("critical", value, o.check.offset.critical);
        }},
    TableRow{{"quiet", 0, "", "--check: UNKNOWN for a server without the time", true},
             [](QueryOptions& o, std::string_view) -> std::string {
               o.check.quiet = true;
               return {};
             }},
    TableRow{{"unknown-timeout", 0, "", "--check: UNKNOWN when no reply comes", true},
             [](QueryOptions& o, std::string_view) -> std::string {
               o.check.unknown_timeout = true;
               return {};
             }},
    TableRow{{"metrics", 0, "FILE", "write Prometheus metrics to FILE, replacing it whole", true},
             [](QueryOptions& o, std::string_view value) -> std::string {
               if (value.empty())
                 return "option '--metrics' requires a file name";
               o.metrics_file = std::string(value);
               return {};
             }},
    TableRow{{"nts", 0, "", "authenticate with NTS, SERVER its key exchange", true},
             [](QueryOptions& o, std::string_view) -> std::string {
               o.nts = true;
               return {};
             }},
    TableRow{{"nts-port", 0, "P", "--nts: the key-exchange server's TCP port (4460)", true},
             [](QueryOptions& o, std::string_view value) {
               return ReadWholeNumber("nts-port", value, 1, 65535, o.nts_port);
             }},
    TableRow{{"nts-ca", 0, "FILE", "--nts: trust the CAs in FILE, not the system's", true},
             [](QueryOptions& o, std::string_view value) -> std::string {
               if (value.empty())
                 return "option '--nts-ca' requires a file name";
               o.nts_ca = std::string(value);
               return {};
             }},
};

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
    "per reply, then the best estimate and the average. The clock is never set\n"
    "from the terminal.\n";

constexpr std::string_view kExitStatusHelp =
    "Exit status: 0 every request answered and the replies may set a clock,\n"
    "1 a request unanswered or not sent, 2 a usage error or a name that does not\n"
    "resolve, 3 the server's time may not set a clock, 4 the clock was set during\n"
    "the session, 5 the results could not be written, 6 the time could not be\n"
    "authenticated (--nts), 130 Ctrl+C, 143 SIGTERM.\n";

// An option as --help lists it, GNU style: "  -h, --help" or "      --port P".
std::string OptionColumn(const CommandLineOption& option) {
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

std::string HelpText() {
  std::size_t width = 0;
  for (const CommandLineOption& option : kOptions)
    width = std::max(width, OptionColumn(option).size());
  const auto lines = [&](bool terminal_mode) {
    std::string text;
    for (const CommandLineOption& option : kOptions) {
      if (option.terminal_mode != terminal_mode)
        continue;
      const std::string column = OptionColumn(option);
      text +=
          column + std::string(width + 2 - column.size(), ' ') + std::string(option.help) + "\n";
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

AnswerAndExit UsageError(std::string_view reason) {
  return {static_cast<int>(QueryEnd::kUsage), {}, UsageErrorText(reason)};
}

const TableRow* FindLong(std::string_view name) {
  for (const TableRow& row : kTable)
    if (row.option.name == name)
      return &row;
  return nullptr;
}

const TableRow* FindShort(char name) {
  for (const TableRow& row : kTable)
    if (row.option.short_name == name)
      return &row;
  return nullptr;
}

CommandLineRequest ReadCommandLine(std::span<const std::string_view> arguments) {
  QueryOptions query;
  const TableRow* first_answer = nullptr;  // --help or --version, whichever came first
  std::vector<const TableRow*> given;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") {
      if (i + 1 < arguments.size())
        return UsageError("extra operand '" + std::string(arguments[i + 1]) + "'");
      break;
    }
    const TableRow* row = nullptr;
    std::optional<std::string_view> value;
    if (argument.starts_with("--")) {
      std::string_view name = argument.substr(2);
      if (const std::size_t equals = name.find('='); equals != name.npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      row = FindLong(name);
      if (row == nullptr)
        return UsageError("unrecognized option '--" + std::string(name) + "'");
    } else if (argument.size() > 1 && argument.front() == '-') {
      // Short options stand alone: "-h", "-V"; none takes a value.
      row = argument.size() == 2 ? FindShort(argument[1]) : nullptr;
      if (row == nullptr)
        return UsageError("invalid option -- '" + std::string(1, argument[1]) + "'");
    } else {
      return UsageError("extra operand '" + std::string(argument) + "'");
    }
    const std::string shown = "--" + std::string(row->option.name);
    if (row->option.value_name.empty() && value)
      return UsageError("option '" + shown + "' doesn't allow an argument");
    if (!row->option.value_name.empty() && !value) {
      if (i + 1 == arguments.size())
        return UsageError("option '" + shown + "' requires an argument");
      value = arguments[++i];
    }
    // A second value would silently replace the first; say so instead.
    if (!row->option.value_name.empty() &&
        std::find(given.begin(), given.end(), row) != given.end())
      return UsageError("option '" + shown + "' is given more than once");
    given.push_back(row);
    if (row->apply == nullptr) {
      if (first_answer == nullptr)
        first_answer = row;
      continue;
    }
    if (std::string reason = row->apply(query, value.value_or("")); !reason.empty())
      return UsageError(reason);
  }

  if (first_answer != nullptr) {
    if (first_answer->option.name == "help")
      return AnswerAndExit{0, HelpText(), {}};
    return AnswerAndExit{0, VersionText(), {}};
  }
  const bool asks_for_query =
      std::find(given.begin(), given.end(), FindLong("query")) != given.end();
  if (!asks_for_query) {
    for (const TableRow* row : given)
      if (row->option.terminal_mode)
        return UsageError("option '--" + std::string(row->option.name) +
                          "' belongs to the terminal mode: give --query SERVER too");
    return StartDialog{};
  }
  if (query.check_mode && query.json)
    return UsageError("options '--check' and '--json' exclude each other");
  for (const std::string_view name : {"warning", "critical", "quiet", "unknown-timeout"})
    if (!query.check_mode && std::find(given.begin(), given.end(), FindLong(name)) != given.end())
      return UsageError("option '--" + std::string(name) + "' belongs to --check");
  for (const std::string_view name : {"nts-port", "nts-ca"})
    if (!query.nts && std::find(given.begin(), given.end(), FindLong(name)) != given.end())
      return UsageError("option '--" + std::string(name) + "' belongs to --nts");
  // The key exchange names the NTP server's port.
  if (query.nts && query.port)
    return UsageError(
        "options '--port' and '--nts' exclude each other: the key exchange names the NTP port");
  return query;
}

}  // namespace

std::span<const CommandLineOption> CommandLineOptions() {
  return kOptions;
}

CommandLineRequest ParseCommandLine(std::span<const std::string_view> arguments) {
  CommandLineRequest request = ReadCommandLine(arguments);
  // A monitoring plugin's usage error is UNKNOWN (3), as the plugins'
  // guidelines have it, so the monitor does not read it as CRITICAL (2).
  if (auto* answer = std::get_if<AnswerAndExit>(&request);
      answer != nullptr && answer->status == static_cast<int>(QueryEnd::kUsage) &&
      std::find(arguments.begin(), arguments.end(), "--check") != arguments.end())
    answer->status = static_cast<int>(PluginState::kUnknown);
  return request;
}

}  // namespace pendrake

/*
 * Turns command-line arguments into QueryOptions, or into a one-line complaint about the first
 * argument that does not fit. AsksForQuery only looks for --query, while ParseQueryOptions goes
 * through the arguments from left to right and stores each value as it is accepted. Numbers pass
 * through WholeNumber with the range of their option, and RangeError words the complaint from that
 * same range.
 */
#include "query/query_options.h"

#include <charconv>
#include <optional>

namespace pendrake {

namespace {

struct Range {
  long low;
  long high;
};

// A whole decimal number within `range`; none for anything else.
std::optional<long> WholeNumber(std::string_view text, Range range) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end is compared as well;
  // otherwise "4x" would pass as 4.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      value < range.low || value > range.high)
    return std::nullopt;
  return value;
}

std::string RangeError(std::string_view option, std::string_view value, Range range) {
  return "option '" + std::string(option) + "' takes a whole number from " +
         std::to_string(range.low) + " to " + std::to_string(range.high) + ", not '" +
         std::string(value) + "'";
}

}  // namespace

bool AsksForQuery(std::span<const std::string_view> arguments) {
  for (const std::string_view argument : arguments)
    if (argument == "--query" || argument.starts_with("--query="))
      return true;
  return false;
}

std::variant<QueryOptions, std::string> ParseQueryOptions(
    std::span<const std::string_view> arguments) {
  QueryOptions options;
  bool server_given = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    std::optional<std::string_view> value;
    // Splits at the first equals sign. "--port=" gives an empty value, not a missing one, so the
    // next argument is not taken in its place.
    if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != name.npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "--json") {
      if (value)
        return "option '--json' doesn't allow an argument";
      options.json = true;
      continue;
    }
    if (name != "--query" && name != "--requests" && name != "--period" && name != "--port")
      return name.starts_with("-") ? "unrecognized option '" + std::string(name) + "'"
                                   : "extra operand '" + std::string(name) + "'";
    if (!value) {
      if (i + 1 == arguments.size())
        return "option '" + std::string(name) + "' requires an argument";
      // Takes the next argument whatever it looks like: "--requests --json" complains that
      // '--json' is no whole number.
      value = arguments[++i];
    }
    if (name == "--query") {
      if (value->empty())
        return "option '--query' requires a server name or address";
      options.server = *value;
      server_given = true;
      continue;
    }
    // Only the three numeric options get this far, so the last range is that of --port; its upper
    // bound fits the 16-bit field.
    const Range range = name == "--requests" ? Range{1, 10}
                        : name == "--period" ? Range{2, 10}
                                             : Range{1, 65535};
    const std::optional<long> number = WholeNumber(*value, range);
    if (!number)
      return RangeError(name, *value, range);
    if (name == "--requests")
      options.requests = static_cast<int>(*number);
    else if (name == "--period")
      options.period = static_cast<int>(*number);
    else
      options.port = static_cast<std::uint16_t>(*number);
  }
  if (!server_given)
    return "option '--query' requires a server name or address";
  return options;
}

}  // namespace pendrake

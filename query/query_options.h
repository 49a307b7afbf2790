// The terminal mode's command line:
//   pendrake --query SERVER [--requests N] [--period S] [--port P] [--json]
// Each option takes its value as the next argument or after '='. Ranges are
// the dialog's: 1..10 requests, 2..10 s, ports 1..65535.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace pendrake {

struct QueryOptions {
  std::string server;  // as typed: a host name or an address of either family, perhaps a port
  int requests = 4;
  int period = 2;  // seconds
  // --port; without it SERVER's own port, else 123.
  std::optional<std::uint16_t> port;
  bool json = false;
};

// Whether `arguments` (without the program's name) ask for the terminal mode.
bool AsksForQuery(std::span<const std::string_view> arguments);

// The options, or a usage error naming the option and its range.
std::variant<QueryOptions, std::string> ParseQueryOptions(
    std::span<const std::string_view> arguments);

}  // namespace pendrake

// The program's entry: the one application object, and main handing over to it.
#include <iostream>
#include <string_view>
#include <vector>

#include "app/pendrake_app.h"
#include "query/query_main.h"
#include "query/query_options.h"
#include "res/pendrake_resources.h"
#include "res/version.h"
#include "system/command_line.h"
#include "system/realtime_clock.h"
#include "ui/resource_module.h"

namespace pendrake {

CPendrakeApp theApp;

namespace {

constexpr ProgramInfo kProgram{
    .command = "pendrake",
    .package = "Pendrake",
    .version = PENDRAKE_VERSION_TEXT,
    .summary =
        "Measure how far this computer's clock is from an NTP server, and set the clock\n"
        "by that amount; convert NTP timestamps between their hexadecimal and calendar\n"
        "forms. Pendrake opens a dialog window, which asks for everything else.\n",
    .other_usage = "--query SERVER [--requests N] [--period S] [--port P] [--json]",
    .other_help =
        "With --query, measure from the terminal without a window: one session against\n"
        "SERVER (a host name or an IPv4 or IPv6 address), a line per reply, then the\n"
        "average. The clock is never set from the terminal.\n"
        "      --requests N     requests in the session, 1 to 10 (4)\n"
        "      --period S       seconds between requests, 2 to 10 (2)\n"
        "      --port P         the server's UDP port (123)\n"
        "      --json           one JSON object per line: each exchange, then a summary\n"
        "Exit status: 0 all answered, 1 a request unanswered, 2 a usage error or a name\n"
        "that does not resolve, 3 a server that does not know the time, 130 Ctrl+C.\n",
    .copyright = "Copyright (C) 2026 Pendrake Developers",
    .home_page = "https://github.com/pendrake/pendrake",
};

}  // namespace

}  // namespace pendrake

int main(int argc, char** argv) {
  // The terminal mode measures only: it never enables setting the clock.
  if (const std::vector<std::string_view> arguments(argv + 1, argv + argc);
      pendrake::AsksForQuery(arguments))
    return pendrake::RunQuery(argc, argv);
  if (const auto status =
          pendrake::HandleCommandLine(argc, argv, pendrake::kProgram, std::cout, std::cerr))
    return *status;
  pendrake::AfxSetResourceModule(&pendrake::PendrakeResources());
  // The shipped program, and only it, may set the system clock.
  pendrake::EnableRealClockSetting();
  return pendrake::AfxWinMain(argc, argv);
}

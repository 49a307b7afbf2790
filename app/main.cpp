// The program's entry: the one application object, and main handing over to
// the dialog, the terminal mode, or the command line's own answer.
#include <iostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "app/pendrake_app.h"
#include "query/query_main.h"
#include "query/run_report.h"
#include "res/pendrake_resources.h"
#include "system/realtime_clock.h"
#include "ui/resource_module.h"

namespace pendrake {

CPendrakeApp theApp;

}  // namespace pendrake

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const pendrake::CommandLineRequest request = pendrake::ParseCommandLine(arguments);
  if (const auto* answer = std::get_if<pendrake::AnswerAndExit>(&request)) {
    std::string out = answer->out;
    std::string err = answer->err;
    if (answer->metrics_file) {
      if (const auto failure = pendrake::WriteUsageErrorMetrics(*answer->metrics_file,
                                                                answer->server, answer->reason))
        // A plugin says everything on the standard output, the rest below it.
        (err.empty() ? out : err) += *failure + "\n";
    }
    std::cout << out;
    std::cerr << err;
    return answer->status;
  }
  // The terminal mode sets the clock only when asked to, and then asks a
  // terminal's user, not a desktop's, for authorisation.
  if (const auto* query = std::get_if<pendrake::QueryOptions>(&request)) {
    if (query->set)
      pendrake::EnableRealClockSetting(pendrake::AuthorisationPrompt::kTerminal);
    return pendrake::RunQuery(*query, argc, argv);
  }
  pendrake::AfxSetResourceModule(&pendrake::PendrakeResources());
  // The shipped program, and only it, may set the system clock.
  pendrake::EnableRealClockSetting();
  return pendrake::AfxWinMain(argc, argv);
}

// The program's entry: the one application object, and main handing over to it.
#include <iostream>

#include "app/pendrake_app.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/resource_module.h"
#include "res/pendrake_resources.h"
#include "res/version.h"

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
    .copyright = "Copyright (C) 2026 Pendrake Developers",
    .home_page = "https://github.com/pendrake/pendrake",
};

}  // namespace

}  // namespace pendrake

int main(int argc, char** argv) {
  if (const auto status =
          pendrake::HandleCommandLine(argc, argv, pendrake::kProgram, std::cout, std::cerr))
    return *status;
  pendrake::AfxSetResourceModule(&pendrake::PendrakeResources());
  // The shipped program, and only it, may set the system clock.
  pendrake::EnableRealClockSetting();
  return pendrake::AfxWinMain(argc, argv);
}

// The terminal mode beside ntpdig, as a script would run either: a new
// process for one exchange with the server. What each costs: the time from
// the spawn to its request leaving (its own T1), and its CPU (user + system).
#pragma once

#include <string>
#include <vector>

namespace pendrake {

struct TerminalCost {
  std::vector<double> startup_ms;  // T1 minus the moment before the spawn
  std::vector<double> cpu_ms;      // the child's user + system time
  std::string problem;             // why a run measured nothing
};

// `runs` runs of `pendrake --query address --requests 1 --json` (`program`)
// and of `ntpdig -d address`, taking turns, each after `idle_s` seconds with
// the server left alone.
void MeasureTerminalClients(const std::string& program, const std::string& address, int runs,
                            double idle_s, TerminalCost& pendrake, TerminalCost& ntpdig);

}  // namespace pendrake

/*
 * Times two command-line clients by running each as a child process, one at a time.
 * MeasureTerminalClients alternates them; RunOnce spawns one, waits for its exit, then has that
 * client's own parser find T1 in the output file. A good run adds one figure to both vectors; a
 * failed one adds none and leaves its reason in problem, which later good runs don't clear.
 */
#include "bench/terminal_cost.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "bench/exchange.h"
#include "bench/peer_client.h"
#include "tests/support/spawn_logged.h"

namespace pendrake {

namespace {

// T1 of pendrake's first JSON exchange, seconds since 1970, from its NTP hex.
std::optional<double> PendrakeT1(const std::string& output) {
  // The 23 characters are eight two-digit bytes with seven spaces between; without the spaces they
  // form one 64-bit NTP value.
  static const std::regex t1(R"re("t1":\{"ntp":"([0-9a-f ]{23})")re");
  std::smatch m;
  if (!std::regex_search(output, m, t1))
    return std::nullopt;
  std::string hex = m[1];
  std::erase(hex, ' ');
  return NtpValueToUnixSeconds(std::strtoull(hex.c_str(), nullptr, 16));
}

// Runs `args` to its end; T1 as `read_t1` finds it in the output.
void RunOnce(std::vector<std::string> args, const std::string& output_path,
             std::optional<double> (*read_t1)(const std::string&), TerminalCost& cost) {
  // Read from the realtime clock because T1 is wall time too: 100.000 here and a T1 of 100.012
  // give 12 ms.
  const double spawned_at = RealtimeUnixSeconds();
  const Spawned child = SpawnLogged(std::move(args), output_path);
  if (child.pid < 0) {
    cost.problem = "could not start: error " + std::to_string(child.error);
    return;
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, where getrusage would add up the children waited
  // for so far.
  if (wait4(child.pid, &status, 0, &usage) != child.pid) {
    cost.problem = "could not wait for it";
    return;
  }
  std::ifstream in(output_path);
  std::stringstream text;
  text << in.rdbuf();
  const std::optional<double> t1 = read_t1(text.str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !t1) {
    cost.problem = "no exchange: " + text.str().substr(0, 200);
    return;
  }
  cost.startup_ms.push_back((*t1 - spawned_at) * 1000);
  const auto ms = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) * 1000 + static_cast<double>(tv.tv_usec) / 1000;
  };
  cost.cpu_ms.push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
}

std::optional<double> NtpdigT1(const std::string& output) {
  const std::optional<Exchange> e = ParseDebugOutput(output);
  return e ? std::optional<double>(e->start_unix_s) : std::nullopt;
}

void Idle(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

void MeasureTerminalClients(const std::string& program, const std::string& address, int runs,
                            double idle_s, TerminalCost& pendrake, TerminalCost& ntpdig) {
  // The pid keeps benchmarks running at once apart; both clients can share the file because each
  // run is over before the next starts.
  const std::string output = "/tmp/pendrake-bench-terminal-" + std::to_string(getpid());
  for (int i = 0; i < runs; ++i) {
    Idle(idle_s);
    RunOnce({program, "--query", address, "--requests", "1", "--json"}, output, PendrakeT1,
            pendrake);
    Idle(idle_s);
    RunOnce({"ntpdig", "-d", address}, output, NtpdigT1, ntpdig);
  }
  unlink(output.c_str());
}

}  // namespace pendrake

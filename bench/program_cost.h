// What the shipped program costs and what it shows: it is started as a child
// process, on an X server or headless, with the benchmark's hook loaded into
// it, and looked at from outside through /proc, so that nothing of the
// benchmark itself is counted.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace pendrake {

struct ProcessSample {
  double cpu_ms = 0;            // on-CPU time of all its threads
  long voluntary_switches = 0;  // all threads: each one a sleep and a wake-up
  long involuntary_switches = 0;
  int threads = 0;
};

struct ProgramCost {
  double startup_ms = 0;   // process start to the main dialog's first paint
  ProcessSample at_shown;  // everything up to the dialog shown, plus a settling second
  ProcessSample idle;      // the idle stretch, as a difference
  double idle_seconds = 0;
  ProcessSample session;  // the whole session, as a difference
  double session_seconds = 0;
  // The results table as the program showed it at the end of the session:
  // TxT, RxT, Delay and dt of each row, as text.
  std::vector<std::array<std::string, 4>> rows;
  long peak_rss_kb = 0;  // VmHWM at the end
  std::string error;     // empty when all went well
};

// Runs `program` with `hook` preloaded, on the X server `display` (":1"), or
// headless (Qt's offscreen platform) when `display` is empty: waits for its
// dialog, sits idle for `idle_seconds`, then has it run one session of
// `requests` at `period` against `address` (a loopback address), and ends it
// by its pid.
ProgramCost MeasureProgram(const std::string& program, const std::string& hook,
                           const std::string& display, const std::string& address, int requests,
                           int period, double idle_seconds);

}  // namespace pendrake

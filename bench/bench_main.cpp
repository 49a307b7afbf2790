// Pendrake's benchmark: how right the number it shows is, and what it costs,
// measured in one run next to the NTP clients a user would otherwise use,
// against chronyd on loopback. Every client meets the server after the same
// time left alone: Pendrake's period is cut into four slots, its own exchange
// in the first and the probe, ntpdig and sntp in the others, their order
// turning from one period to the next. The shipped program runs on an X server
// of the benchmark's own (Xvfb) and headless. Prints one table (Markdown)
// and, with --markdown FILE, writes it with the machine's description to FILE.
//
// Then the same clients through the path emulator, on paths of a LAN and a
// WAN (bench/path_lab.h), every exchange recorded (--record FILE) and the
// tables made from the recording (bench/path_report.h). The paths can be
// split between processes that run side by side, each a lab with its own
// chronyd and relay addresses (--paths-only --lab K --paths I,J).
//
// Usage: pendrake_bench [--short] [--markdown FILE] [--seed N] [--path-runs N]
//                       [--path-requests N] [--record FILE] [--no-paths | --paths-only] [--lab K]
//                       [--paths I,J,...]
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/event_loop.h"
#include "bench/exchange.h"
#include "bench/ntp_probe.h"
#include "bench/path_lab.h"
#include "bench/path_recording.h"
#include "bench/path_report.h"
#include "bench/peer_client.h"
#include "bench/pendrake_session.h"
#include "bench/program_cost.h"
#include "bench/recorded_clock_change.h"
#include "bench/terminal_cost.h"
#include "bench/xvfb_display.h"
#include "dialog/pendrake_dlg.h"
#include "res/pendrake_resources.h"
#include "res/resource.h"
#include "tests/support/chronyd_process.h"
#include "ui/dialog.h"
#include "ui/resource_module.h"

namespace pendrake {

namespace {

// The tick the schedule figures assume, in milliseconds. RunSession works out from it when each
// request should leave, and EmptyTickMs runs a bare timer at the same pace.
constexpr double kTickMs = 25;
constexpr int kUserPeriod = 2;  // the smallest the dialog takes: the program's own session

// What one run measures, filled in by Run from the command line over these defaults. --short
// replaces several of them at once, so a flag given after it can still change one of those.
struct Settings {
  bool short_form = false;
  std::string markdown;
  int requests = 10;
  int sync_sessions = 5;    // Auto Sync sessions whose change is recorded
  int loopback_period = 8;  // room for three 2 s slots after each reply
  double idle_seconds = 10;
  LabSettings path;
  int path_runs = 24;
  std::vector<std::size_t> paths;  // indices into BenchmarkPaths(), each with seed + its index
  bool loopback = true;            // the loopback, offset-server and program figures
  LabAddresses lab;
  std::string record;                           // where the path lab's recording goes
  std::uint64_t seed = std::random_device{}();  // the first path's; one more for each next
};

// Lab K (1, 2, ...) serves from 127.0.0.(10K + 1) through a relay on
// 127.0.0.(10K + 4); lab 0 is the loopback figures' 127.0.0.1 and 127.0.0.4.
LabAddresses LabNumber(int k) {
  const std::string prefix = "127.0.0.";
  return {.relay = prefix + std::to_string(10 * k + 4),
          .server = prefix + std::to_string(10 * k + 1)};
}

// Splits a list at its commas: "0,2" gives {0, 2} and an empty string gives no paths. The indices
// are not checked against the number of paths here; Run does that once all flags are read.
std::vector<std::size_t> PathIndices(const std::string& list) {
  std::vector<std::size_t> indices;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ','))
    indices.push_back(std::stoul(item));
  return indices;
}

// RunPeerRound picks from kPeers by index, so the order there is the order of round 0, and its
// length must match the 3 used in that loop.
enum class Peer { kProbe, kNtpdig, kSntp };
constexpr Peer kPeers[] = {Peer::kProbe, Peer::kNtpdig, Peer::kSntp};

// One server the clients are measured against.
struct Phase {
  // Starts the name of the phase's table rows and of its lines in the list of problems.
  std::string title;
  std::string address;
  std::uint32_t ip = 0;
  double server_ahead_s =
      0;  // the server's time minus the machine's: the dt to expect is its negative
  int period = kUserPeriod;  // Pendrake's period here
  // Pendrake's reply, then one slot for each peer, each this long: every
  // client meets a server that has been left alone this long.
  double slot_s = 0.5;
  // The probe's two lists grow only in pairs, so entry i of the one belongs to entry i of the
  // other. Auto Sync sessions add nothing to these lists.
  std::vector<Exchange> pendrake, probe_cold, probe_warm, ntpdig, sntp;
  // One entry for a RunSession that returned at least one row, in seconds, unlike the exchanges'
  // dt_us.
  std::vector<double> session_averages_s;
  int rows = 0;
  int rows_agreeing = 0;
  // All in milliseconds. A session adds one first_send_ms, an interval for each later row (the
  // period already taken off) and a schedule error for each row.
  std::vector<double> first_send_ms, intervals_ms, schedule_error_ms;
  // An entry here is printed below the table and makes the benchmark exit with 1.
  std::vector<std::string> problems;
  // Auto Sync's change at the end of a session, and the session's average.
  struct Correction {
    // The average dt the session ended with. The change it calls for is its negative, which Table
    // compares with what was recorded.
    double average_s;
    RecordedCorrection recorded;
  };
  std::vector<Correction> corrections;
};

// Sets the fields that belong together, so that the slot always follows the period. Period 8 gives
// 2 s slots, period 4 gives 1 s and period 2 gives 0.5 s. The address and ip must name the same
// host, since the peers use the text and Pendrake's session the number.
void SetServer(Phase& phase, std::string title, std::string address, std::uint32_t ip,
               double server_ahead_s, int period) {
  phase.title = std::move(title);
  phase.address = std::move(address);
  phase.ip = ip;
  phase.server_ahead_s = server_ahead_s;
  phase.period = period;
  phase.slot_s = period / 4.0;
}

std::string Fixed(double value, int decimals = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Writes "median (min … max)" for a table cell, or "n/a" when nothing was measured, so a phase
// that failed still gives a complete row.
std::string Span(const Summary& s, int decimals = 1) {
  if (s.count == 0)
    return "n/a";
  return Fixed(s.median, decimals) + " (" + Fixed(s.min, decimals) + " … " +
         Fixed(s.max, decimals) + ")";
}

std::string Median(const Summary& s, int decimals = 1) {
  return s.count == 0 ? "n/a" : Fixed(s.median, decimals);
}

// How far each dt lies from the one expected, in microseconds. With a server 1.5 s ahead the
// expected dt is -1500000, so a measured -1499990 gives an error of 10.
std::vector<double> Errors(const std::vector<Exchange>& exchanges, double expected_dt_us) {
  std::vector<double> out;
  for (const Exchange& e : exchanges)
    out.push_back(e.dt_us - expected_dt_us);
  return out;
}

// Handles events (the dialog's ticks go on) until `at`.
void WaitUntil(std::chrono::steady_clock::time_point at) {
  // The cast drops the fraction of a millisecond, and the 1 ms added below makes up for it, so the
  // time limit does not run out before `at`: 499.7 ms left becomes 499, then 500.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
  PumpEventsUntil([&] { return std::chrono::steady_clock::now() >= at; },
                  left + std::chrono::milliseconds(1));
}

// Turns fractional seconds such as a 0.5 s slot into the clock's own whole units; the conversion
// from a floating-point duration has to be asked for explicitly.
std::chrono::steady_clock::duration Seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s));
}

// Makes one measurement with one peer and files it in the phase. A failure becomes a line in the
// phase's problems and the round goes on, so the peers' lists may differ in length.
void RunPeer(Phase& phase, Peer peer) {
  if (peer == Peer::kProbe) {
    // Cold: the server has been left alone for a slot; warm: at once after that.
    const auto cold = ProbeOnce(phase.address, std::chrono::milliseconds(1000));
    // Must follow the cold probe directly, with no wait and no other client between them, as that
    // is all that makes it warm.
    const auto warm = ProbeOnce(phase.address, std::chrono::milliseconds(1000));
    // Both replies are needed. If only one came, it is dropped too, which keeps the cold and warm
    // lists paired.
    if (cold && warm) {
      phase.probe_cold.push_back(*cold);
      phase.probe_warm.push_back(*warm);
    } else {
      phase.problems.push_back("the probe had no reply");
    }
    return;
  }
  const char* program = peer == Peer::kNtpdig ? "ntpdig" : "sntp";
  PeerClient client(program, phase.address);
  if (!client.Start()) {
    phase.problems.push_back(std::string(program) + " could not be started");
    return;
  }
  // The limit of 5 s is longer than the slots used here (0.5 to 2 s). Whether the client was of
  // use is decided by Result below, not by how this wait ended.
  PumpEventsUntil([&] { return client.Finished(); }, std::chrono::seconds(5));
  if (const auto e = client.Result())
    (peer == Peer::kNtpdig ? phase.ntpdig : phase.sntp).push_back(*e);
  else
    phase.problems.push_back(std::string(program) + " gave no exchange: " + client.Output());
}

// After Pendrake's reply number `round`: each peer in a slot of its own, in
// an order that turns with every round.
void RunPeerRound(Phase& phase, int round) {
  // The slots are counted from this one moment and not from the end of the peer before, so a
  // client that takes long does not push the later slots back.
  const auto reply = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    // The first peer waits a full slot as well. With 2 s slots the peers start 2, 4 and 6 s after
    // the reply, which leaves the last quarter of an 8 s period before Pendrake's next request.
    WaitUntil(reply + Seconds(phase.slot_s * (i + 1)));
    // Round 0 runs probe, ntpdig, sntp; round 1 ntpdig, sntp, probe; round 2 sntp, probe, ntpdig.
    // After three rounds each peer has been in each slot once, so no client keeps the place right
    // behind Pendrake.
    RunPeer(phase, kPeers[(round + i) % 3]);
  }
}

// Runs one Pendrake session with the peers measured between its requests, then files the rows in
// the phase. Rows of a session that ended too early are kept, with a problem noted beside them.
void RunSession(PendrakeSessionRunner& runner, Phase& phase, int requests) {
  // Pendrake's first request too finds the server left alone for a slot.
  WaitUntil(std::chrono::steady_clock::now() + Seconds(phase.slot_s));
  // Counts the calls of the callback below, which runs the peers; it starts at 0 again in the next
  // session.
  int round = 0;
  const SessionResult result =
      runner.Run(phase.ip, requests, phase.period, false, [&] { RunPeerRound(phase, round++); });
  if (!result.ended || static_cast<int>(result.rows.size()) != requests)
    phase.problems.push_back("a session ended with " + std::to_string(result.rows.size()) + " of " +
                             std::to_string(requests) + " rows");
  for (const std::string& box : result.boxes)
    phase.problems.push_back("message box: " + box);
  // Auto Sync is off in this session, so any request to set the clock is a problem.
  if (!result.clock_changes.empty())
    phase.problems.push_back("the session asked to set the clock");
  double previous = 0;
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    const SessionRow& row = result.rows[i];
    phase.pendrake.push_back(row.exact);
    ++phase.rows;
    phase.rows_agreeing += row.table_agrees ? 1 : 0;
    const double since_request_ms = (row.send_unix_s - result.request_unix_s) * 1000;
    // Row i is due one tick after Request plus i times the period and a further tick. At period 2
    // s that is 25 ms for row 0, 2050 ms for row 1 and 4075 ms for row 2.
    const double expected_ms = kTickMs + static_cast<double>(i) * (phase.period * 1000 + kTickMs);
    phase.schedule_error_ms.push_back(since_request_ms - expected_ms);
    if (i == 0)
      phase.first_send_ms.push_back(since_request_ms);
    else
      phase.intervals_ms.push_back((row.send_unix_s - previous) * 1000 - phase.period * 1000);
    // Kept for the next row's interval. Row 0 never reads it, so its starting value of 0 reaches
    // no figure.
    previous = row.send_unix_s;
  }
  // A session without rows has no average to judge, and adding one would distort the median.
  if (!result.rows.empty())
    phase.session_averages_s.push_back(result.average_dt_s);
}

// A session with Auto Sync on, its change handed to both ways of setting the
// clock with recorders. The real clock source refuses it, as it refuses every
// change in the benchmark, so the message box is expected.
void RunSyncSession(PendrakeSessionRunner& runner, CorrectionRecorder& recorder, Phase& phase,
                    int requests) {
  // Leaves the server alone for a slot first, as RunSession does, since the session before this
  // one has only just ended.
  WaitUntil(std::chrono::steady_clock::now() + Seconds(phase.slot_s));
  // The period is kUserPeriod whatever the phase's own is, because no peers run between these
  // requests and no room for their slots is needed.
  const SessionResult result = runner.Run(phase.ip, requests, kUserPeriod, true, nullptr);
  // A complete session asks for exactly one change. With none or several there is no single change
  // to compare with the average, so nothing is recorded and only the problem remains.
  if (!result.ended || result.clock_changes.size() != 1) {
    phase.problems.push_back("an Auto Sync session ended with " +
                             std::to_string(result.clock_changes.size()) + " changes asked for");
    return;
  }
  const RecordedCorrection recorded = recorder.Record(result.clock_changes[0]);
  if (!recorded.problem.empty())
    phase.problems.push_back("Auto Sync's change: " + recorded.problem);
  // Added even when the recorder reported a problem, because one of the two ways may still have
  // given a value. Table checks each of them before using it.
  phase.corrections.push_back({result.average_dt_s, recorded});
}

// The time each client's exchanges found the server left alone: from the end
// of the exchange before (any client's) to their T1, in seconds.
struct IdleTimes {
  std::vector<double> pendrake, probe_cold, probe_warm, ntpdig, sntp;
};

// Puts the exchanges of all five clients on one time line and gives each the gap since the one
// before it. If one starts at 100 s and takes 200 µs, and the next starts at 102 s, the next
// client's list gets 1.9998 s.
IdleTimes IdleBefore(const Phase& phase) {
  struct Entry {
    double start, end;
    // The list in `idle` that takes this entry's gap. It keeps the owner known after sorting has
    // mixed the clients.
    std::vector<double>* out;
  };
  IdleTimes idle;
  std::vector<Entry> all;
  const std::pair<const std::vector<Exchange>*, std::vector<double>*> clients[] = {
      {&phase.pendrake, &idle.pendrake},
      {&phase.probe_cold, &idle.probe_cold},
      {&phase.probe_warm, &idle.probe_warm},
      {&phase.ntpdig, &idle.ntpdig},
      {&phase.sntp, &idle.sntp}};
  for (const auto& [exchanges, out] : clients)
    for (const Exchange& e : *exchanges)
      all.push_back({e.start_unix_s, e.start_unix_s + e.delay_us / 1e6, out});
  // Each client's list is in order by itself, but the clients took turns, so the neighbours in
  // time appear only after sorting them together.
  std::sort(all.begin(), all.end(),
            [](const Entry& a, const Entry& b) { return a.start < b.start; });
  // Starts at 1 because nothing is known of the time before the first exchange; that one gets no
  // gap. With no exchanges at all the loop does not run.
  for (std::size_t i = 1; i < all.size(); ++i)
    all[i].out->push_back(all[i].start - all[i - 1].end);
  return idle;
}

// Processor time of the calling thread alone, so what chronyd or other threads use meanwhile is
// not counted.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// What one shot of an empty precise 25 ms Qt timer costs this thread, in ms:
// the least a session's tick can cost on this machine.
double EmptyTickMs(int ticks) {
  // Runs its own event loop on this thread for the given number of shots and returns the mean cost
  // of one. Since the clock read is the thread's CPU time, the 25 ms spent waiting between shots
  // add nothing.
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QEventLoop loop;
  int shots = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // The loop ends only when the count equals `ticks` exactly, so `ticks` must be at least 1.
    if (++shots == ticks)
      loop.quit();
  });
  // Read after the timer and loop are set up, so that only starting and running them is measured.
  const double before = ThreadCpuMs();
  timer.start(static_cast<int>(kTickMs));
  loop.exec();
  return (ThreadCpuMs() - before) / ticks;
}

// Waits until a following chronyd serves its offset: five probes in a row
// within 200 µs of it.
bool Settle(const std::string& address, double server_ahead_s) {
  int good = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto e = ProbeOnce(address, std::chrono::milliseconds(500));
    // dt is the negative of the server's lead, so their sum is what is still missing: 1.5 s ahead
    // and a dt of -1499900 µs leave 100 µs, which counts. One probe without a reply or too far off
    // sets the count back to 0.
    good = e && std::abs(e->dt_us + server_ahead_s * 1e6) < 200 ? good + 1 : 0;
    if (good == 5)
      return true;
    // Spreads the five good probes over at least a second, so a clock just passing through the
    // right value is less likely to be taken for settled. This blocks the thread without handling
    // events, so it belongs between sessions only.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

// Does the measuring from inside the benchmark dialog's modal loop: Run's DoModal opens the
// dialog, the observer calls in here, and ending the dialog lets DoModal return. Results go into
// the caller's objects, held by reference, which must therefore outlive it.
class BenchmarkBody : public ModalDialogObserver {
 public:
  BenchmarkBody(const Settings& settings, std::vector<Phase>& phases, ChronydProcess& primary,
                LabRecording& recording, std::vector<std::string>& lab_problems)
      : settings_(settings),
        phases_(phases),
        primary_(primary),
        recording_(recording),
        lab_problems_(lab_problems) {}

  // The template id is what makes the cast valid, so it must be checked first. A dialog with
  // another id is closed at once, which keeps it from waiting for a user who is not there.
  void OnModalLoopStarted(CDialogEx& dialog) override {
    if (dialog.GetTemplateId() == IDD_PENDRAKE_DIALOG) {
      Run(static_cast<CPendrakeDlg&>(dialog));
    }
    // Reached only after Run has finished all its sessions; it ends the modal loop and hands
    // control back to the code behind DoModal.
    dialog.EndDialog(IDCANCEL);
  }

 private:
  void Run(CPendrakeDlg& dlg) {
    RecordingRealClock clock;
    MessageBoxCollector boxes;
    // The runner is given the clock and the boxes, so it is declared after them and destroyed
    // before them.
    PendrakeSessionRunner runner(dlg, clock, boxes);

    if (settings_.loopback)
      RunLoopbackPhases(runner);
    const std::vector<PathProfile> profiles = BenchmarkPaths();
    // The seed goes by the path's index and not by its place in the list. With seed 100, path 2
    // gets 102 whether it runs alone in one process or after paths 0 and 1 in another.
    for (const std::size_t i : settings_.paths)
      recording_.paths.push_back(RunPathLab(runner, profiles.at(i), settings_.seed + i,
                                            settings_.path, settings_.path_runs, settings_.lab,
                                            lab_problems_));
  }

  // Measures the plain loopback session first, then Auto Sync against the same server, then each
  // server with an offset. A follower that fails to start or settle costs only its own phase,
  // whose cells then read "n/a".
  void RunLoopbackPhases(PendrakeSessionRunner& runner) {
    Phase& loopback = phases_[0];
    std::cerr << "loopback session against " << loopback.address << " ...\n";
    RunSession(runner, loopback, settings_.requests);
    std::cerr << "Auto Sync sessions against " << loopback.address << " ...\n";
    CorrectionRecorder recorder;
    for (int i = 0; i < settings_.sync_sessions; ++i)
      RunSyncSession(runner, recorder, loopback, settings_.requests);

    for (std::size_t i = 1; i < phases_.size(); ++i) {
      Phase& phase = phases_[i];
      // This server takes its time from the primary chronyd and serves it shifted by
      // server_ahead_s, so the true dt is known in advance. The primary must be running by then;
      // Run starts it before the dialog.
      ChronydProcess follower =
          ChronydProcess::Following(phase.address, ChronydProcess::kNtpPort, primary_.address(),
                                    primary_.port(), phase.server_ahead_s);
      if (const ChronydStart started = follower.Start(); !started.ok) {
        phase.problems.push_back("chronyd following with an offset: " + started.message);
        continue;
      }
      std::cerr << "waiting for " << phase.address << " to serve " << Fixed(phase.server_ahead_s, 2)
                << " s ...\n";
      // Measuring before the offset is reached would charge the server's own error to the clients.
      if (!Settle(phase.address, phase.server_ahead_s)) {
        phase.problems.push_back("the following chronyd did not settle: " + follower.Log());
        continue;
      }
      std::cerr << "session against " << phase.address << " ...\n";
      RunSession(runner, phase, settings_.requests);
    }
  }

  const Settings& settings_;
  std::vector<Phase>& phases_;
  ChronydProcess& primary_;
  LabRecording& recording_;
  std::vector<std::string>& lab_problems_;
};

// Returns the first line a shell command prints, without trailing newlines or spaces. It is empty
// if the command could not be run or printed nothing, and at most 511 characters are read.
std::string ReadFirstLine(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    if (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
      out = buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

std::string MachineDescription() {
  std::string model = ReadFirstLine("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-");
  while (!model.empty() && model.front() == ' ')
    model.erase(0, 1);
  // Zeroed, so the fields read as empty strings should uname fail.
  utsname name{};
  ::uname(&name);
  std::ostringstream out;
  out << "nproc " << ReadFirstLine("nproc") << ", " << model << ", kernel " << name.sysname << " "
      << name.release << " (" << name.machine << "), "
      << ReadFirstLine("grep PRETTY_NAME /etc/os-release | cut -d= -f2 | tr -d '\"'") << ", "
      << ReadFirstLine(ChronydPath() + " -v") << ", " << ReadFirstLine("ntpdig -V 2>&1");
  return out.str();
}

// Only words for the Target column: a missed target does not change the exit code.
std::string Verdict(bool met) {
  return met ? "met" : "**missed**";
}

// One row over the five clients of a phase.
std::string ClientsRow(const std::string& figure, const Phase& p,
                       const std::function<std::string(const std::vector<Exchange>&)>& cell,
                       const std::string& target) {
  // The cells must stay in the order of the header in Table: Pendrake, cold probe, warm probe,
  // ntpdig, sntp, target.
  return "| " + figure + " | " + cell(p.pendrake) + " | " + cell(p.probe_cold) + " | " +
         cell(p.probe_warm) + " | " + cell(p.ntpdig) + " | " + cell(p.sntp) + " | " + target +
         " |\n";
}

std::string OnlyPendrake(const std::string& figure, const std::string& value,
                         const std::string& target) {
  return "| " + figure + " | " + value + " | — | — | — | — | " + target + " |\n";
}

// The figures of one run of the whole program, as rows. If the run failed, a single row with the
// error takes their place, since the numbers would mean nothing.
std::string CostRows(const std::string& where, const std::string& session,
                     const ProgramCost& cost) {
  if (!cost.error.empty())
    return OnlyPendrake("The program " + where, cost.error, "");
  std::string t;
  t += OnlyPendrake(
      "CPU over a " + session + " (" + Fixed(cost.session_seconds, 2) + " s), ms, " + where,
      Fixed(cost.session.cpu_ms, 2), "≤ 30 ms: " + Verdict(cost.session.cpu_ms <= 30));
  t += OnlyPendrake("Context switches over that session, voluntary / involuntary, " + where,
                    std::to_string(cost.session.voluntary_switches) + " / " +
                        std::to_string(cost.session.involuntary_switches),
                    "");
  // The verdict rests on the context switches alone: a program that is never woken has none. The
  // CPU time is shown but not judged.
  t += OnlyPendrake(
      "Idle " + Fixed(cost.idle_seconds, 1) + " s, no session: CPU ms; switches (vol / invol), " +
          where,
      Fixed(cost.idle.cpu_ms, 3) + "; " + std::to_string(cost.idle.voluntary_switches) + " / " +
          std::to_string(cost.idle.involuntary_switches),
      "nothing: " + Verdict(cost.idle.voluntary_switches + cost.idle.involuntary_switches == 0));
  // The figure comes in KB, so 60 MB is 61440. A peak of 0 counts as missed and not as a very
  // small program.
  t += OnlyPendrake(
      "Peak resident memory, MB (" + std::to_string(cost.at_shown.threads) + " threads), " + where,
      Fixed(static_cast<double>(cost.peak_rss_kb) / 1024, 1),
      "≤ 60 MB: " + Verdict(cost.peak_rss_kb > 0 && cost.peak_rss_kb <= 60 * 1024));
  t += OnlyPendrake("Start-up to the dialog painted, ms (CPU to then + 1 s: " +
                        Fixed(cost.at_shown.cpu_ms, 1) + " ms), " + where,
                    Fixed(cost.startup_ms, 1), "≤ 250 ms: " + Verdict(cost.startup_ms <= 250));
  return t;
}

// The terminal mode beside ntpdig, each a new process for one exchange.
std::string TerminalRows(const TerminalCost& pendrake, const TerminalCost& ntpdig) {
  // Puts ntpdig's figures in its own column and dashes under the probe and sntp, which are not
  // started this way.
  const auto row = [](const std::string& figure, const std::vector<double>& ours,
                      const std::vector<double>& theirs) {
    return "| " + figure + " | " + Span(Summarize(ours), 1) + " | — | — | " +
           Span(Summarize(theirs), 1) + " | — |  |\n";
  };
  return row("`pendrake --query`, one exchange, a new process: spawn to its request leaving "
             "(T1), ms, median (min … max)",
             pendrake.startup_ms, ntpdig.startup_ms) +
         row("`pendrake --query`, one exchange, a new process: CPU (user + system), ms",
             pendrake.cpu_ms, ntpdig.cpu_ms);
}

// Builds the whole Markdown table from the collected figures without measuring anything itself.
// phases[0] must be the loopback phase, whose truth is 0; the ones after it are judged against
// their server_ahead_s.
std::string Table(const Settings& settings, const std::vector<Phase>& phases,
                  const ProgramCost& on_x, const ProgramCost& offscreen, double empty_tick_ms,
                  const TerminalCost& terminal, const TerminalCost& ntpdig) {
  std::ostringstream t;
  t << "| Figure | Pendrake | probe, cold | probe, warm | ntpdig | sntp | Target |\n"
    << "|---|---|---|---|---|---|---|\n";
  const auto span = [](const std::vector<double>& values) { return Span(Summarize(values)); };
  const Phase& lo = phases[0];

  const IdleTimes idle = IdleBefore(lo);
  const auto idle_span = [](const std::vector<double>& v) { return Span(Summarize(v), 3); };
  t << "| " << lo.title << ": server left alone before the exchange, s, median (min … max) | "
    << idle_span(idle.pendrake) << " | " << idle_span(idle.probe_cold) << " | "
    << idle_span(idle.probe_warm) << " | " << idle_span(idle.ntpdig) << " | "
    << idle_span(idle.sntp) << " | the same for all but the warm probe |\n";

  // Kept apart from the row because the target needs both medians: 105 µs against 100 µs for the
  // cold probe gives 1.05× and is met. Without values on either side the verdict is "missed".
  const Summary pd = Summarize(Delays(lo.pendrake)), cd = Summarize(Delays(lo.probe_cold));
  t << ClientsRow(
      lo.title + ": delay T4 − T1, µs, median (min … max)", lo,
      [&](const auto& e) { return span(Delays(e)); },
      "Pendrake ≤ 1.1 × cold probe: " +
          Verdict(pd.count > 0 && cd.count > 0 && pd.median <= 1.1 * cd.median) + " (" +
          Fixed(cd.count > 0 && cd.median != 0 ? pd.median / cd.median : 0, 2) + "×)");
  t << ClientsRow(
      lo.title + ": of which the server's holding time T3 − T2, µs, median (min … max)", lo,
      [&](const auto& e) { return span(Holdings(e)); }, "");
  t << ClientsRow(
      lo.title +
          ": the rest, the way there and back, (T4 − T1) − (T3 − T2), µs, median (min … "
          "max)",
      lo, [&](const auto& e) { return span(Paths(e)); }, "");
  t << ClientsRow(
      lo.title + ": dt, µs, median (min … max); truth 0", lo,
      [&](const auto& e) { return span(Dts(e)); }, "");
  const Summary pa = Summarize(AbsoluteDts(lo.pendrake));
  // If ntpdig or sntp gave no exchange, the comparison with it is left out, and Pendrake is judged
  // by the 10 µs limit and whichever client did answer.
  const Summary na = Summarize(AbsoluteDts(lo.ntpdig)), sa = Summarize(AbsoluteDts(lo.sntp));
  t << ClientsRow(
      lo.title + ": \\|dt\\|, µs, median", lo,
      [&](const auto& e) { return Median(Summarize(AbsoluteDts(e))); },
      "Pendrake ≤ 10 µs and below ntpdig and sntp: " +
          Verdict(pa.count > 0 && pa.median <= 10 && (na.count == 0 || pa.median < na.median) &&
                  (sa.count == 0 || pa.median < sa.median)));

  for (std::size_t i = 1; i < phases.size(); ++i) {
    const Phase& p = phases[i];
    // A server ahead of this machine gives a negative dt: 1.5 s ahead means -1500000 µs, 0.25 s
    // behind means 250000 µs.
    const double expected_us = -p.server_ahead_s * 1e6;
    // Shown as the row's target, so that an error common to all clients can be told from one of
    // Pendrake's own.
    const Summary server_error = Summarize(Errors(p.probe_cold, expected_us));
    t << ClientsRow(
        p.title + ": dt − expected, µs, median (min … max)", p,
        [&](const auto& e) { return span(Errors(e, expected_us)); },
        "the server's own error, as the cold probe sees it: " + Median(server_error) + " µs");
    std::vector<double> average_errors;
    // From seconds to microseconds, then against the truth: an average of -1.500012 s leaves -12
    // µs, which is within the 30 µs allowed.
    for (double a : p.session_averages_s)
      average_errors.push_back(a * 1e6 - expected_us);
    const Summary ae = Summarize(average_errors);
    t << OnlyPendrake(p.title + ": session average dt − expected, µs", Median(ae),
                      "≤ 30 µs: " + Verdict(ae.count > 0 && std::abs(ae.median) <= 30));
    t << ClientsRow(
        p.title + ": delay T4 − T1, µs, median (min … max)", p,
        [&](const auto& e) { return span(Delays(e)); }, "");
  }

  // Auto Sync's change on loopback, where the truth is 0: how far each way of
  // setting the clock would move it from what the session measured, and
  // where it would leave the clock against the server.
  std::vector<double> stepped_off, service_off, stepped_left, service_left;
  for (const Phase::Correction& c : lo.corrections) {
    // The clock should move by the opposite of the average dt. An average of 30 µs asks for -30
    // µs; a recorded step of -29950 ns is then 0.05 µs off, and since the truth is 0 it would
    // leave the clock 29.95 µs from the server.
    const double wanted_us = -c.average_s * 1e6;
    // A way of setting the clock that gave no value is left out of its lists, so the two ways may
    // rest on different numbers of sessions.
    if (c.recorded.stepped_ns) {
      stepped_off.push_back(std::abs(*c.recorded.stepped_ns / 1e3 - wanted_us));
      stepped_left.push_back(std::abs(*c.recorded.stepped_ns / 1e3));
    }
    if (c.recorded.service_us) {
      service_off.push_back(std::abs(*c.recorded.service_us - wanted_us));
      service_left.push_back(std::abs(*c.recorded.service_us));
    }
  }
  // Counts the changes recorded, not the sessions asked for: a session that failed is missing from
  // the number.
  const std::string sync = lo.title + ", Auto Sync (" + std::to_string(lo.corrections.size()) +
                           " sessions of " + std::to_string(settings.requests) + " requests): ";
  // Judges by the largest value, so a single session beyond the limit is enough for "missed", as
  // is having no values.
  const auto within = [](const std::vector<double>& v, double limit) {
    const Summary s = Summarize(v);
    return Verdict(s.count > 0 && s.max <= limit);
  };
  t << OnlyPendrake(
      sync + "|change − (−average)|, stepped by clock_adjtime, µs, median (min … max)",
      Span(Summarize(stepped_off), 3), "≤ 20 µs: " + within(stepped_off, 20));
  t << OnlyPendrake(
      sync + "|change − (−average)|, through the time service, µs, median (min … max)",
      Span(Summarize(service_off), 3), "≤ 20 µs: " + within(service_off, 20));
  t << OnlyPendrake(sync + "clock left from the server (|change|, truth 0), stepped, µs",
                    Span(Summarize(stepped_left), 1), "");
  t << OnlyPendrake(sync + "clock left from the server (|change|, truth 0), time service, µs",
                    Span(Summarize(service_left), 1), "");

  // From here on the figures cover all phases together: the schedule does not depend on the
  // server, and the phase's own period has already been taken out of the intervals.
  int rows = 0, agreeing = 0;
  std::vector<double> first, intervals, schedule;
  for (const Phase& p : phases) {
    rows += p.rows;
    agreeing += p.rows_agreeing;
    first.insert(first.end(), p.first_send_ms.begin(), p.first_send_ms.end());
    intervals.insert(intervals.end(), p.intervals_ms.begin(), p.intervals_ms.end());
    schedule.insert(schedule.end(), p.schedule_error_ms.begin(), p.schedule_error_ms.end());
  }
  t << OnlyPendrake("Table cells equal the full-precision values in the table's forms",
                    std::to_string(agreeing) + " of " + std::to_string(rows) + " rows",
                    "all: " + Verdict(rows > 0 && agreeing == rows));

  int zero = 0;
  // Compares the text the program shows, not a number, in the dt column of its results table. A
  // "-0.000" would not count.
  for (const auto& row : on_x.rows)
    zero += row[3] == "0.000" ? 1 : 0;
  const int shown = static_cast<int>(on_x.rows.size());
  // The number of rows must match as well, so a session cut short cannot pass because its few rows
  // read 0.000.
  t << OnlyPendrake("The program on Xvfb, loopback: rows whose dt reads 0.000",
                    std::to_string(zero) + " of " + std::to_string(shown) + " rows",
                    "all: " + Verdict(shown == settings.requests && zero == shown));

  const std::string session = std::to_string(settings.requests) + "-request session";
  t << CostRows("on Xvfb", session, on_x);
  t << CostRows("offscreen", session, offscreen);
  t << TerminalRows(terminal, ntpdig);
  // How many 25 ms ticks fit in the offscreen session: 20 s would make 800. Multiplied by the cost
  // of one empty tick, it gives the part of the session's CPU time that the timer alone would use.
  const double ticks = offscreen.session_seconds * 1000 / kTickMs;
  t << OnlyPendrake("An empty 25 ms Qt timer for as long as that session (" + Fixed(ticks, 0) +
                        " shots; the benchmark's own process), CPU ms",
                    Fixed(empty_tick_ms * ticks, 2), "");

  t << OnlyPendrake("Schedule: first send after Request, ms, median (min … max)",
                    Span(Summarize(first), 2), "about 25");
  t << OnlyPendrake("Schedule: between sends minus the period, ms, median (min … max)",
                    Span(Summarize(intervals), 2), "about 25");
  t << OnlyPendrake(
      "Schedule: send k − (25 + k × (period + 25 ms)) after Request, ms, median "
      "(min … max)",
      Span(Summarize(schedule), 2), "within a tick");

  t << "\nThe program on Xvfb: its results table at the end of the session, as shown\n\n"
    << "| # | TxT | RxT | Delay, ms | dt, s |\n|---|---|---|---|---|\n";
  for (int r = 0; r < shown; ++r) {
    const auto& row = on_x.rows[static_cast<std::size_t>(r)];
    t << "| " << r + 1 << " | " << row[0] << " | " << row[1] << " | " << row[2] << " | " << row[3]
      << " |\n";
  }
  return t.str();
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return text;
}

// Returns 2 for a wrong command line, which a caller can tell from the 1 of a run that could not
// measure.
int Usage(const char* program) {
  std::cerr << "usage: " << program
            << " [--short] [--markdown FILE] [--seed N] [--path-runs N] [--path-requests N]"
               " [--record FILE]"
               " [--no-paths | --paths-only [--lab K]] [--paths I,J,...]\n";
  return 2;
}

// Reads the flags, starts the server, measures inside the dialog, then measures the separate
// programs, and last writes the report. The in-process sessions are over before the other programs
// start, so they do not disturb those figures.
int Run(int argc, char** argv) {
  Settings settings;
  // All paths are the default; --short, --no-paths and --paths each replace the list, and the last
  // one given counts.
  for (std::size_t i = 0; i < BenchmarkPaths().size(); ++i)
    settings.paths.push_back(i);
  int lab = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A flag that needs a value but stands last matches no branch below and ends in the usage
    // text.
    const bool has_value = i + 1 < argc;
    if (arg == "--short") {
      settings.short_form = true;
      settings.requests = 2;
      settings.sync_sessions = 1;
      settings.loopback_period = 4;
      settings.idle_seconds = 2;
      // One short path: a run of 2-request sessions on the LAN.
      settings.path_runs = 1;
      settings.path.requests = 2;
      settings.paths = {0};
    } else if (arg == "--markdown" && has_value) {
      settings.markdown = argv[++i];
    } else if (arg == "--seed" && has_value) {
      settings.seed = std::stoull(argv[++i]);
    } else if (arg == "--path-runs" && has_value) {
      settings.path_runs = std::stoi(argv[++i]);
    } else if (arg == "--path-requests" && has_value) {
      settings.path.requests = std::stoi(argv[++i]);
    } else if (arg == "--record" && has_value) {
      settings.record = argv[++i];
    } else if (arg == "--no-paths") {
      settings.paths.clear();
    } else if (arg == "--paths-only") {
      // Turns off only the loopback, offset-server and program figures; the list of paths stays as
      // it is.
      settings.loopback = false;
    } else if (arg == "--lab" && has_value) {
      lab = std::stoi(argv[++i]);
    } else if (arg == "--paths" && has_value) {
      settings.paths = PathIndices(argv[++i]);
    } else {
      return Usage(argv[0]);
    }
  }
  // The loopback figures use lab 0's addresses (127.0.0.1 to 127.0.0.4).
  if (lab < 0 || lab > 20 || (lab != 0 && settings.loopback))
    return Usage(argv[0]);
  // Checked after all flags, so a bad index ends in the usage text before any server is started
  // and does not surface later in the middle of a run.
  for (const std::size_t p : settings.paths)
    if (p >= BenchmarkPaths().size())
      return Usage(argv[0]);
  settings.lab = LabNumber(lab);

  // Has to come before the QApplication, which chooses its platform when it is constructed. The
  // benchmark's own dialog then needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The benchmark's dialog is closed long before the work is done, and EmptyTickMs still needs an
  // event loop afterwards, so closing it must not quit the application.
  app.setQuitOnLastWindowClosed(false);
  // Set before the dialog is constructed, so that its resources can be found.
  AfxSetResourceModule(&PendrakeResources());

  // The one server everything here builds on: the loopback phase, the followers, the terminal mode
  // and the separate programs. Without it nothing can be measured, so failing to start it ends the
  // run.
  ChronydProcess primary = ChronydProcess::Local(settings.lab.server);
  if (const ChronydStart started = primary.Start(); !started.ok) {
    std::cerr << "cannot start chronyd: " << started.message << "\n";
    return 1;
  }

  std::vector<Phase> phases(3);
  // Has to match lab 0's server address, which the primary chronyd uses whenever the loopback
  // figures are taken. The number is the same address as the text, first byte highest: 0x7F000001
  // is 127.0.0.1.
  SetServer(phases[0], "Loopback", "127.0.0.1", 0x7F000001, 0.0, settings.loopback_period);
  SetServer(phases[1], "Server 1.5 s ahead", "127.0.0.2", 0x7F000002, 1.5, kUserPeriod);
  SetServer(phases[2], "Server 0.25 s behind", "127.0.0.3", 0x7F000003, -0.25, kUserPeriod);
  LabRecording recording{.settings = settings.path};
  std::vector<std::string> lab_problems;
  {
    BenchmarkBody body(settings, phases, primary, recording, lab_problems);
    // Registered before DoModal, because the modal loop's start is what sets off the measuring. It
    // is declared after the body it refers to, so it is gone before the body is.
    ScopedModalDialogObserver observer(body);
    CPendrakeDlg dlg;
    // Returns only when the body has ended the dialog; by then phases, recording and lab_problems
    // are filled.
    dlg.DoModal();
  }

  std::string table;
  int problems = 0;
  bool measured = true;
  if (settings.loopback) {
    std::cerr << "the terminal mode beside ntpdig ...\n";
    TerminalCost terminal, ntpdig_terminal;
    MeasureTerminalClients(PENDRAKE_PROGRAM, primary.address(), settings.short_form ? 1 : 5,
                           settings.short_form ? 0.5 : 2.0, terminal, ntpdig_terminal);

    std::cerr << "the program on Xvfb ...\n";
    ProgramCost on_x;
    {
      // Lives in a block of its own, so the X server is there for the whole run on it and gone
      // before the offscreen run is measured.
      XvfbDisplay display;
      // A display that does not start leaves its message here. The program is then not run,
      // CostRows prints the message in place of figures, and the exit code becomes 1.
      on_x.error = display.Start();
      if (on_x.error.empty())
        on_x = MeasureProgram(PENDRAKE_PROGRAM, PENDRAKE_HOOK, display.name(), primary.address(),
                              settings.requests, kUserPeriod, settings.idle_seconds);
    }
    std::cerr << "the program offscreen ...\n";
    // The same session as on Xvfb, with an empty display name for the offscreen run, so the
    // difference between the two is what showing the window costs.
    const ProgramCost offscreen =
        MeasureProgram(PENDRAKE_PROGRAM, PENDRAKE_HOOK, "", primary.address(), settings.requests,
                       kUserPeriod, settings.idle_seconds);

    std::cerr << "an empty 25 ms timer ...\n";
    // At 25 ms a shot, 40 shots take 1 s and 200 take 5 s.
    const double empty_tick_ms = EmptyTickMs(settings.short_form ? 40 : 200);
    table = Table(settings, phases, on_x, offscreen, empty_tick_ms, terminal, ntpdig_terminal);
    measured = on_x.error.empty() && offscreen.error.empty();
    for (const Phase& p : phases)
      for (const std::string& problem : p.problems) {
        table += "\n- " + p.title + ": " + problem;
        ++problems;
      }
    for (const TerminalCost* c : {&terminal, &ntpdig_terminal})
      if (!c->problem.empty()) {
        table += "\n- terminal mode beside ntpdig: " + c->problem;
        ++problems;
      }
  }
  // With --paths-only the table is still empty at this point and the report makes up all of it;
  // otherwise it follows the loopback figures.
  if (!settings.paths.empty()) {
    table += PathLabReport(recording);
    for (const std::string& problem : lab_problems)
      table += "- " + problem + "\n";
    problems += static_cast<int>(lab_problems.size());
    if (!settings.record.empty()) {
      std::ofstream out(settings.record);
      // The stream is tested after writing, so a file that could not be opened is reported here
      // too. That counts as a problem, as the recording is what the path tables can be made from
      // again.
      Write(out, recording);
      if (!out) {
        std::cerr << "cannot write " << settings.record << "\n";
        ++problems;
      }
    }
  }

  std::ostringstream heading;
  heading << "Pendrake benchmark" << (settings.short_form ? " (short form)" : "") << ", "
          << Today();
  if (settings.loopback)
    heading << "; sessions of " << settings.requests << " requests, at period "
            << settings.loopback_period << " s on loopback (" << Fixed(phases[0].slot_s, 1)
            << " s slots) and " << kUserPeriod << " s against the offset servers ("
            << Fixed(phases[1].slot_s, 1) << " s slots) and for the program";
  else
    heading << "; path lab " << lab << " (chronyd on " << settings.lab.server << ", relay on "
            << settings.lab.relay << ")";
  // Read at the end, when the load average reflects the time of the measurements.
  heading << "; load average " << ReadFirstLine("cut -d' ' -f1-3 /proc/loadavg") << " at the end; "
          << MachineDescription();
  // The report alone goes to standard output, while progress messages go to standard error, so the
  // output can be redirected to a file as it is.
  std::cout << heading.str() << "\n\n" << table << "\n";

  if (!settings.markdown.empty()) {
    std::ofstream out(settings.markdown);
    out << heading.str() << "\n\n" << table;
  }
  // The figures are never judged here; only a run that could not measure fails.
  return measured && problems == 0 ? 0 : 1;
}

}  // namespace
}  // namespace pendrake

int main(int argc, char** argv) {
  return pendrake::Run(argc, argv);
}

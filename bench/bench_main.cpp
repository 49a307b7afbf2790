// Pendrake's benchmark: how right the number it shows is, and what it costs,
// measured in one run next to the NTP clients a user would otherwise use,
// against chronyd on loopback. Prints one table (Markdown) and, with
// --markdown FILE, writes it with the machine's description to FILE.
//
// Usage: pendrake_bench [--short] [--markdown FILE]
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/event_loop.h"
#include "bench/exchange.h"
#include "bench/ntp_probe.h"
#include "bench/peer_client.h"
#include "bench/pendrake_session.h"
#include "bench/program_cost.h"
#include "dialog/pendrake_dlg.h"
#include "platform/dialog.h"
#include "platform/resource_module.h"
#include "res/pendrake_resources.h"
#include "res/resource.h"
#include "tests/support/chronyd_process.h"

namespace {

constexpr int kPeriod = 2;  // the smallest the dialog takes
constexpr double kTickMs = 25;

struct Settings {
  bool short_form = false;
  std::string markdown;
  int requests = 10;
  int loopback_sessions = 2;
  double idle_seconds = 10;
};

// One server the clients are measured against.
struct Phase {
  std::string title;
  std::string address;
  std::uint32_t ip = 0;
  double server_ahead_s =
      0;  // the server's time minus the machine's: the dt to expect is its negative
  std::vector<Exchange> pendrake, probe, ntpdig, sntp;
  std::vector<double> session_averages_s;
  int rows = 0;
  int rows_agreeing = 0;
  std::vector<double> first_send_ms, intervals_ms, schedule_error_ms;
  std::vector<std::string> problems;
};

void SetServer(Phase& phase, std::string title, std::string address, std::uint32_t ip,
               double server_ahead_s) {
  phase.title = std::move(title);
  phase.address = std::move(address);
  phase.ip = ip;
  phase.server_ahead_s = server_ahead_s;
}

std::string Fixed(double value, int decimals = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Span(const Summary& s, int decimals = 1) {
  if (s.count == 0)
    return "n/a";
  return Fixed(s.median, decimals) + " (" + Fixed(s.min, decimals) + " … " +
         Fixed(s.max, decimals) + ")";
}

std::vector<double> Errors(const std::vector<Exchange>& exchanges, double expected_dt_us) {
  std::vector<double> out;
  for (const Exchange& e : exchanges)
    out.push_back(e.dt_us - expected_dt_us);
  return out;
}

void RunPeers(Phase& phase) {
  if (const auto e = ProbeOnce(phase.address, std::chrono::milliseconds(1000)))
    phase.probe.push_back(*e);
  for (const char* program : {"ntpdig", "sntp"}) {
    PeerClient peer(program, phase.address);
    if (!peer.Start()) {
      phase.problems.push_back(std::string(program) + " could not be started");
      continue;
    }
    PumpEventsUntil([&] { return peer.Finished(); }, std::chrono::seconds(5));
    if (const auto e = peer.Result())
      (std::string(program) == "ntpdig" ? phase.ntpdig : phase.sntp).push_back(*e);
    else
      phase.problems.push_back(std::string(program) + " gave no exchange: " + peer.Output());
  }
}

void RunSessions(PendrakeSessionRunner& runner, Phase& phase, int sessions, int requests) {
  for (int s = 0; s < sessions; ++s) {
    const SessionResult result = runner.Run(phase.ip, requests, kPeriod, [&] { RunPeers(phase); });
    if (!result.ended || static_cast<int>(result.rows.size()) != requests)
      phase.problems.push_back("a session ended with " + std::to_string(result.rows.size()) +
                               " of " + std::to_string(requests) + " rows");
    for (const std::string& box : result.boxes)
      phase.problems.push_back("message box: " + box);
    if (result.clock_set_requests != 0)
      phase.problems.push_back("the session asked to set the clock");
    double previous = 0;
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
      const SessionRow& row = result.rows[i];
      phase.pendrake.push_back(row.exact);
      ++phase.rows;
      phase.rows_agreeing += row.table_agrees ? 1 : 0;
      const double since_request_ms = (row.send_unix_s - result.request_unix_s) * 1000;
      const double expected_ms = kTickMs + static_cast<double>(i) * (kPeriod * 1000 + kTickMs);
      phase.schedule_error_ms.push_back(since_request_ms - expected_ms);
      if (i == 0)
        phase.first_send_ms.push_back(since_request_ms);
      else
        phase.intervals_ms.push_back((row.send_unix_s - previous) * 1000);
      previous = row.send_unix_s;
    }
    if (!result.rows.empty())
      phase.session_averages_s.push_back(result.average_dt_s);
  }
}

// Waits until a following chronyd serves its offset: five probes in a row
// within 200 µs of it.
bool Settle(const std::string& address, double server_ahead_s) {
  int good = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto e = ProbeOnce(address, std::chrono::milliseconds(500));
    good = e && std::abs(e->dt_us + server_ahead_s * 1e6) < 200 ? good + 1 : 0;
    if (good == 5)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

class BenchmarkBody : public ModalDialogObserver {
 public:
  BenchmarkBody(const Settings& settings, std::vector<Phase>& phases, ChronydProcess& primary)
      : settings_(settings), phases_(phases), primary_(primary) {}

  void OnModalLoopStarted(CDialogEx& dialog) override {
    if (dialog.GetTemplateId() == IDD_PENDRAKE_DIALOG) {
      Run(static_cast<CPendrakeDlg&>(dialog));
    }
    dialog.EndDialog(IDCANCEL);
  }

 private:
  void Run(CPendrakeDlg& dlg) {
    RecordingRealClock clock;
    MessageBoxCollector boxes;
    PendrakeSessionRunner runner(dlg, clock, boxes);

    Phase& loopback = phases_[0];
    std::cerr << "loopback sessions against " << loopback.address << " ...\n";
    RunSessions(runner, loopback, settings_.loopback_sessions, settings_.requests);

    for (std::size_t i = 1; i < phases_.size(); ++i) {
      Phase& phase = phases_[i];
      ChronydProcess follower =
          ChronydProcess::Following(phase.address, ChronydProcess::kNtpPort, primary_.address(),
                                    primary_.port(), phase.server_ahead_s);
      if (const ChronydStart started = follower.Start(); !started.ok) {
        phase.problems.push_back("chronyd following with an offset: " + started.message);
        continue;
      }
      std::cerr << "waiting for " << phase.address << " to serve " << Fixed(phase.server_ahead_s, 2)
                << " s ...\n";
      if (!Settle(phase.address, phase.server_ahead_s)) {
        phase.problems.push_back("the following chronyd did not settle: " + follower.Log());
        continue;
      }
      std::cerr << "sessions against " << phase.address << " ...\n";
      RunSessions(runner, phase, 1, settings_.requests);
    }
  }

  const Settings& settings_;
  std::vector<Phase>& phases_;
  ChronydProcess& primary_;
};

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
  utsname name{};
  ::uname(&name);
  std::ostringstream out;
  out << "nproc " << ReadFirstLine("nproc") << ", " << model << ", kernel " << name.sysname << " "
      << name.release << " (" << name.machine << "), "
      << ReadFirstLine("grep PRETTY_NAME /etc/os-release | cut -d= -f2 | tr -d '\"'") << ", "
      << ReadFirstLine(ChronydPath() + " -v") << ", " << ReadFirstLine("ntpdig -V 2>&1");
  return out.str();
}

std::string Verdict(bool met) {
  return met ? "met" : "**missed**";
}

std::string Table(const Settings& settings, const std::vector<Phase>& phases,
                  const ProgramCost& cost) {
  std::ostringstream t;
  t << "| Figure | Pendrake | blocking probe | ntpdig | sntp | Target |\n"
    << "|---|---|---|---|---|---|\n";
  const Phase& lo = phases[0];
  const Summary pd = Summarize(Delays(lo.pendrake)), bd = Summarize(Delays(lo.probe));
  const Summary pt = Summarize(Dts(lo.pendrake)), bt = Summarize(Dts(lo.probe));
  t << "| " << lo.title << ": delay, µs, median (min … max) | " << Span(pd) << " | " << Span(bd)
    << " | " << Span(Summarize(Delays(lo.ntpdig))) << " | " << Span(Summarize(Delays(lo.sntp)))
    << " | Pendrake ≤ 1.5 × probe: "
    << Verdict(pd.count > 0 && bd.count > 0 && pd.median <= 1.5 * bd.median) << " ("
    << Fixed(bd.count > 0 && bd.median != 0 ? pd.median / bd.median : 0, 1) << "×) |\n";
  t << "| " << lo.title << ": dt, µs, median (min … max); truth 0 | " << Span(pt) << " | "
    << Span(bt) << " | " << Span(Summarize(Dts(lo.ntpdig))) << " | "
    << Span(Summarize(Dts(lo.sntp))) << " | \\|Pendrake − probe\\| ≤ 20 µs: "
    << Verdict(pt.count > 0 && bt.count > 0 &&
               std::abs(std::abs(pt.median) - std::abs(bt.median)) <= 20)
    << " (" << Fixed(std::abs(pt.median) - std::abs(bt.median)) << " µs) |\n";

  for (std::size_t i = 1; i < phases.size(); ++i) {
    const Phase& p = phases[i];
    const double expected_us = -p.server_ahead_s * 1e6;
    const Summary pe = Summarize(Errors(p.pendrake, expected_us));
    const Summary ne = Summarize(Errors(p.ntpdig, expected_us));
    const Summary se = Summarize(Errors(p.sntp, expected_us));
    const bool closest = pe.count > 0 &&
                         (ne.count == 0 || std::abs(pe.median) <= std::abs(ne.median)) &&
                         (se.count == 0 || std::abs(pe.median) <= std::abs(se.median));
    t << "| " << p.title << ": dt − expected, µs, median (min … max) | " << Span(pe) << " | "
      << Span(Summarize(Errors(p.probe, expected_us))) << " | " << Span(ne) << " | " << Span(se)
      << " | Pendrake at least as close as ntpdig and sntp: " << Verdict(closest) << " |\n";
    std::vector<double> average_errors;
    for (double a : p.session_averages_s)
      average_errors.push_back(a * 1e6 - expected_us);
    const Summary ae = Summarize(average_errors);
    t << "| " << p.title << ": session average dt − expected, µs | " << Span(ae)
      << " | — | — | — | ≤ 100 µs: " << Verdict(ae.count > 0 && std::abs(ae.median) <= 100)
      << " |\n";
    t << "| " << p.title << ": delay, µs, median (min … max) | "
      << Span(Summarize(Delays(p.pendrake))) << " | " << Span(Summarize(Delays(p.probe))) << " | "
      << Span(Summarize(Delays(p.ntpdig))) << " | " << Span(Summarize(Delays(p.sntp))) << " | |\n";
  }

  int rows = 0, agreeing = 0;
  std::vector<double> first, intervals, schedule;
  for (const Phase& p : phases) {
    rows += p.rows;
    agreeing += p.rows_agreeing;
    first.insert(first.end(), p.first_send_ms.begin(), p.first_send_ms.end());
    intervals.insert(intervals.end(), p.intervals_ms.begin(), p.intervals_ms.end());
    schedule.insert(schedule.end(), p.schedule_error_ms.begin(), p.schedule_error_ms.end());
  }
  t << "| Table cells equal the full-precision values in the table's forms | " << agreeing << " of "
    << rows << " rows | — | — | — | all: " << Verdict(rows > 0 && agreeing == rows) << " |\n";

  const std::string session = std::to_string(settings.requests) + "-request session";
  if (!cost.error.empty()) {
    t << "| Cost of the program | " << cost.error << " | — | — | — | |\n";
  } else {
    t << "| CPU over a " << session << " (" << Fixed(cost.session_seconds, 2) << " s), ms | "
      << Fixed(cost.session.cpu_ms, 2)
      << " | — | — | — | ≤ 50 ms: " << Verdict(cost.session.cpu_ms <= 50) << " |\n";
    t << "| Context switches over that session, voluntary / involuntary | "
      << cost.session.voluntary_switches << " / " << cost.session.involuntary_switches
      << " | — | — | — | |\n";
    t << "| Idle " << Fixed(cost.idle_seconds, 1)
      << " s, no session: CPU ms; switches (vol / invol) | " << Fixed(cost.idle.cpu_ms, 3) << "; "
      << cost.idle.voluntary_switches << " / " << cost.idle.involuntary_switches
      << " | — | — | — | nothing: "
      << Verdict(cost.idle.voluntary_switches + cost.idle.involuntary_switches == 0) << " |\n";
    t << "| Peak resident memory, MB (" << cost.at_shown.threads << " threads) | "
      << Fixed(static_cast<double>(cost.peak_rss_kb) / 1024, 1) << " | — | — | — | ≤ 60 MB: "
      << Verdict(cost.peak_rss_kb > 0 && cost.peak_rss_kb <= 60 * 1024) << " |\n";
    t << "| Start-up to the dialog painted, ms (CPU to then + 1 s: "
      << Fixed(cost.at_shown.cpu_ms, 1) << " ms) | " << Fixed(cost.startup_ms, 1)
      << " | — | — | — | ≤ 250 ms: " << Verdict(cost.startup_ms <= 250) << " |\n";
  }
  t << "| Schedule: first send after Request, ms, median (min … max) | "
    << Span(Summarize(first), 2) << " | — | — | — | about 25 |\n";
  t << "| Schedule: between sends, ms, median (min … max) | " << Span(Summarize(intervals), 2)
    << " | — | — | — | about " << kPeriod * 1000 + 25 << " |\n";
  t << "| Schedule: send k − (25 + k × " << kPeriod * 1000 + 25
    << ") ms after Request, ms, median (min … max) | " << Span(Summarize(schedule), 2)
    << " | — | — | — | within a tick |\n";
  return t.str();
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      settings.short_form = true;
      settings.requests = 3;
      settings.loopback_sessions = 1;
      settings.idle_seconds = 3;
    } else if (arg == "--markdown" && i + 1 < argc) {
      settings.markdown = argv[++i];
    } else {
      std::cerr << "usage: " << argv[0] << " [--short] [--markdown FILE]\n";
      return 2;
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  AfxSetResourceModule(&PendrakeResources());

  ChronydProcess primary = ChronydProcess::Local("127.0.0.1");
  if (const ChronydStart started = primary.Start(); !started.ok) {
    std::cerr << "cannot start chronyd: " << started.message << "\n";
    return 1;
  }

  std::vector<Phase> phases(3);
  SetServer(phases[0], "Loopback", "127.0.0.1", 0x7F000001, 0.0);
  SetServer(phases[1], "Server 1.5 s ahead", "127.0.0.2", 0x7F000002, 1.5);
  SetServer(phases[2], "Server 0.25 s behind", "127.0.0.3", 0x7F000003, -0.25);
  {
    BenchmarkBody body(settings, phases, primary);
    ScopedModalDialogObserver observer(body);
    CPendrakeDlg dlg;
    dlg.DoModal();
  }

  std::cerr << "the program's own cost ...\n";
  const ProgramCost cost = MeasureProgram(PENDRAKE_PROGRAM, PENDRAKE_HOOK, primary.address(),
                                          settings.requests, kPeriod, settings.idle_seconds);

  const std::string machine = MachineDescription();
  const std::string table = Table(settings, phases, cost);
  std::ostringstream heading;
  heading << "Pendrake benchmark" << (settings.short_form ? " (short form)" : "") << ", " << Today()
          << "; sessions of " << settings.requests << " requests at period " << kPeriod << " s; "
          << machine;
  std::cout << heading.str() << "\n\n" << table;
  int problems = 0;
  for (const Phase& p : phases)
    for (const std::string& problem : p.problems) {
      std::cout << "\n- " << p.title << ": " << problem;
      ++problems;
    }
  std::cout << "\n";

  if (!settings.markdown.empty()) {
    std::ofstream out(settings.markdown);
    out << "<!-- TABLE BEGIN -->\n" << heading.str() << "\n\n" << table << "<!-- TABLE END -->\n";
  }
  // The figures are never judged here; only a run that could not measure fails.
  return cost.error.empty() && problems == 0 ? 0 : 1;
}

// NTS beside plain NTP, from the terminal, against one chronyd that serves
// both (-x, on loopback, with a certificate made for the run by certtool):
// - what authentication costs the measurement: `pendrake --query` sessions
//   plain and with --nts in turn, each first in every other run, on loopback
//   and through the path emulator (LAN and WAN symmetric: the key exchange
//   names the relay as the NTP server, so the NTS requests take the path);
//   the server serves this machine's clock, so every |dt| is an error;
// - how long a user waits: from the spawn to the first reply (its T4) and to
//   the process's end, for one request plain, with --nts, and with --nts
//   --set, beside chronyd -Q and -q with `server ... nts iburst` (chrony's
//   one-shot NTS client) against the same server.
// Nothing sets a clock: every timed process runs without CAP_SYS_TIME (as
// root also in a mount namespace whose system-bus folder is empty), --set
// asks a fake time service on a private bus, and chronyd runs with -x.
// Prints Markdown tables for docs/benchmarks.md.
//
// Usage: pendrake_nts_bench [RUNS]: RUNS rounds of each comparison (12).
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/benchmark_paths.h"
#include "bench/chronyd_query.h"
#include "bench/exchange.h"
#include "bench/path_report.h"
#include "tests/support/chronyd_process.h"
#include "tests/support/fake_time_service.h"
#include "tests/support/path_emulator.h"
#include "tests/support/spawn_logged.h"
#include "tests/support/test_pki.h"
#include "tests/support/without_real_setter.h"

namespace pendrake {
namespace {

// The session length users run most.
constexpr int kRequests = 4;
// The relay's address: the key exchange names it as the NTP server, on the
// server's own port (chrony names no other).
constexpr const char* kRelayAddress = "127.0.0.5";
// The target on loopback: NTS's median |dt| at most this far above plain's.
constexpr double kWithinUs = 2;
constexpr int kLimitS = 60;
// Fewer runs than this give intervals too coarse to judge the target by.
constexpr std::size_t kFewestRunsToJudge = 8;

// One `pendrake --query` process as the bench sees it.
struct Ran {
  int status = -1;
  double spawned_at = 0;  // seconds since 1970, just before the spawn
  double ended_at = 0;    // just after it was reaped
  std::vector<QJsonObject> exchanges;
  std::optional<QJsonObject> summary;
  std::string output;  // for the reason a run measured nothing
};

Ran RunTimed(std::vector<std::string> args, const std::string& output_path) {
  Ran ran;
  ran.spawned_at = RealtimeUnixSeconds();
  ran.status = RunLogged(std::move(args), output_path, kLimitS);
  ran.ended_at = RealtimeUnixSeconds();
  std::ifstream in(output_path);
  std::stringstream text;
  text << in.rdbuf();
  ran.output = text.str();
  for (const QByteArray& line : QByteArray::fromStdString(ran.output).split('\n')) {
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    if (object.contains("exchange"))
      ran.exchanges.push_back(object);
    else if (object.contains("end"))
      ran.summary = object;
  }
  return ran;
}

// Seconds since 1970 of a JSON time record's NTP hex ("t4":{"ntp":"..."}).
std::optional<double> UnixSecondsOf(const QJsonObject& exchange, const char* stamp) {
  std::string hex = exchange[stamp].toObject()["ntp"].toString().toStdString();
  std::erase(hex, ' ');
  if (hex.empty())
    return std::nullopt;
  return NtpValueToUnixSeconds(std::strtoull(hex.c_str(), nullptr, 16));
}

// What one client gave over the runs, each run's figures kept apart so that
// the two clients can be resampled by run together.
struct Sessions {
  std::vector<std::vector<double>> row_dt_us;  // per run, every row's |dt|
  std::vector<double> signed_dt_us;            // every row's dt: a bias shows its sign
  std::vector<double> delay_us;                // every row's Delay
  std::vector<double> estimate_us;             // per run, |the estimate|
  int failed = 0;
  std::string problem;

  void Add(const Ran& ran, bool nts) {
    const bool good = ran.status == 0 && ran.summary &&
                      (*ran.summary)["estimate_dt_s"].isDouble() &&
                      (!nts || (*ran.summary)["nts"].toObject()["authenticated"].toBool());
    if (!good) {
      ++failed;
      problem = "status " + std::to_string(ran.status) + ": " + ran.output.substr(0, 400);
      row_dt_us.emplace_back();
      estimate_us.push_back(NAN);
      return;
    }
    std::vector<double> rows;
    for (const QJsonObject& e : ran.exchanges) {
      rows.push_back(std::abs(e["dt_s"].toDouble()) * 1e6);
      signed_dt_us.push_back(e["dt_s"].toDouble() * 1e6);
      delay_us.push_back(e["delay_s"].toDouble() * 1e6);
    }
    row_dt_us.push_back(rows);
    estimate_us.push_back(std::abs((*ran.summary)["estimate_dt_s"].toDouble()) * 1e6);
  }
};

// Every row of the runs `picked`, in one list.
std::vector<double> RowsOf(const Sessions& s, const std::vector<std::size_t>& picked) {
  std::vector<double> rows;
  for (std::size_t run : picked)
    rows.insert(rows.end(), s.row_dt_us[run].begin(), s.row_dt_us[run].end());
  return rows;
}

std::vector<std::size_t> AllRuns(const Sessions& s) {
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < s.row_dt_us.size(); ++i)
    all.push_back(i);
  return all;
}

std::vector<double> Measured(const std::vector<double>& values) {
  std::vector<double> kept;
  for (double v : values)
    if (!std::isnan(v))
      kept.push_back(v);
  return kept;
}

std::string Fixed(double value, int decimals) {
  if (std::isnan(value))
    return "–";
  std::ostringstream out;
  out << std::fixed << std::setprecision(decimals) << value;
  return out.str();
}

std::string IntervalText(const Interval& i, int decimals) {
  return Fixed(i.value, decimals) + " [" + Fixed(i.low, decimals) + ", " + Fixed(i.high, decimals) +
         "]";
}

std::string MedianCell(const std::vector<double>& values, int decimals) {
  const std::vector<double> kept = Measured(values);
  if (kept.empty())
    return "–";
  return IntervalText(Bootstrap(kept, MedianOf), decimals) + " (" + std::to_string(kept.size()) +
         ")";
}

// The clients' arguments.
struct Clients {
  std::string program = PENDRAKE_PROGRAM;
  std::string ca_file;
  std::uint16_t ke_port = 0;

  std::vector<std::string> Plain(const std::string& address, std::uint16_t port,
                                 int requests) const {
    return {program,
            "--query",
            address + ":" + std::to_string(port),
            "--requests",
            std::to_string(requests),
            "--json"};
  }
  std::vector<std::string> Nts(int requests) const {
    return {program,      "--query",
            "127.0.0.1",  "--nts",
            "--nts-port", std::to_string(ke_port),
            "--nts-ca",   ca_file,
            "--requests", std::to_string(requests),
            "--json"};
  }
};

// Plain and NTS sessions in turn, `runs` of each, the plain ones to
// `plain_address`:`port`.
void CompareSessions(const Clients& clients, const std::string& plain_address, std::uint16_t port,
                     int runs, const std::string& output_path, Sessions& plain, Sessions& nts) {
  for (int run = 0; run < runs; ++run) {
    const auto plain_run = [&] {
      plain.Add(RunTimed(clients.Plain(plain_address, port, kRequests), output_path), false);
    };
    const auto nts_run = [&] { nts.Add(RunTimed(clients.Nts(kRequests), output_path), true); };
    // Each first in every other run, so neither always meets a rested server.
    if (run % 2 == 0) {
      plain_run();
      nts_run();
    } else {
      nts_run();
      plain_run();
    }
  }
}

// The runs in which both clients measured.
std::vector<std::size_t> BothMeasured(const Sessions& plain, const Sessions& nts) {
  std::vector<std::size_t> both;
  for (std::size_t i = 0; i < plain.row_dt_us.size() && i < nts.row_dt_us.size(); ++i)
    if (!plain.row_dt_us[i].empty() && !nts.row_dt_us[i].empty())
      both.push_back(i);
  return both;
}

// NTS minus plain, median |dt| of the rows, over the runs both measured,
// resampled by run together.
Interval NtsAbovePlain(const Sessions& plain, const Sessions& nts) {
  const std::vector<std::size_t> both = BothMeasured(plain, nts);
  return BootstrapRuns(both.size(), [&](const std::vector<std::size_t>& picked) {
    std::vector<std::size_t> runs;
    for (std::size_t k : picked)
      runs.push_back(both[k]);
    const std::vector<double> a = RowsOf(nts, runs), b = RowsOf(plain, runs);
    return a.empty() || b.empty() ? NAN : MedianOf(a) - MedianOf(b);
  });
}

void PrintAccuracyRows(const std::string& path, const Sessions& plain, const Sessions& nts) {
  const auto row = [&](const char* client, const Sessions& s) {
    const std::vector<double> rows = RowsOf(s, AllRuns(s));
    std::cout << "| " << path << " | " << client << " | " << MedianCell(rows, 1) << " | "
              << MedianCell(s.signed_dt_us, 1) << " | " << MedianCell(s.delay_us, 0) << " | "
              << MedianCell(s.estimate_us, 1) << " | " << s.failed << " |\n";
  };
  row("plain", plain);
  row("NTS", nts);
}

std::string Verdict(const Interval& above, std::size_t runs) {
  if (runs < kFewestRunsToJudge || std::isnan(above.low))
    return "too few runs to judge";
  if (above.high <= kWithinUs)
    return "met";
  if (above.low > kWithinUs)
    return "missed";
  return "not decided";
}

// How long one kind of run took, in ms.
struct Waits {
  std::vector<double> first_reply_ms;
  std::vector<double> end_ms;
  int failed = 0;
  std::string problem;
};

void AddPendrakeWait(const Ran& ran, bool set, Waits& waits) {
  const bool set_done =
      !set || (ran.summary && (*ran.summary)["clock_set"].toObject()["set"].toBool());
  const std::optional<double> t4 =
      ran.exchanges.empty() ? std::nullopt : UnixSecondsOf(ran.exchanges.front(), "t4");
  if (ran.status != 0 || !set_done || !t4) {
    ++waits.failed;
    waits.problem = "status " + std::to_string(ran.status) + ": " + ran.output.substr(0, 400);
    return;
  }
  waits.first_reply_ms.push_back((*t4 - ran.spawned_at) * 1e3);
  waits.end_ms.push_back((ran.ended_at - ran.spawned_at) * 1e3);
}

void AddChronydWait(ChronydQuery& query, Waits& waits) {
  const double spawned_at = RealtimeUnixSeconds();
  if (const std::string error = query.Start(); !error.empty()) {
    ++waits.failed;
    waits.problem = error;
    return;
  }
  // A child process of its own: polled, as nothing here runs an event loop.
  while (!query.Finished())
    ::usleep(2000);
  const double ended_at = RealtimeUnixSeconds();
  if (!query.DtMicroseconds()) {
    ++waits.failed;
    waits.problem = query.Output().substr(0, 400);
    return;
  }
  waits.end_ms.push_back((ended_at - spawned_at) * 1e3);
}

void PrintWaitRow(const std::string& run, const Waits& waits) {
  std::cout << "| " << run << " | " << MedianCell(waits.first_reply_ms, 0) << " | "
            << MedianCell(waits.end_ms, 0) << " | " << waits.failed << " |\n";
}

// The arguments before a timed program: the fake's bus as the system bus,
// and no way to a real setter.
std::vector<std::string> WithoutARealSetter(const std::string& bus_address) {
  std::vector<std::string> wrapper = {"env", "DBUS_SYSTEM_BUS_ADDRESS=" + bus_address};
  for (std::string& argument : WithoutARealSetterWrapper())
    wrapper.push_back(std::move(argument));
  return wrapper;
}

std::vector<std::string> Wrapped(std::vector<std::string> wrapper,
                                 const std::vector<std::string>& args) {
  wrapper.insert(wrapper.end(), args.begin(), args.end());
  return wrapper;
}

std::optional<ChronydProcess> StartNtsServer(const ChronydNts& nts, std::uint16_t& port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    port = UnusedUdpPort("127.0.0.1");
    if (port != 0 && UdpPortIsFree("::1", port))
      break;
  }
  ChronydProcess server = ChronydProcess::NtsServer(port, nts);
  if (const ChronydStart started = server.Start(); !started.ok) {
    std::cerr << "chronyd: " << started.message << "\n";
    return std::nullopt;
  }
  return server;
}

int Main(int runs) {
  QTemporaryDir folder;
  if (!folder.isValid()) {
    std::cerr << "no temporary folder\n";
    return 1;
  }
  const std::string dir = folder.path().toStdString();
  const std::int64_t now = std::time(nullptr);
  TestPki pki(dir);
  std::string error;
  const std::optional<PemPair> ca =
      pki.MakeCa("bench-ca", {"Pendrake bench CA", {}, {}, now - 86400, now + 30 * 86400}, error);
  const std::optional<PemPair> certificate =
      ca ? pki.Issue(
               "server",
               {"localhost", {"localhost"}, {"127.0.0.1", "::1"}, now - 86400, now + 30 * 86400},
               *ca, error)
         : std::nullopt;
  if (!certificate) {
    std::cerr << "certtool: " << error << "\n";
    return 1;
  }

  // One server on loopback, and one whose key exchange names the relay.
  std::uint16_t port = 0, path_port = 0;
  const std::uint16_t ke_port = UnusedTcpPort();
  std::optional<ChronydProcess> server =
      StartNtsServer({certificate->certificate, certificate->key, ke_port, ""}, port);
  const std::uint16_t path_ke_port = UnusedTcpPort();
  std::optional<ChronydProcess> path_server = StartNtsServer(
      {certificate->certificate, certificate->key, path_ke_port, kRelayAddress}, path_port);
  if (!server || !path_server)
    return 1;

  const std::string output_path = dir + "/run.txt";
  Clients clients{.ca_file = ca->certificate, .ke_port = ke_port};
  int problems = 0;
  const auto report = [&](const std::string& what, int failed, const std::string& problem) {
    if (failed == 0)
      return;
    ++problems;
    std::cerr << what << ": " << failed << " runs measured nothing; the last: " << problem << "\n";
  };

  std::cout << "| path | client | median \\|dt\\| per row, µs [95 %] (rows) | median dt per row, "
               "µs [95 %] | median Delay, µs [95 %] | median \\|estimate\\|, µs [95 %] "
               "(sessions) | runs failed |\n"
            << "| --- | --- | --- | --- | --- | --- | --- |\n";
  struct Difference {
    std::string path;
    Interval above;
    std::size_t runs;
  };
  std::vector<Difference> differences;
  {
    std::cerr << "loopback: " << runs << " runs of plain and NTS ...\n";
    Sessions plain, nts;
    CompareSessions(clients, "127.0.0.1", port, runs, output_path, plain, nts);
    PrintAccuracyRows("loopback", plain, nts);
    differences.push_back({"loopback", NtsAbovePlain(plain, nts), BothMeasured(plain, nts).size()});
    report("loopback, plain", plain.failed, plain.problem);
    report("loopback, NTS", nts.failed, nts.problem);
  }
  Clients through_path = clients;
  through_path.ke_port = path_ke_port;
  const std::vector<PathProfile> paths = BenchmarkPaths();
  for (std::size_t i = 0; i < 2; ++i) {
    PathEmulator relay(paths[i], "127.0.0.1", path_port, 41 + i, kRelayAddress, path_port);
    if (const std::string relay_error = relay.Start(); !relay_error.empty()) {
      std::cerr << paths[i].name << ": " << relay_error << "\n";
      return 1;
    }
    std::cerr << paths[i].name << ": " << runs << " runs of plain and NTS ...\n";
    Sessions plain, nts;
    CompareSessions(through_path, kRelayAddress, path_port, runs, output_path, plain, nts);
    PrintAccuracyRows(paths[i].name, plain, nts);
    differences.push_back(
        {paths[i].name, NtsAbovePlain(plain, nts), BothMeasured(plain, nts).size()});
    report(paths[i].name + ", plain", plain.failed, plain.problem);
    report(paths[i].name + ", NTS", nts.failed, nts.problem);
  }
  std::cout << "\n| path | NTS minus plain, median \\|dt\\| per row, µs [95 %] | within "
            << kWithinUs << " µs |\n| --- | --- | --- |\n";
  for (const Difference& d : differences)
    std::cout << "| " << d.path << " | " << IntervalText(d.above, 1) << " | "
              << (d.path == "loopback" ? Verdict(d.above, d.runs) : "–") << " |\n";

  // How long a user waits.
  FakeTimeService fake;
  if (!fake.StartBus() || !fake.StartService({})) {
    std::cerr << "fake time service: " << fake.error() << "\n";
    return 1;
  }
  const std::vector<std::string> wrapper = WithoutARealSetter(fake.bus().address);
  Waits plain_wait, nts_wait, set_wait, chronyd_q, chronyd_set, chronyd_fast;
  std::vector<double> key_exchange_ms;
  std::cerr << "start-up: " << runs << " runs of each ...\n";
  for (int run = 0; run < runs; ++run) {
    AddPendrakeWait(RunTimed(Wrapped(wrapper, clients.Plain("127.0.0.1", port, 1)), output_path),
                    false, plain_wait);
    const Ran nts_run = RunTimed(Wrapped(wrapper, clients.Nts(1)), output_path);
    AddPendrakeWait(nts_run, false, nts_wait);
    if (nts_run.summary)
      key_exchange_ms.push_back((*nts_run.summary)["nts"].toObject()["key_exchange_s"].toDouble() *
                                1e3);
    std::vector<std::string> set_args = clients.Nts(1);
    set_args.push_back("--set");
    AddPendrakeWait(RunTimed(Wrapped(wrapper, set_args), output_path), true, set_wait);

    const auto chronyd_run = [&](bool set, const std::string& options, Waits& waits) {
      ChronydQuery query({{"127.0.0.1", port}}, 30);
      query.UseNts(ke_port, ca->certificate);
      if (!options.empty())
        query.AddServerOptions(options);
      if (set)
        query.SetOnce(wrapper);
      AddChronydWait(query, waits);
    };
    chronyd_run(false, "", chronyd_q);
    chronyd_run(true, "", chronyd_set);
    chronyd_run(false, "minpoll -4 maxpoll -4", chronyd_fast);
  }
  std::cout << "\n| run | to the first reply, ms [95 %] (runs) | to the end, ms [95 %] (runs) | "
               "runs failed |\n| --- | --- | --- | --- |\n";
  PrintWaitRow("`pendrake --query --requests 1`, plain", plain_wait);
  const std::vector<double> key_exchanges = Measured(key_exchange_ms);
  PrintWaitRow("`pendrake --query --requests 1 --nts` (its key exchange: median " +
                   (key_exchanges.empty() ? "–" : Fixed(MedianOf(key_exchanges), 0)) + " ms)",
               nts_wait);
  PrintWaitRow("`pendrake --query --requests 1 --nts --set` (ends once the clock is set)",
               set_wait);
  PrintWaitRow("`chronyd -Q`, `server ... nts iburst`", chronyd_q);
  PrintWaitRow("`chronyd -q -x`, `server ... nts iburst` (ends once it has set its clock)",
               chronyd_set);
  PrintWaitRow("`chronyd -Q`, `server ... nts iburst minpoll -4 maxpoll -4`", chronyd_fast);
  report("pendrake plain", plain_wait.failed, plain_wait.problem);
  report("pendrake --nts", nts_wait.failed, nts_wait.problem);
  report("pendrake --nts --set", set_wait.failed, set_wait.problem);
  report("chronyd -Q", chronyd_q.failed, chronyd_q.problem);
  report("chronyd -q", chronyd_set.failed, chronyd_set.problem);
  report("chronyd -Q minpoll -4", chronyd_fast.failed, chronyd_fast.problem);
  if (fake.Calls().size() != set_wait.end_ms.size()) {
    std::cerr << "the time service was asked " << fake.Calls().size() << " times for "
              << set_wait.end_ms.size() << " clocks set\n";
    ++problems;
  }
  return problems == 0 ? 0 : 1;
}

}  // namespace
}  // namespace pendrake

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 12;
  return pendrake::Main(runs > 0 ? runs : 12);
}

// Several servers side by side through the path emulator: three labs with
// different paths, one of them in front of a chronyd that serves a time 5 ms
// ahead, asked together by `pendrake --query A B C` and by `chronyd -Q` with
// the same three `server` lines. Every lab's server otherwise serves this
// machine's clock, so the true dt is 0 and each figure's |dt| is its error.
// Prints a Markdown table for docs/benchmarks.md. Needs chronyd (built or
// installed); runs as any user on ports the system picks.
//
// Usage: pendrake_agreement_bench [RUNS [AHEAD]]: RUNS rounds (12), AHEAD the
// lab whose server is ahead: 0 LAN, 1 WAN symmetric, 2 WAN heavy tail (2).
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/chronyd_query.h"
#include "bench/path_lab.h"
#include "bench/path_report.h"
#include "tests/support/chronyd_process.h"
#include "tests/support/path_emulator.h"

namespace pendrake {
namespace {

constexpr double kAheadS = 0.005;  // the lying server's time, ahead of the clock
constexpr int kRequests = 4;

struct PendrakeRun {
  std::optional<double> combined_us;          // |combined dt|, when a majority agreed
  std::vector<std::optional<double>> own_us;  // each server's |dt|
  int agreeing = 0;
  std::vector<std::string> verdicts;
};

std::optional<QJsonObject> LastJsonObject(const QStringList& arguments) {
  QProcess process;
  process.start(PENDRAKE_PROGRAM, arguments);
  if (!process.waitForFinished(120'000))
    return std::nullopt;
  const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
  if (lines.isEmpty())
    return std::nullopt;
  return QJsonDocument::fromJson(lines.last()).object();
}

PendrakeRun RunPendrake(const std::vector<std::string>& servers) {
  QStringList arguments = {"--query"};
  for (const std::string& server : servers)
    arguments << QString::fromStdString(server);
  arguments << "--requests" << QString::number(kRequests) << "--json";
  PendrakeRun run;
  const std::optional<QJsonObject> summary = LastJsonObject(arguments);
  if (!summary)
    return run;
  if ((*summary)["combined_dt_s"].isDouble())
    run.combined_us = std::abs((*summary)["combined_dt_s"].toDouble()) * 1e6;
  run.agreeing = (*summary)["agreeing"].toInt();
  for (const QJsonValue& value : (*summary)["servers"].toArray()) {
    const QJsonObject server = value.toObject();
    run.verdicts.push_back(server["verdict"].toString().toStdString());
    run.own_us.push_back(
        server["estimate_dt_s"].isDouble()
            ? std::optional<double>(std::abs(server["estimate_dt_s"].toDouble()) * 1e6)
            : std::nullopt);
  }
  return run;
}

std::optional<double> RunChronyd(
    const std::vector<std::pair<std::string, std::uint16_t>>& servers) {
  ChronydQuery query(servers, 30);
  if (const std::string error = query.Start(); !error.empty()) {
    std::cerr << "chronyd -Q: " << error << "\n";
    return std::nullopt;
  }
  // A child process of its own: polled, as nothing here runs an event loop.
  while (!query.Finished())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::optional<double> dt = query.DtMicroseconds();
  if (!dt)
    std::cerr << "chronyd -Q printed no offset:\n" << query.Output() << "\n";
  return dt ? std::optional<double>(std::abs(*dt)) : std::nullopt;
}

// Until the follower serves the clock plus kAheadS, asked directly.
bool Settled(std::uint16_t port) {
  int good = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<QJsonObject> summary =
        LastJsonObject({"--query", QString::fromStdString("127.0.0.1:" + std::to_string(port)),
                        "--requests", "1", "--json"});
    const bool near = summary && (*summary)["trusted"].toBool() &&
                      std::abs((*summary)["estimate_dt_s"].toDouble() + kAheadS) < 200e-6;
    good = near ? good + 1 : 0;
    if (good == 3)
      return true;
  }
  return false;
}

std::string Us(double value) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(0) << value;
  return out.str();
}

std::string Cell(const std::vector<double>& values) {
  if (values.empty())
    return "–";
  const Interval median = Bootstrap(values, MedianOf);
  return Us(median.value) + " [" + Us(median.low) + ", " + Us(median.high) + "] (" +
         std::to_string(values.size()) + ")";
}

int Main(int runs, std::size_t ahead_lab) {
  ChronydProcess primary = ChronydProcess::Local("127.0.0.1", UnusedUdpPort("127.0.0.1"));
  if (const ChronydStart started = primary.Start(); !started.ok) {
    std::cerr << "chronyd: " << started.message << "\n";
    return 1;
  }
  ChronydProcess ahead = ChronydProcess::Following("127.0.0.1", UnusedUdpPort("127.0.0.1"),
                                                   primary.address(), primary.port(), kAheadS);
  if (const ChronydStart started = ahead.Start(); !started.ok) {
    std::cerr << "chronyd following: " << started.message << "\n";
    return 1;
  }
  std::cerr << "waiting for the second chronyd to serve " << kAheadS * 1e3 << " ms ahead ...\n";
  if (!Settled(ahead.port())) {
    std::cerr << "it did not settle:\n" << ahead.Log() << "\n";
    return 1;
  }

  // LAN, WAN symmetric and WAN heavy tail, each in front of the true server
  // but the one in front of the server ahead.
  const std::vector<PathProfile> paths = BenchmarkPaths();
  struct Lab {
    PathProfile profile;
    std::uint16_t server_port;
    bool honest;
  };
  std::vector<Lab> labs;
  for (std::size_t i = 0; i < 3; ++i)
    labs.push_back({paths.at(i), i == ahead_lab ? ahead.port() : primary.port(), i != ahead_lab});
  std::vector<std::unique_ptr<PathEmulator>> relays;
  std::vector<std::string> servers;
  std::vector<std::pair<std::string, std::uint16_t>> chronyd_servers;
  for (std::size_t i = 0; i < labs.size(); ++i) {
    relays.push_back(std::make_unique<PathEmulator>(labs[i].profile, "127.0.0.1",
                                                    labs[i].server_port, 31 + i, "127.0.0.1", 0));
    if (const std::string error = relays.back()->Start(); !error.empty()) {
      std::cerr << labs[i].profile.name << ": " << error << "\n";
      return 1;
    }
    servers.push_back("127.0.0.1:" + std::to_string(relays.back()->port()));
    chronyd_servers.emplace_back("127.0.0.1", relays.back()->port());
  }

  std::vector<double> combined, chronyd;
  std::vector<std::vector<double>> own(labs.size());
  std::vector<int> agreed(labs.size(), 0);
  int majorities = 0;
  for (int run = 0; run < runs; ++run) {
    std::cerr << "run " << run + 1 << " of " << runs << " ...\n";
    // Each client first in every other run, so neither always meets a rested path.
    const auto pendrake = [&] {
      const PendrakeRun r = RunPendrake(servers);
      if (r.combined_us) {
        combined.push_back(*r.combined_us);
        ++majorities;
      }
      for (std::size_t i = 0; i < r.own_us.size() && i < labs.size(); ++i) {
        if (r.own_us[i])
          own[i].push_back(*r.own_us[i]);
        agreed[i] += r.verdicts[i] == "agrees" ? 1 : 0;
      }
    };
    const auto chrony = [&] {
      if (const std::optional<double> dt = RunChronyd(chronyd_servers))
        chronyd.push_back(*dt);
    };
    if (run % 2 == 0) {
      pendrake();
      chrony();
    } else {
      chrony();
      pendrake();
    }
  }

  std::cout << "| estimate | median \\|error\\| µs [95 % interval] (runs) | agrees in runs |\n"
            << "| --- | --- | --- |\n";
  std::cout << "| Pendrake, combined from the majority | " << Cell(combined) << " | " << majorities
            << " of " << runs << " with a majority |\n";
  for (std::size_t i = 0; i < labs.size(); ++i)
    std::cout << "| Pendrake, " << labs[i].profile.name
              << (labs[i].honest ? " alone" : " alone (server 5 ms ahead)") << " | " << Cell(own[i])
              << " | " << agreed[i] << " of " << runs << " |\n";
  std::cout << "| chronyd -Q, the same three servers | " << Cell(chronyd) << " | – |\n";
  return 0;
}

}  // namespace
}  // namespace pendrake

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 12;
  const int ahead = argc > 2 ? std::atoi(argv[2]) : 2;
  return pendrake::Main(runs > 0 ? runs : 12,
                        ahead >= 0 && ahead < 3 ? static_cast<std::size_t>(ahead) : 2);
}

#include "bench/path_lab.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <numeric>
#include <sstream>

#include "bench/chronyd_query.h"
#include "bench/event_loop.h"
#include "bench/ntp_probe.h"
#include "bench/peer_client.h"

namespace pendrake {

namespace {

constexpr const char* kRelayAddress = "127.0.0.4";
constexpr std::uint32_t kRelayIp = 0x7F000004;
constexpr std::uint16_t kNtpPort = 123;  // ntpdig and the probe ask no other

Leg Jittered(double fixed_s, double jitter_sd_s) {
  return {.fixed_s = fixed_s, .jitter_sd_s = jitter_sd_s};
}

double MeanDelay(const Leg& leg) {
  return leg.fixed_s + leg.tail_mean_s;
}

double Mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double Median(std::vector<double> v) {
  if (v.empty())
    return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The nearest-rank 90th percentile of |v|.
double AbsoluteP90(std::vector<double> v) {
  if (v.empty())
    return NAN;
  for (double& x : v)
    x = std::abs(x);
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(v.size())));
  return v[std::max<std::size_t>(rank, 1) - 1];
}

double AbsoluteMedian(std::vector<double> v) {
  for (double& x : v)
    x = std::abs(x);
  return Median(std::move(v));
}

void Add(Estimates& e, double dt_us, double reference_us, double delay_us) {
  e.error_us.push_back(dt_us - reference_us);
  e.delay_us.push_back(delay_us);
}

void IdleFor(double seconds) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
  PumpEventsUntil([&] { return std::chrono::steady_clock::now() >= until; },
                  std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 1));
}

void RunPendrake(PendrakeSessionRunner& runner, const PathLabSettings& settings, PathLabResult& r) {
  const SessionResult s = runner.Run(kRelayIp, settings.requests, settings.period, false, {});
  if (static_cast<int>(s.rows.size()) != settings.requests || !s.boxes.empty()) {
    r.problems.push_back("a session ended with " + std::to_string(s.rows.size()) + " rows" +
                         (s.boxes.empty() ? "" : ": " + s.boxes.front()));
    return;
  }
  std::vector<double> delays;
  for (const SessionRow& row : s.rows)
    delays.push_back(row.exact.delay_us);
  Add(r.average, s.average_dt_s * 1e6, r.reference_us, Mean(delays));

  const auto least = std::min_element(
      s.rows.begin(), s.rows.end(),
      [](const auto& a, const auto& b) { return a.exact.delay_us < b.exact.delay_us; });
  Add(r.least_delay, least->exact.dt_us, r.reference_us, least->exact.delay_us);

  const double limit = least->exact.delay_us * (1 + kNearLeastShare);
  std::vector<double> dts, near_delays;
  for (const SessionRow& row : s.rows)
    if (row.exact.delay_us <= limit) {
      dts.push_back(row.exact.dt_us);
      near_delays.push_back(row.exact.delay_us);
    }
  Add(r.near_least, Mean(dts), r.reference_us, Mean(near_delays));
  r.near_least_rows.push_back(static_cast<double>(dts.size()));
}

void RunNtpdig(const PathLabSettings& settings, PathLabResult& r) {
  PeerClient client("ntpdig", kRelayAddress, {"-p", std::to_string(settings.requests)});
  if (!client.Start()) {
    r.problems.push_back("ntpdig could not be started");
    return;
  }
  PumpEventsUntil([&] { return client.Finished(); }, std::chrono::seconds(60));
  if (const auto e = client.Result())
    Add(r.ntpdig, e->dt_us, r.reference_us, e->delay_us);
  else
    r.problems.push_back("ntpdig gave no estimate: " + client.Output());
}

// chronyd prints no delay: its exchanges' round trips are taken from the
// relay, from a request's arrival to its reply's departure (loopback adds
// microseconds either side).
void RunChronyd(const PathEmulator& path, PathLabResult& r) {
  const std::size_t before = path.Records().size();
  ChronydQuery query(kRelayAddress, 30);
  if (const std::string error = query.Start(); !error.empty()) {
    r.problems.push_back("chronyd -Q: " + error);
    return;
  }
  PumpEventsUntil([&] { return query.Finished(); }, std::chrono::seconds(40));
  const std::vector<DatagramRecord> records = path.Records();
  std::vector<double> round_trips;
  int samples = 0;
  for (std::size_t i = before; i < records.size(); ++i) {
    const DatagramRecord& out = records[i];
    if (out.direction != DatagramRecord::Direction::kOut || out.copy)
      continue;
    ++samples;
    const auto reply = std::find_if(records.begin() + static_cast<long>(i), records.end(),
                                    [&](const DatagramRecord& b) {
                                      return b.direction == DatagramRecord::Direction::kBack &&
                                             b.client == out.client && b.sent;
                                    });
    if (reply != records.end())
      round_trips.push_back(static_cast<double>(reply->sent_ns - out.received_ns) / 1e3);
  }
  r.chronyd_samples.push_back(samples);
  if (const auto dt = query.DtMicroseconds())
    Add(r.chronyd, *dt, r.reference_us, Median(round_trips));
  else
    r.problems.push_back("chronyd -Q gave no estimate: " + query.Output());
}

void RunProbe(PathLabResult& r) {
  if (const auto e = ProbeOnce(kRelayAddress, std::chrono::milliseconds(2000)))
    Add(r.probe, e->dt_us, r.reference_us, e->delay_us);
  else
    r.problems.push_back("the probe had no reply");
}

std::string Fixed(double value, int decimals) {
  if (std::isnan(value))
    return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Verdict(bool met) {
  return met ? "met" : "**missed**";
}

const PathLabResult* Named(const std::vector<PathLabResult>& results, const std::string& name) {
  for (const PathLabResult& r : results)
    if (r.profile.name == name)
      return &r;
  return nullptr;
}

double AverageError(const Estimates& e) {
  return AbsoluteMedian(e.error_us);
}

}  // namespace

std::vector<PathProfile> BenchmarkPaths() {
  PathProfile lan{.name = "LAN", .out = Jittered(200e-6, 50e-6), .back = Jittered(200e-6, 50e-6)};
  PathProfile symmetric{
      .name = "WAN symmetric", .out = Jittered(0.020, 0.005), .back = Jittered(0.020, 0.005)};
  PathProfile heavy{.name = "WAN heavy tail",
                    .out = {.fixed_s = 0.020, .tail_mean_s = 0.005},
                    .back = {.fixed_s = 0.020, .tail_mean_s = 0.005}};
  PathProfile asymmetric{
      .name = "WAN asymmetric", .out = Jittered(0.030, 0.002), .back = Jittered(0.010, 0.002)};
  return {lan, symmetric, heavy, asymmetric};
}

PathLabResult RunPathLab(PendrakeSessionRunner& runner, const PathProfile& profile,
                         std::uint64_t seed, const PathLabSettings& settings,
                         const std::string& server, std::uint16_t server_port) {
  PathLabResult r;
  r.profile = profile;
  r.seed = seed;
  r.reference_us = (MeanDelay(profile.back) - MeanDelay(profile.out)) / 2 * 1e6;
  PathEmulator path(profile, server, server_port, seed, kRelayAddress, kNtpPort);
  if (const std::string error = path.Start(); !error.empty()) {
    r.problems.push_back(error);
    return r;
  }
  const std::vector<std::function<void()>> clients = {
      [&] { RunPendrake(runner, settings, r); },
      [&] { RunNtpdig(settings, r); },
      [&] { RunChronyd(path, r); },
      [&] { RunProbe(r); },
  };
  for (int run = 0; run < settings.runs; ++run) {
    std::cerr << profile.name << ": run " << run + 1 << " of " << settings.runs << " ...\n";
    for (std::size_t i = 0; i < clients.size(); ++i) {
      IdleFor(settings.idle_s);
      clients[(static_cast<std::size_t>(run) + i) % clients.size()]();
    }
  }
  r.accuracy = AccuracyOf(path.Records());
  r.realtime = path.realtime();
  return r;
}

std::string PathLabTable(const std::vector<PathLabResult>& results,
                         const PathLabSettings& settings) {
  std::ostringstream t;
  t << "\nThrough the path emulator: " << settings.runs << " run(s) per path; each a Pendrake "
    << "session of " << settings.requests << " requests at period " << settings.period
    << " s, ntpdig -p " << settings.requests
    << ", chronyd -Q with iburst and the cold probe, each after " << Fixed(settings.idle_s, 1)
    << " s of server idle. Error = estimate − reference, where the reference is the true "
       "offset 0 minus half the asymmetry (the legs' mean delays), in Pendrake's sign of dt.\n\n"
    << "| Path | seed | relay at real-time priority | datagrams timed (kernel-stamped send) | "
       "\\|sent − intended\\|, µs, "
       "median | worst, µs | Target: median ≤ 50 µs |\n|---|---|---|---|---|---|---|\n";
  for (const PathLabResult& r : results)
    t << "| " << r.profile.name << " | " << r.seed << " | " << (r.realtime ? "yes" : "no") << " | "
      << r.accuracy.count << " (" << r.accuracy.tx_stamped << ") | "
      << Fixed(r.accuracy.median_us, 1) << " | " << Fixed(r.accuracy.worst_us, 1) << " | "
      << Verdict(r.accuracy.count > 0 && r.accuracy.median_us <= 50) << " |\n";

  t << "\n| Path (reference dt) | Client: estimate | runs | error, µs, median | \\|error\\|, µs, "
       "median | \\|error\\|, µs, p90 | delay, ms, median |\n|---|---|---|---|---|---|---|\n";
  for (const PathLabResult& r : results) {
    const std::string path = r.profile.name + " (" + Fixed(r.reference_us / 1e3, 1) + " ms)";
    const auto row = [&](const std::string& client, const Estimates& e) {
      t << "| " << path << " | " << client << " | " << e.error_us.size() << " | "
        << Fixed(Median(e.error_us), 1) << " | " << Fixed(AbsoluteMedian(e.error_us), 1) << " | "
        << Fixed(AbsoluteP90(e.error_us), 1) << " | " << Fixed(Median(e.delay_us) / 1e3, 3)
        << " |\n";
    };
    row("Pendrake: session average (Auto Sync)", r.average);
    row("Pendrake: row of least Delay", r.least_delay);
    row("Pendrake: mean of rows within least Delay + " + Fixed(kNearLeastShare * 100, 0) +
            " % (median " + Fixed(Median(r.near_least_rows), 0) + " rows)",
        r.near_least);
    row("ntpdig -p " + std::to_string(settings.requests), r.ntpdig);
    row("chronyd -Q, iburst (median " + Fixed(Median(r.chronyd_samples), 0) +
            " samples; delay as the relay saw it)",
        r.chronyd);
    row("probe, cold (one exchange)", r.probe);
  }

  t << "\nTargets (median over the runs of |error|):\n\n";
  if (const PathLabResult* lan = Named(results, "LAN")) {
    const double p = AverageError(lan->average);
    t << "- LAN: Pendrake's session average " << Fixed(p, 1)
      << " µs, at most 20 µs and below ntpdig (" << Fixed(AverageError(lan->ntpdig), 1)
      << ") and chronyd -Q (" << Fixed(AverageError(lan->chronyd), 1) << "): "
      << Verdict(p <= 20 && p < AverageError(lan->ntpdig) && p < AverageError(lan->chronyd))
      << "\n";
  }
  if (const PathLabResult* wan = Named(results, "WAN symmetric")) {
    const double p = AverageError(wan->average);
    t << "- WAN symmetric: Pendrake's session average " << Fixed(p, 1)
      << " µs, closer than ntpdig (" << Fixed(AverageError(wan->ntpdig), 1) << ") and chronyd -Q ("
      << Fixed(AverageError(wan->chronyd), 1)
      << "): " << Verdict(p < AverageError(wan->ntpdig) && p < AverageError(wan->chronyd)) << "\n";
  }
  for (const PathLabResult& r : results)
    for (const std::string& problem : r.problems)
      t << "- " << r.profile.name << ": " << problem << "\n";
  return t.str();
}

}  // namespace pendrake

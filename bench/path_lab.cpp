/*
 * Sends four time clients in turn through one emulated network path and collects what each
 * measured as the sessions of a LabPath. RunPathLab starts the relay, then lets the Run functions
 * work on a shared Round, through which they append a session or report a problem. Pendrake and
 * the probe supply the four timestamps of their exchanges themselves, while those of ntpdig and
 * chronyd are rebuilt from the relay's records. A client that fails leaves a problem instead of a
 * session, and the next one still gets its turn.
 */
#include "bench/path_lab.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>

#include "bench/chronyd_query.h"
#include "bench/event_loop.h"
#include "bench/ntp_probe.h"
#include "bench/peer_client.h"

namespace pendrake {

namespace {

double Us(double seconds) {
  return seconds * 1e6;
}

std::uint32_t HostOrderIp(const std::string& address) {
  in_addr a{};
  ::inet_pton(AF_INET, address.c_str(), &a);
  return ntohl(a.s_addr);
}

LabExchange FromClient(int row, const Exchange& e) {
  return {row, e.ntp[0], e.ntp[1], e.ntp[2], e.ntp[3]};
}

// The exchanges of the requests that reached the relay from record `first`
// on, as the relay saw them: T1 when it took the request, T4 when it sent the
// reply back, T2 and T3 from the reply.
std::vector<LabExchange> RelayExchanges(const std::vector<DatagramRecord>& records,
                                        std::size_t first) {
  std::vector<LabExchange> out;
  for (std::size_t i = first; i < records.size(); ++i) {
    const DatagramRecord& request = records[i];
    // Records marked as copies are passed over here and in the reply search, so a duplicated
    // datagram adds no exchange of its own.
    if (request.direction != DatagramRecord::Direction::kOut || request.copy)
      continue;
    // The search starts at the request itself, so a reply recorded earlier for the same client
    // cannot match. A request with no sent reply is left out.
    const auto reply = std::find_if(records.begin() + static_cast<long>(i), records.end(),
                                    [&](const DatagramRecord& r) {
                                      return r.direction == DatagramRecord::Direction::kBack &&
                                             r.client == request.client && r.sent && !r.copy;
                                    });
    if (reply == records.end())
      continue;
    // Rows count the exchanges kept, not the requests: if one of four is left out, the rows run
    // from 1 to 3. The relay's own Unix nanoseconds are converted so that all four stamps are NTP
    // values.
    out.push_back({static_cast<int>(out.size()) + 1, UnixNsToNtpValue(request.received_ns),
                   reply->ntp_receive, reply->ntp_transmit, UnixNsToNtpValue(reply->sent_ns)});
  }
  return out;
}

// Keeps events running while it waits, instead of sleeping. The limit is cut to whole milliseconds
// plus one, so it never falls short of the wait: 0.25 s gives 251 ms.
void IdleFor(double seconds) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
  PumpEventsUntil([&] { return std::chrono::steady_clock::now() >= until; },
                  std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 1));
}

// One lab round's shared state: the path, its relay and where problems go.
struct Round {
  // The members are references, so what they name must outlive the Round, and additions land
  // directly in the caller's path and problem list.
  PendrakeSessionRunner& runner;
  const LabSettings& settings;
  const LabAddresses& addresses;
  const PathEmulator& relay;
  LabPath& path;
  std::vector<std::string>& problems;
  int run = 0;

  void Problem(const std::string& what) { problems.push_back(path.name + ": " + what); }
  void Add(LabSession session) {
    // The run number is set here for every client, so the Run functions leave it out.
    session.run = run;
    path.sessions.push_back(std::move(session));
  }
};

void RunPendrake(Round& r) {
  const SessionResult s = r.runner.Run(HostOrderIp(r.addresses.relay), r.settings.requests,
                                       r.settings.period, false, {});
  // Only a complete session counts: one row per request and no message box. Anything else is
  // reported with its row count and the first box's text, and nothing is recorded.
  if (static_cast<int>(s.rows.size()) != r.settings.requests || !s.boxes.empty()) {
    r.Problem("a session ended with " + std::to_string(s.rows.size()) + " rows" +
              (s.boxes.empty() ? "" : ": " + s.boxes.front()));
    return;
  }
  LabSession session{.client = LabClient::kPendrake, .average_us = Us(s.average_dt_s)};
  for (const SessionRow& row : s.rows)
    session.exchanges.push_back(
        FromClient(static_cast<int>(session.exchanges.size()) + 1, row.exact));
  // The estimate as it is made live, from the rows as the session has them.
  const std::optional<BurstEstimate> e = EstimateBurst(ToBurstRows(session));
  if (!e) {
    r.Problem("a session without a valid row");
    return;
  }
  session.estimate_us = Us(e->offset);
  session.rule = e->rule;
  r.Add(std::move(session));
}

void RunNtpdig(Round& r) {
  // The relay's records pile up over the whole path, so their number before the start marks where
  // this client's own begin. It has to be taken before Start.
  const std::size_t before = r.relay.Records().size();
  PeerClient client("ntpdig", r.addresses.relay, {"-p", std::to_string(r.settings.requests)});
  if (!client.Start()) {
    r.Problem("ntpdig could not be started");
    return;
  }
  PumpEventsUntil([&] { return client.Finished(); }, std::chrono::seconds(60));
  if (const auto e = client.Result())
    r.Add({.client = LabClient::kNtpdig,
           .estimate_us = e->dt_us,
           .exchanges = RelayExchanges(r.relay.Records(), before)});
  else
    r.Problem("ntpdig gave no estimate: " + client.Output());
}

void RunChronyd(Round& r) {
  const std::size_t before = r.relay.Records().size();
  ChronydQuery query(r.addresses.relay, 30);
  if (const std::string error = query.Start(); !error.empty()) {
    r.Problem("chronyd -Q: " + error);
    return;
  }
  // Events are pumped until the query finishes or 40 seconds pass; without a result by then, the
  // output so far goes into the problem.
  PumpEventsUntil([&] { return query.Finished(); }, std::chrono::seconds(40));
  if (const auto dt = query.DtMicroseconds())
    r.Add({.client = LabClient::kChronyd,
           .estimate_us = *dt,
           .exchanges = RelayExchanges(r.relay.Records(), before)});
  else
    r.Problem("chronyd -Q gave no estimate: " + query.Output());
}

void RunProbe(Round& r) {
  if (const auto e = ProbeOnce(r.addresses.relay, std::chrono::milliseconds(2000)))
    r.Add({.client = LabClient::kProbe, .estimate_us = e->dt_us, .exchanges = {FromClient(1, *e)}});
  else
    r.Problem("the probe had no reply");
}

}  // namespace

LabPath RunPathLab(PendrakeSessionRunner& runner, const PathProfile& profile, std::uint64_t seed,
                   const LabSettings& settings, int runs, const LabAddresses& addresses,
                   std::vector<std::string>& problems) {
  LabPath path{.name = profile.name,
               .seed = seed,
               .out = profile.out,
               .back = profile.back,
               .reference_us = ReferenceUs(profile.out, profile.back)};
  PathEmulator relay(profile, addresses.server, addresses.server_port, seed, addresses.relay, 123);
  // If the relay cannot start, the path comes back with its description but no sessions.
  if (const std::string error = relay.Start(); !error.empty()) {
    problems.push_back(profile.name + ": " + error);
    return path;
  }
  path.drift = profile.server_drift;
  path.drift_epoch = relay.drift_epoch();
  Round round{runner, settings, addresses, relay, path, problems};
  // The entries capture the Round by reference and are called only within this function, while it
  // still exists.
  const std::vector<std::function<void()>> clients = {
      [&] { RunPendrake(round); },
      [&] { RunNtpdig(round); },
      [&] { RunChronyd(round); },
      [&] { RunProbe(round); },
  };
  for (int run = 0; run < runs; ++run) {
    std::cerr << profile.name << ": run " << run + 1 << " of " << runs << " ...\n";
    round.run = run + 1;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      IdleFor(settings.idle_s);
      // The run number shifts the starting client: run 0 goes 0, 1, 2, 3 and run 1 goes 1, 2, 3,
      // 0. Over four runs each client takes each position once, so none always follows the same
      // amount of earlier traffic.
      clients[(static_cast<std::size_t>(run) + i) % clients.size()]();
    }
  }
  // Taken after the last run, so the accuracy covers the relay's records of all runs and clients.
  const DelayAccuracy a = AccuracyOf(relay.Records());
  path.relay = {a.count, a.tx_stamped, a.median_us, a.worst_us, relay.realtime()};
  return path;
}

}  // namespace pendrake

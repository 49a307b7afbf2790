/*
 * Computes path-lab recordings without a network or waiting, and measures how one faulty row
 * disturbs the estimators. SimulateLab draws leg delays for Pendrake and ntpdig sessions on a
 * simulated clock and returns the same LabRecording a live run gives, so the report code takes it
 * unchanged. CutTo shortens the sessions of a recording, and FaultReport compares the estimates of
 * clean and faulted copies. Randomness comes from seeded generators used in a fixed order, so
 * adding or moving a draw changes the results after it.
 */
#include "bench/path_simulation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <sstream>

#include "bench/path_report.h"
#include "sntp/burst_estimate.h"

namespace pendrake {

namespace {

constexpr double kTick = 0.025;       // the session's tick: the first send, and each period's slip
constexpr double kHolding = 60e-6;    // the server's holding time
constexpr double kNtpdigGap = 0.002;  // between an ntpdig reply and its next request
// The simulated times are seconds after this NTP value (a day in 2026).
constexpr std::uint64_t kOrigin = std::uint64_t{3'990'000'000} << 32;
// NTP units in a second, 2^32: half a second is 2147483648 units.
constexpr double kFraction = 4294967296.0;

// The sizes of the three faults in seconds. RowFaultName spells them out in words, so the two have
// to be changed together.
constexpr double kLateReply = 0.300;
constexpr double kStampsOff = 0.020;
constexpr double kClockStep = 0.200;
// A fault "moves" an estimate when it shifts it by more than this.
constexpr double kWildLimitUs = 1000;

std::uint64_t Ntp(double seconds) {
  return kOrigin + static_cast<std::uint64_t>(std::llround(seconds * kFraction));
}

// The unsigned difference is read as signed, so a time before the origin comes out negative, not
// huge: half a second before it gives −0.5.
double Seconds(std::uint64_t ntp) {
  return static_cast<double>(static_cast<std::int64_t>(ntp - kOrigin)) / kFraction;
}

// Adds in integers, keeping the stamp's low bits that a double of the whole value would lose. A
// negative shift works too, through unsigned wrap-around.
std::uint64_t Shifted(std::uint64_t value, double seconds) {
  return value + static_cast<std::uint64_t>(std::llround(seconds * kFraction));
}

// One exchange sent at local time `t1` (seconds): the server's clock runs
// `drift` fast from `epoch`, and serves the local clock's time otherwise.
LabExchange Exchange(int row, double t1, const PathProfile& p, double epoch,
                     std::mt19937_64& random) {
  // The outward delay is drawn first; swapping the two would give other rows for the same seed.
  const double out = DrawDelay(p.out, random), back = DrawDelay(p.back, random);
  const double arrive = t1 + out, leave = arrive + kHolding;
  // With a drift of 0.00001, the server is 1 ms ahead 100 s after the epoch. Only T2 and T3 go
  // through this; T1 and T4 are local time.
  const auto server = [&](double t) { return t + p.server_drift * (t - epoch); };
  return {row, Ntp(t1), Ntp(server(arrive)), Ntp(server(leave)), Ntp(leave + back)};
}

// Pendrake's estimate, rule and average are left at their defaults, so the report replays its rows
// but counts no live comparison.
LabSession Session(LabClient client, int run, const std::vector<LabExchange>& exchanges) {
  LabSession s{.run = run, .client = client, .exchanges = exchanges};
  if (client == LabClient::kNtpdig) {
    // ntpdig keeps its sample of least delay.
    if (const auto e = EstimateBurstWith(BurstRule::kLeastDelay, ToBurstRows(s)))
      s.estimate_us = e->offset * 1e6;
  }
  return s;
}

std::string Fixed(double value, int decimals = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// For example "3 of 40 (7.5 %)"; a total of zero gives 0.0 %, not a division by zero.
std::string Share(int count, int of) {
  return std::to_string(count) + " of " + std::to_string(of) + " (" +
         Fixed(of > 0 ? 100.0 * count / of : 0, 1) + " %)";
}

struct Movement {
  // One entry per session in which both the clean and the faulted estimate exist.
  std::vector<double> moved_us;
  int beyond = 0;
};

}  // namespace

LabRecording SimulateLab(const std::vector<PathProfile>& paths, const LabSettings& settings,
                         int runs, std::uint64_t seed) {
  LabRecording recording{.settings = settings};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const PathProfile& p = paths[i];
    // A generator per path, so changing the number of runs does not disturb another path's rows.
    // The seed follows the position, so inserting a path changes those after it.
    std::mt19937_64 random(seed + i);
    const double epoch = 0;
    LabPath path{.name = p.name,
                 .seed = seed + i,
                 .out = p.out,
                 .back = p.back,
                 .reference_us = ReferenceUs(p.out, p.back),
                 .drift = p.server_drift,
                 .drift_epoch = Ntp(epoch)};
    // Runs on through all the runs of the path, so with a drifting server later runs see a larger
    // offset.
    double t = 0;
    for (int run = 1; run <= runs; ++run) {
      std::vector<LabExchange> rows;
      double send = t + kTick;
      for (int k = 1; k <= settings.requests; ++k) {
        rows.push_back(Exchange(k, send, p, epoch, random));
        // Sends keep to a schedule and do not wait for replies: with a period of 2 s they leave at
        // 0.025, 2.050 and 4.075 s.
        send += settings.period + kTick;
      }
      path.sessions.push_back(Session(LabClient::kPendrake, run, rows));
      // `send` is already one interval past the last request, so the idle time is added to that.
      t = send + settings.idle_s;
      std::vector<LabExchange> samples;
      for (int k = 1; k <= settings.requests; ++k) {
        samples.push_back(Exchange(k, t, p, epoch, random));
        // Unlike Pendrake's, ntpdig's next request waits for the reply, so its samples lie close
        // together and their spacing follows the delays drawn.
        t = Seconds(samples.back().t4) + kNtpdigGap;
      }
      path.sessions.push_back(Session(LabClient::kNtpdig, run, samples));
      t += settings.idle_s;
    }
    recording.paths.push_back(std::move(path));
  }
  return recording;
}

const char* RowFaultName(RowFault fault) {
  switch (fault) {
    case RowFault::kLateReply:
      return "one reply 300 ms late";
    case RowFault::kStampsOff:
      return "one reply's server stamps 20 ms late";
    case RowFault::kClockStep:
      return "the local clock stepped 0.2 s forward";
  }
  return "?";
}

// `row` is an index from 0, whereas LabExchange::row counts from 1. The given session is left as
// it is; an index past the end changes nothing.
LabSession WithFault(const LabSession& session, RowFault fault, std::size_t row) {
  LabSession s = session;
  for (std::size_t i = 0; i < s.exchanges.size(); ++i) {
    LabExchange& e = s.exchanges[i];
    switch (fault) {
      case RowFault::kLateReply:
        // Delaying T4 alone lengthens the round trip by 300 ms and shifts the row's offset by half
        // of that, 150 ms.
        if (i == row)
          e.t4 = Shifted(e.t4, kLateReply);
        break;
      case RowFault::kStampsOff:
        // Both stamps move together, so the offset shifts by the full 20 ms while the round trip
        // stays the same and gives no hint.
        if (i == row) {
          e.t2 = Shifted(e.t2, kStampsOff);
          e.t3 = Shifted(e.t3, kStampsOff);
        }
        break;
      case RowFault::kClockStep:
        // T1 and T4 move together from this row on: the round trips are unchanged, but later
        // offsets stand 200 ms apart from earlier ones.
        if (i >= row) {
          e.t1 = Shifted(e.t1, kClockStep);
          e.t4 = Shifted(e.t4, kClockStep);
        }
        break;
    }
  }
  return s;
}

LabRecording CutTo(const LabRecording& recording, int rows) {
  LabRecording cut = recording;
  // The report's wording and its choice of targets read this value, so it must follow the cut.
  cut.settings.requests = rows;
  for (LabPath& path : cut.paths)
    for (LabSession& s : path.sessions) {
      // chronyd and the probe keep their exchanges and live estimates, as their lengths do not
      // come from `requests`.
      if (s.client != LabClient::kPendrake && s.client != LabClient::kNtpdig)
        continue;
      if (static_cast<int>(s.exchanges.size()) > rows)
        s.exchanges.resize(static_cast<std::size_t>(rows));
      if (s.client == LabClient::kNtpdig) {
        // The recorded offset was chosen among all the samples, so it is chosen again from those
        // that remain.
        if (const auto e = EstimateBurstWith(BurstRule::kLeastDelay, ToBurstRows(s)))
          s.estimate_us = e->offset * 1e6;
      } else {
        // These were worked out from the full session and would be counted as disagreements
        // against the shortened rows.
        s.rule = std::nullopt;
        s.average_us = std::nullopt;
      }
    }
  return cut;
}

std::string FaultReport(const LabRecording& recording, std::uint64_t seed) {
  const std::vector<ReplayEstimator> estimators = ReplayEstimators();
  std::ostringstream t;
  t << "\nOne wild row, " << recording.settings.requests
    << " rows a session: how far it moves each estimate (|faulted − clean|, µs, median / "
       "largest; and the sessions where it moves more than "
    << Fixed(kWildLimitUs, 0)
    << " µs), and how often the rows are then found to contradict each other (the clock "
       "decision refuses). The faulted row is drawn per session (a step: after the first row); a "
       "step moves that row and every later one.\n\n| Path | Fault | contradiction found |";
  for (const ReplayEstimator& e : estimators)
    t << " " << e.name << " |";
  t << "\n|---|---|---|";
  for (std::size_t i = 0; i < estimators.size(); ++i)
    t << "---|";
  t << "\n";
  std::mt19937_64 random(seed);
  for (const LabPath& path : recording.paths) {
    std::vector<const LabSession*> sessions;
    for (const LabSession& s : path.sessions)
      if (s.client == LabClient::kPendrake && !s.exchanges.empty())
        sessions.push_back(&s);
    // The share of unfaulted sessions already found contradictory: the level against which the
    // fault rows below are to be read.
    int clean_fired = 0;
    for (const LabSession* s : sessions)
      clean_fired += ContradictingRows(ToBurstRows(*s)).empty() ? 0 : 1;
    t << "| " << path.name << " | none | " << Share(clean_fired, static_cast<int>(sessions.size()))
      << " |";
    for (std::size_t i = 0; i < estimators.size(); ++i)
      t << " — |";
    t << "\n";
    for (const RowFault fault :
         {RowFault::kLateReply, RowFault::kStampsOff, RowFault::kClockStep}) {
      std::vector<Movement> moves(estimators.size());
      int fired = 0;
      for (const LabSession* s : sessions) {
        // A step before the first row is no step within the session.
        const std::size_t first = fault == RowFault::kClockStep ? 1 : 0;
        // Both ends are included: ten rows give 0 to 9, or 1 to 9 for a step.
        const std::size_t row =
            std::uniform_int_distribution<std::size_t>(first, s->exchanges.size() - 1)(random);
        const std::vector<BurstRow> clean = ToBurstRows(*s);
        const std::vector<BurstRow> faulted = ToBurstRows(WithFault(*s, fault, row));
        fired += ContradictingRows(faulted).empty() ? 0 : 1;
        for (std::size_t i = 0; i < estimators.size(); ++i) {
          const auto a = estimators[i].estimate(clean), b = estimators[i].estimate(faulted);
          // A session without one of the two estimates is skipped for this estimator, though it
          // still counts in the contradiction share.
          if (!a || !b)
            continue;
          const double moved = std::abs(*b - *a) * 1e6;
          moves[i].moved_us.push_back(moved);
          // From 100 µs to 1300 µs is a move of 1200 µs and counts; exactly 1000 µs does not.
          moves[i].beyond += moved > kWildLimitUs ? 1 : 0;
        }
      }
      t << "| " << path.name << " | " << RowFaultName(fault) << " | "
        << Share(fired, static_cast<int>(sessions.size())) << " |";
      for (const Movement& m : moves) {
        // With no entries max_element returns the end, which must not be dereferenced.
        const double largest =
            m.moved_us.empty() ? NAN : *std::max_element(m.moved_us.begin(), m.moved_us.end());
        t << " " << Fixed(MedianOf(m.moved_us), 0) << " / " << Fixed(largest, 0) << "; " << m.beyond
          << " |";
      }
      t << "\n";
    }
  }
  return t.str();
}

}  // namespace pendrake

/*
 * Turns a recording into Markdown: a table of how exactly the relay kept its delays, a table of
 * errors, a line comparing replay with live, and the targets. ColumnsOf replays the estimators on
 * a path's Pendrake rows and gathers signed errors by run number, with the peers' live estimates
 * beside them. The medians, percentiles and ratios drawn from those columns get their intervals
 * from BootstrapRuns. The order of ReplayEstimators carries meaning throughout: the plain average
 * is the first column, EstimateBurst's the last before the peers, and both the table and the
 * targets find them by place or by label.
 */
#include "bench/path_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

namespace pendrake {

namespace {

// With 4000 draws the 95 % interval runs from sorted index 100 to index 3899, leaving 100 draws
// outside at either end.
constexpr int kResamples = 4000;
// BootstrapRuns starts a fresh generator from this seed on each call, so a figure does not depend
// on which figures were computed before it.
constexpr std::uint64_t kBootstrapSeed = 20261217;
// The live estimate and the replay's agree when this close, in µs: the same
// code on the same timestamps gives the same double, and the dialog sums its
// average in another order.
constexpr double kSameUs = 1e-6;
// Fewer runs than this give intervals too coarse to judge a target by (the
// short form has one).
constexpr std::size_t kFewestRunsToJudge = 8;

// Signed error in µs by run number.
using RunErrors = std::map<int, double>;

struct Column {
  // Printed in the table and also the key that Find matches by its beginning, so a change of
  // wording here can make a target disappear.
  std::string label;
  // Keyed by run so that two columns can be paired; a run without an estimate is absent, not zero.
  RunErrors errors;
};

// NaN stands for "no data" in these figures and is printed as n/a.
std::string Fixed(double value, int decimals = 1) {
  if (std::isnan(value))
    return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// For example "12.3 (10.1 … 15.0)": the value, then the low and high ends.
std::string WithInterval(const Interval& i, int decimals = 1) {
  return Fixed(i.value, decimals) + " (" + Fixed(i.low, decimals) + " … " +
         Fixed(i.high, decimals) + ")";
}

std::vector<double> Absolute(const RunErrors& errors) {
  std::vector<double> v;
  for (const auto& [run, e] : errors)
    v.push_back(std::abs(e));
  return v;
}

// Runs in which every one of `columns` has an error.
std::vector<int> CommonRuns(const std::vector<const RunErrors*>& columns) {
  std::vector<int> runs;
  // Walking the first column is enough, since a shared run must be in it; `columns` must therefore
  // not be empty. The result is in rising run order.
  for (const auto& [run, e] : *columns.front())
    if (std::all_of(columns.begin(), columns.end(),
                    [&](const RunErrors* c) { return c->count(run) != 0; }))
      runs.push_back(run);
  return runs;
}

// The indices are positions in `runs`, not run numbers, and may repeat, in which case the run
// counts again. `at` throws for a run that `errors` lacks, so `runs` has to come from CommonRuns
// over a list that includes this column.
std::vector<double> Picked(const RunErrors& errors, const std::vector<int>& runs,
                           const std::vector<std::size_t>& indices) {
  std::vector<double> v;
  for (std::size_t i : indices)
    v.push_back(std::abs(errors.at(runs[i])));
  return v;
}

// median|a| / the least of the median|b| of each of `bs`, over the runs all
// share, resampled together (the same runs for both sides).
Interval PairedRatio(const RunErrors& a, const std::vector<const RunErrors*>& bs) {
  // `a` joins the list so that the shared runs are those both sides have; a run missing on one
  // side is dropped from both.
  std::vector<const RunErrors*> all = {&a};
  all.insert(all.end(), bs.begin(), bs.end());
  const std::vector<int> runs = CommonRuns(all);
  return BootstrapRuns(runs.size(), [&](const std::vector<std::size_t>& indices) {
    // Infinity gives way to the first real median. With medians of 40 and 50 in `bs` and 30 for
    // `a`, the ratio is 30 / 40 = 0.75. With no shared run the medians are NaN, and so is the
    // ratio.
    double best = INFINITY;
    for (const RunErrors* b : bs)
      best = std::min(best, MedianOf(Picked(*b, runs, indices)));
    return MedianOf(Picked(a, runs, indices)) / best;
  });
}

// "met" when the whole interval is within the limit, "missed" when all of it
// is beyond, and no verdict when it spans the limit.
std::string Decide(const Interval& i, double limit) {
  // BootstrapRuns leaves both ends NaN when there was nothing to resample. This test must come
  // first, as NaN fails both comparisons below and would end up as "not decided".
  if (std::isnan(i.low))
    return "no runs";
  // An end exactly on the limit still counts as within it. For a limit of 50, 30 … 50 is met, 51 …
  // 70 is missed and 40 … 60 is not decided.
  if (i.high <= limit)
    return "met";
  if (i.low > limit)
    return "**missed**";
  return "not decided (the interval spans " + Fixed(limit, 2) + ")";
}

// Matches the beginning of the label because the peers' labels go on with sample counts and
// remarks. The first match wins, and nullptr means the path has no such column.
const Column* Find(const std::vector<Column>& columns, const std::string& label) {
  for (const Column& c : columns)
    if (c.label.rfind(label, 0) == 0)
      return &c;
  return nullptr;
}

struct PathColumns {
  // Points into the recording given to PathLabReport, which must outlive this struct.
  const LabPath* path;
  std::vector<Column> columns;
  // Tallies over the Pendrake sessions alone. `live_agree` is out of `live_estimates` and
  // `average_agree` out of `averages`, not out of `sessions`, because a session may carry no live
  // rule or average.
  int sessions = 0, legs_chosen = 0, live_estimates = 0, live_agree = 0, averages = 0,
      average_agree = 0, carried = 0, contradicting = 0, dropped = 0;
};

PathColumns ColumnsOf(const LabPath& path, const LabSettings& settings) {
  PathColumns p{.path = &path, .columns = {}};
  const std::vector<ReplayEstimator> estimators = ReplayEstimators();
  // One column per estimator, made before the sessions are read, so that column i belongs to
  // estimator i in the loop below. The peers are appended only after that loop, which keeps those
  // indices valid.
  for (const ReplayEstimator& e : estimators)
    p.columns.push_back({"Pendrake: " + e.name, {}});
  std::vector<double> chronyd_samples;
  // ntpdig keeps the sample of least synchronisation distance, half its
  // delay and a little: its sample of least delay.
  Column ntpdig{"ntpdig -p " + std::to_string(settings.requests) + " (its sample of least delay)",
                {}};
  Column chronyd{"chronyd -Q, iburst", {}};
  Column probe{"probe, cold (one exchange)", {}};
  for (const LabSession& s : path.sessions) {
    // Every estimate is judged against the truth when the clock would be
    // changed: the session's last reply (it moves only where the server drifts).
    const double truth = TruthUs(path, ChangeMoment(s));
    const double error = s.estimate_us - truth;
    switch (s.client) {
      case LabClient::kPendrake: {
        const std::vector<BurstRow> rows = ToBurstRows(s);
        // Estimators answer in seconds, the truth is in µs: an offset of −0.000250 s against a
        // truth of −200 µs is an error of −50 µs. An estimator that gives no offset leaves this
        // run out of its column.
        for (std::size_t i = 0; i < estimators.size(); ++i)
          if (const auto offset = estimators[i].estimate(rows))
            p.columns[i].errors[s.run] = *offset * 1e6 - truth;
        ++p.sessions;
        if (const auto chosen = EstimateBurst(rows)) {
          p.legs_chosen += chosen->rule == BurstRule::kShortestLegs ? 1 : 0;
          p.carried += chosen->carried ? 1 : 0;
          p.contradicting += chosen->consistent() ? 0 : 1;
          p.dropped += chosen->dropped.empty() ? 0 : 1;
          // A session without a live rule, such as a simulated one or one shortened by CutTo, has
          // nothing to compare and stays out of both counts.
          if (s.rule) {
            ++p.live_estimates;
            // Agreement needs the same rule as well as the same value, since two rules can arrive
            // at one offset.
            p.live_agree +=
                std::abs(chosen->offset * 1e6 - s.estimate_us) <= kSameUs && s.rule == chosen->rule
                    ? 1
                    : 0;
          }
        }
        const auto average = EstimateBurstWith(BurstRule::kAverage, rows);
        // If the live run had an average and the replay finds none, the session counts as a
        // disagreement.
        if (s.average_us) {
          ++p.averages;
          p.average_agree +=
              average && std::abs(average->offset * 1e6 - *s.average_us) <= kSameUs ? 1 : 0;
        }
        break;
      }
      case LabClient::kNtpdig:
        ntpdig.errors[s.run] = error;
        break;
      case LabClient::kChronyd:
        chronyd.errors[s.run] = error;
        // The number of exchanges varies by session here, so the label gives their median instead
        // of a setting.
        chronyd_samples.push_back(static_cast<double>(s.exchanges.size()));
        break;
      case LabClient::kProbe:
        probe.errors[s.run] = error;
        break;
    }
  }
  // Without chronyd sessions this median is n/a, but then the column has no errors and is not
  // added below.
  chronyd.label += " (median " + Fixed(MedianOf(chronyd_samples), 0) + " samples)";
  // A simulated lab has ntpdig alone beside Pendrake.
  for (Column* peer : {&ntpdig, &chronyd, &probe})
    if (!peer->errors.empty())
      p.columns.push_back(*peer);
  return p;
}

// Seconds in, milliseconds out, with absent parts left unsaid: a fixed 0.020 s with a jitter of
// 0.002 s reads "20.0 ms + normal σ 2.00 ms".
std::string LegText(const Leg& leg) {
  std::string t = Fixed(leg.fixed_s * 1e3, 1) + " ms";
  if (leg.jitter_sd_s > 0)
    t += " + normal σ " + Fixed(leg.jitter_sd_s * 1e3, 2) + " ms";
  if (leg.tail_mean_s > 0)
    t += " + exponential, mean " + Fixed(leg.tail_mean_s * 1e3, 1) + " ms";
  return t;
}

// A median |error| target: "met", "missed" or not decided by its interval.
void MedianTarget(std::ostringstream& t, const std::string& name, const Column& c,
                  double limit_us) {
  const Interval median = Bootstrap(Absolute(c.errors), MedianOf);
  t << "- " << name << ": median |error| " << WithInterval(median) << " µs, at most "
    << Fixed(limit_us, 0) << ": " << Decide(median, limit_us) << "\n";
}

// As MedianTarget, but on the 90th percentile: the interval is that of the percentile itself, so a
// few bad runs can leave it undecided.
void P90Target(std::ostringstream& t, const std::string& name, const Column& c, double limit_us) {
  const Interval p90 = Bootstrap(Absolute(c.errors), P90Of);
  t << "- " << name << ": p90 |error| " << WithInterval(p90) << " µs, at most "
    << Fixed(limit_us, 0) << ": " << Decide(p90, limit_us) << "\n";
}

// The targets of the estimate at the session length `rows`.
void Targets(std::ostringstream& t, const PathColumns& p, int rows) {
  // The limits below are chosen by the path's literal name. A path with a name not listed gets
  // just the ratio to ntpdig and, where the legs differ, the closing remark.
  const std::string& name = p.path->name;
  // Takes the last estimator, so EstimateBurst's entry must stay at the end of ReplayEstimators or
  // another rule would be judged in its place.
  const Column* chosen = Find(p.columns, "Pendrake: " + ReplayEstimators().back().name);
  // Relies on the name of the kAverage rule beginning with these words; if it did not, Find would
  // return nullptr and the path would lose all its targets without a message.
  const Column* average = Find(p.columns, "Pendrake: plain average");
  const Column* ntpdig = Find(p.columns, "ntpdig");
  if (chosen == nullptr || average == nullptr || ntpdig == nullptr)
    return;
  // Returns before the remark on the legs' difference too, so a short recording shows one line per
  // path.
  if (chosen->errors.size() < kFewestRunsToJudge) {
    t << "- " << name << ": " << chosen->errors.size() << " run(s), too few to judge a target\n";
    return;
  }
  if (!ntpdig->errors.empty()) {
    const Interval peer = PairedRatio(chosen->errors, {&ntpdig->errors});
    t << "- " << name << ": the estimate's median |error| over ntpdig's (" << rows
      << " samples), ratio " << WithInterval(peer, 2) << ", below 1: " << Decide(peer, 1.0) << "\n";
  }
  const bool drifting = p.path->drift != 0;
  // Short sessions have looser limits, as fewer rows leave less to choose from: for the LAN a
  // median of 20 µs here against 10 µs below.
  if (rows <= 4) {
    if (name == "LAN")
      MedianTarget(t, name, *chosen, 20);
    if (name == "WAN heavy tail")
      MedianTarget(t, name, *chosen, 500);
    if (name == "WAN one-way queue")
      MedianTarget(t, name, *chosen, 450);
    if (name == "WAN symmetric") {
      const Interval vs_average = PairedRatio(chosen->errors, {&average->errors});
      t << "- " << name << ": over the plain average, ratio " << WithInterval(vs_average, 2)
        << ", at most 1.40: " << Decide(vs_average, 1.4) << "\n";
    }
  } else {
    if (name == "LAN") {
      MedianTarget(t, name, *chosen, 10);
      P90Target(t, name, *chosen, 30);
    }
    if (name == "WAN heavy tail")
      MedianTarget(t, name, *chosen, 250);
    if (name == "WAN one-way queue")
      P90Target(t, name, *chosen, 600);
    // Matches by prefix, so a drifting path whose name merely starts with LAN is judged here,
    // while the two limits above need the name to be exactly LAN.
    if (drifting && name.rfind("LAN", 0) == 0)
      MedianTarget(t, name + ", against the truth at the last reply", *chosen, 30);
  }
  if (p.path->reference_us != 0)
    t << "- " << name << ": no two-way exchange can see the legs' difference: against the true "
      << "offset 0 every client is a further " << Fixed(p.path->reference_us / 1e3, 1)
      << " ms off (median error of the estimate against 0: "
      << Fixed(MedianOf([&] {
                 // The errors are against the reference, so adding it back gives the estimate
                 // against 0 on a path without drift: an error of 50 µs with a reference of −2000
                 // µs is −1950 µs, printed as −1.95 ms.
                 std::vector<double> v;
                 for (const auto& [run, e] : chosen->errors)
                   v.push_back(e + p.path->reference_us);
                 return v;
               }()) /
                   1e3,
               2)
      << " ms)\n";
}

}  // namespace

// `statistic` receives positions, not data, which lets a caller look up several columns with the
// same draw and keep them paired.
Interval BootstrapRuns(std::size_t n,
                       const std::function<double(const std::vector<std::size_t>&)>& statistic) {
  std::vector<std::size_t> all(n);
  for (std::size_t i = 0; i < n; ++i)
    all[i] = i;
  // Called on the empty list as well when n is 0, so `statistic` must cope with that; MedianOf and
  // P90Of answer NaN.
  Interval result{.value = statistic(all), .low = NAN, .high = NAN};
  // Has to come before the distribution is made, because n − 1 would wrap round to the largest
  // size_t.
  if (n == 0)
    return result;
  std::mt19937_64 random(kBootstrapSeed);
  std::uniform_int_distribution<std::size_t> pick(0, n - 1);
  std::vector<double> draws;
  std::vector<std::size_t> sample(n);
  for (int b = 0; b < kResamples; ++b) {
    for (std::size_t& s : sample)
      s = pick(random);
    draws.push_back(statistic(sample));
  }
  std::sort(draws.begin(), draws.end());
  // The lower end is the 101st smallest draw and the upper the 3900th, equally far from the two
  // extremes.
  result.low = draws[static_cast<std::size_t>(0.025 * kResamples)];
  result.high = draws[static_cast<std::size_t>(0.975 * kResamples) - 1];
  return result;
}

// Takes a copy because it sorts. An even count averages the middle two: 1, 2, 3, 4 gives 2.5. An
// empty list gives NaN.
double MedianOf(std::vector<double> values) {
  if (values.empty())
    return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double P90Of(std::vector<double> values) {
  if (values.empty())
    return NAN;
  std::sort(values.begin(), values.end());
  // Ten values give rank 9, the second largest; eight give 7.2, rounded up to 8, which is the
  // largest itself.
  const auto rank = static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

Interval Bootstrap(const std::vector<double>& values,
                   const std::function<double(const std::vector<double>&)>& statistic) {
  // Turns the drawn positions into values, so a list of n values is resampled exactly as n runs
  // are in PairedRatio.
  return BootstrapRuns(values.size(), [&](const std::vector<std::size_t>& indices) {
    std::vector<double> sample;
    for (std::size_t i : indices)
      sample.push_back(values[i]);
    return statistic(sample);
  });
}

std::vector<ReplayEstimator> ReplayEstimators() {
  // The inner lambda copies `rule`, since it is kept in the returned list long after the loop
  // variable below is gone.
  const auto by_rule = [](BurstRule rule) {
    return [rule](std::span<const BurstRow> rows) -> std::optional<double> {
      if (const auto e = EstimateBurstWith(rule, rows))
        return e->offset;
      return std::nullopt;
    };
  };
  std::vector<ReplayEstimator> estimators;
  for (const BurstRule rule : {BurstRule::kAverage, BurstRule::kLeastDelay, BurstRule::kNearLeast,
                               BurstRule::kDelayWeighted, BurstRule::kShortestLegs})
    estimators.push_back({std::string(BurstRuleName(rule)), by_rule(rule)});
  // Must remain the last entry, just as kAverage must remain the first; a new estimator goes
  // between them. Targets takes the last by `back()`, and PathLabReport takes the first as the
  // divisor of its ratios.
  estimators.push_back(
      {"the estimate (EstimateBurst)", [](std::span<const BurstRow> rows) -> std::optional<double> {
         if (const auto e = EstimateBurst(rows))
           return e->offset;
         return std::nullopt;
       }});
  return estimators;
}

std::string PathLabReport(const LabRecording& recording) {
  const LabSettings& s = recording.settings;
  std::ostringstream t;
  // This is the highest run number on any path, not a count, so a path with fewer runs does not
  // show here.
  std::size_t runs = 0;
  for (const LabPath& path : recording.paths)
    for (const LabSession& session : path.sessions)
      runs = std::max(runs, static_cast<std::size_t>(session.run));
  // The bars of an absolute value are escaped in the headings, as a bare one would end the table
  // cell.
  t << "\nThrough the path emulator: " << runs << " run(s) per path; each a Pendrake session of "
    << s.requests << " requests at period " << s.period << " s, ntpdig -p " << s.requests
    << ", chronyd -Q with iburst and the cold probe, each after " << Fixed(s.idle_s, 1)
    << " s of server idle. Error = estimate − reference, where the reference is the true offset 0 "
       "minus half the difference of the legs' fixed parts, in Pendrake's sign of dt, at the "
       "session's last reply (where the server drifts, the truth moves). Every "
       "Pendrake row is the one the live run recorded; the estimators are replayed on them.\n\n"
    << "| Path | out (requests) | back (replies) | seed | relay at real-time priority | "
       "datagrams timed (kernel-stamped send) | \\|sent − intended\\|, µs, median | worst, µs | "
       "Target: median ≤ 50 µs |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const LabPath& path : recording.paths) {
    const RelayAccuracy& r = path.relay;
    // The count of datagrams is tested too because an unmeasured path keeps a median of 0, which
    // would otherwise pass.
    t << "| " << path.name << " | " << LegText(path.out) << " | " << LegText(path.back) << " | "
      << path.seed << " | " << (r.realtime ? "yes" : "no") << " | " << r.datagrams << " ("
      << r.kernel_stamped << ") | " << Fixed(r.median_us) << " | " << Fixed(r.worst_us) << " | "
      << (r.datagrams > 0 && r.median_us <= 50 ? "met" : "**missed**") << " |\n";
  }

  std::vector<PathColumns> paths;
  for (const LabPath& path : recording.paths)
    paths.push_back(ColumnsOf(path, s));
  t << "\n| Path (reference dt) | Estimate | runs | error, µs, median | \\|error\\|, µs, median "
       "(95 % interval) | \\|error\\|, µs, p90 (95 % interval) | median \\|error\\| over the plain "
       "average's, same runs (95 % interval) |\n|---|---|---|---|---|---|---|\n";
  for (const PathColumns& p : paths) {
    const std::string path = p.path->name + " (" + Fixed(p.path->reference_us / 1e3, 1) + " ms)";
    const RunErrors& average = p.columns.front().errors;  // the plain average comes first
    for (const Column& c : p.columns) {
      std::vector<double> signed_errors;
      for (const auto& [run, e] : c.errors)
        signed_errors.push_back(e);
      const std::vector<double> v = Absolute(c.errors);
      std::string label = c.label;
      // The last estimator's column is recognised by its address, and its row alone carries the
      // tallies of EstimateBurst's choices.
      if (&c == &p.columns[ReplayEstimators().size() - 1])
        label = "**" + label + "**, shortest legs in " + std::to_string(p.legs_chosen) + " of " +
                std::to_string(p.sessions) + "; carried by a drift in " +
                std::to_string(p.carried) + ", a row left out in " + std::to_string(p.dropped) +
                ", rows contradicting in " + std::to_string(p.contradicting);
      // The first column is its own divisor, hence the plain 1. In the other rows the ratio rests
      // on the runs shared with the plain average, which can be fewer than the count in the runs
      // column.
      t << "| " << path << " | " << label << " | " << v.size() << " | "
        << Fixed(MedianOf(signed_errors)) << " | " << WithInterval(Bootstrap(v, MedianOf)) << " | "
        << WithInterval(Bootstrap(v, P90Of)) << " | "
        << (&c == &p.columns.front() ? "1" : WithInterval(PairedRatio(c.errors, {&average}), 2))
        << " |\n";
    }
  }

  int averages = 0, average_agree = 0, live_estimates = 0, live_agree = 0;
  for (const PathColumns& p : paths) {
    averages += p.averages;
    average_agree += p.average_agree;
    live_estimates += p.live_estimates;
    live_agree += p.live_agree;
  }
  // Left out when no session recorded a live rule or average, where it would say 0 of 0.
  if (averages > 0 || live_estimates > 0)
    t << "\nReplay against live: the replay's plain average is the dialog's own session average "
         "(what Auto Sync applies) in "
      << average_agree << " of " << averages << " sessions, and the estimate the live run made "
      << "is the replay's (value and rule) in " << live_agree << " of " << live_estimates
      << " (a recording made with other rules than the replay's differs here).\n";

  t << "\nTargets at " << s.requests
    << " rows (the estimate's median |error| over the runs; a ratio's interval comes from "
       "resampling the runs, the same runs on both sides):\n\n";
  // `requests` also selects the set of limits, so it must match the rows the sessions really hold;
  // CutTo updates both.
  for (const PathColumns& p : paths)
    Targets(t, p, s.requests);
  return t.str();
}

}  // namespace pendrake

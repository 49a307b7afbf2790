// The tables of a path-lab recording, the same whether the rows were just
// measured or read back from bench/recordings/: per path, every estimator on
// Pendrake's recorded rows and each peer's live estimate, the median |error|
// over the runs with its bootstrap 95 % interval and the 90th percentile,
// and the targets, judged only where the intervals decide them.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/path_recording.h"
#include "sntp/burst_estimate.h"

namespace pendrake {

// An estimator the replay judges: the offset in seconds from a session's rows.
struct ReplayEstimator {
  std::string name;
  std::function<std::optional<double>(std::span<const BurstRow>)> estimate;
};

// The plain average, least delay, near-least mean, chrony-weighted, shortest
// legs, and EstimateBurst's choice, in that order. A new idea is one more
// entry here.
std::vector<ReplayEstimator> ReplayEstimators();

// The 95 % percentile bootstrap interval of `statistic` over `values`
// resampled with replacement, from a fixed seed (the same table every time).
struct Interval {
  double value = 0, low = 0, high = 0;
};
Interval Bootstrap(const std::vector<double>& values,
                   const std::function<double(const std::vector<double>&)>& statistic);

// The 95 % percentile interval of `statistic` of run indices 0..n-1 drawn
// with replacement, from the same fixed seed; `value` is the statistic of the
// runs as they are. For figures paired by run.
Interval BootstrapRuns(std::size_t n,
                       const std::function<double(const std::vector<std::size_t>&)>& statistic);

double MedianOf(std::vector<double> values);
// The nearest-rank 90th percentile.
double P90Of(std::vector<double> values);

// The Markdown tables and the targets of `recording`.
std::string PathLabReport(const LabRecording& recording);

}  // namespace pendrake

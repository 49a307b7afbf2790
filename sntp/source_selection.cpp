/*
 * Turns a server's burst into an interval around its estimated clock difference, finds the largest
 * group of servers whose intervals overlap, and averages that group when it is a majority. A
 * server's index ties its interval, its group membership and its verdict together, so the order
 * given must be kept throughout. SelectSources returns early, with no combined offset, when no
 * single group stands out or the group is too small.
 */
#include "sntp/source_selection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pendrake {

ServerInterval IntervalOfBurst(const BurstEstimate& estimate, std::span<const BurstRow> rows,
                               const NtpHeader& header) {
  double longest_round_trip = 0;
  double squares = 0;
  double weight_sum = 0;
  for (std::size_t i = 0; i < rows.size() && i < estimate.weights.size(); ++i) {
    const double weight = estimate.weights[i];
    if (weight <= 0 || !rows[i].valid)
      continue;
    longest_round_trip = std::max(longest_round_trip, rows[i].delay);
    const double off = rows[i].dt - estimate.offset;
    squares += weight * off * off;
    weight_sum += weight;
  }
  // Without a usable row the weights sum to 0; the test keeps 0/0, a NaN, out of the bound.
  const double spread = weight_sum > 0 ? std::sqrt(squares / weight_sum) : 0.0;
  const double precision = std::ldexp(1.0, header.precision);
  // Example: a round trip of 40 ms, root delay 20 ms, dispersion 5 ms, spread 1 ms and negligible
  // precision give 20 + 10 + 5 + 1 = 36 ms.
  return {estimate.offset, longest_round_trip / 2 + header.root_delay / 2 + header.root_dispersion +
                               precision + spread};
}

namespace {

using Group = std::vector<bool>;  // membership, one per server

// The servers whose intervals hold `point`.
Group GroupAt(std::span<const std::optional<ServerInterval>> servers, double point) {
  Group group(servers.size(), false);
  for (std::size_t i = 0; i < servers.size(); ++i)
    group[i] = servers[i] && servers[i]->low() <= point && point <= servers[i]->high();
  return group;
}

int Size(const Group& group) {
  return static_cast<int>(std::count(group.begin(), group.end(), true));
}

}  // namespace

SourceSelection SelectSources(std::span<const std::optional<ServerInterval>> servers) {
  SourceSelection selection;
  selection.given = static_cast<int>(servers.size());
  // A group's intervals share a stretch that begins at one member's low end,
  // so the lows are the only points to try.
  std::vector<Group> largest;
  int largest_size = 0;
  for (const std::optional<ServerInterval>& server : servers) {
    if (!server)
      continue;
    Group group = GroupAt(servers, server->low());
    const int size = Size(group);
    // Intervals [0,4], [1,5] and [8,9]: low 0 finds the first alone, low 1 finds the first two and
    // replaces it, low 8 finds one and is ignored.
    if (size > largest_size) {
      largest_size = size;
      largest.clear();
    }
    // Lows inside the same overlap can find the same group again; kept twice, it would look like a
    // tie.
    if (size == largest_size && std::find(largest.begin(), largest.end(), group) == largest.end())
      largest.push_back(std::move(group));
  }
  // False for a tie, and also when no server has an interval and the list is empty.
  const bool one_group = largest.size() == 1;
  for (std::size_t i = 0; i < servers.size(); ++i)
    selection.verdicts.push_back(!servers[i]                  ? SourceVerdict::kNoInterval
                                 : one_group && largest[0][i] ? SourceVerdict::kAgrees
                                                              : SourceVerdict::kDisagrees);
  if (!one_group)
    return selection;
  selection.agreeing = largest_size;
  // Exactly half is not enough: 2 of 4 stops here, 3 of 5 goes on. The agreeing count stays set
  // either way.
  if (2 * largest_size <= selection.given)
    return selection;

  double least_bound = HUGE_VAL;
  double low = -HUGE_VAL;
  double high = HUGE_VAL;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (!largest[0][i])
      continue;
    least_bound = std::min(least_bound, servers[i]->bound);
    low = std::max(low, servers[i]->low());
    high = std::min(high, servers[i]->high());
  }
  double weighted = 0;
  double weights = 0;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const ServerInterval* s = largest[0][i] ? &*servers[i] : nullptr;
    // With bounds 0.01, 0.02 and 0.05 the limit is 0.03, so the third is left out of the mean,
    // though it has already helped narrow low and high. The tightest member passes, so the weights
    // never sum to 0.
    if (s == nullptr || s->bound > kCombineLimit * least_bound)
      continue;
    // A bound of 0 would take all the weight; the smallest positive one takes most.
    const double weight = 1.0 / std::max(s->bound, 1e-12);
    weighted += weight * s->offset;
    weights += weight;
  }
  const double offset = weighted / weights;
  selection.combined = CombinedOffset{offset, std::max(offset - low, high - offset)};
  return selection;
}

}  // namespace pendrake

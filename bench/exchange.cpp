#include "bench/exchange.h"

#include <algorithm>

Summary Summarize(std::vector<double> values) {
  if (values.empty())
    return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {static_cast<int>(n), median, values.front(), values.back()};
}

std::vector<double> Delays(const std::vector<Exchange>& exchanges) {
  std::vector<double> out;
  for (const Exchange& e : exchanges)
    out.push_back(e.delay_us);
  return out;
}

std::vector<double> Dts(const std::vector<Exchange>& exchanges) {
  std::vector<double> out;
  for (const Exchange& e : exchanges)
    out.push_back(e.dt_us);
  return out;
}

#include "engine/film/fit/partial_selection.h"

#include <algorithm>
#include <cmath>

namespace vell {

void PartialSelect(std::span<double> values, std::size_t position) {
  if (position >= values.size()) return;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(position), values.end());
}

double InterpolatedPercentile(std::span<double> values, double q) {
  const std::size_t m = values.size();
  if (m == 0) return 0.0;
  double h = static_cast<double>(m - 1) * q;
  if (!(h > 0.0)) h = 0.0;
  h = std::min(h, static_cast<double>(m - 1));
  const auto j = static_cast<std::size_t>(h);
  PartialSelect(values, j);
  const double a = values[j];
  if (j >= m - 1) return a;
  const double b = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(j) + 1, values.end());
  const double t = h - static_cast<double>(j);
  return a * (1.0 - t) + t * b;
}

}  // namespace vell

#include "engine/film/fit/partial_selection.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

void PartialSelect(std::span<float> values, std::size_t position) {
  if (position >= values.size()) return;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(position), values.end());
}

float LinearQuantile(std::span<float> values, double q) {
  const std::size_t n = values.size();
  if (n == 0) return 0.0f;
  const double p = std::clamp(q, 0.0, 1.0) * static_cast<double>(n - 1);
  const auto k = std::min(static_cast<std::size_t>(p), n - 1);
  PartialSelect(values, k);
  const float a = values[k];
  if (k == n - 1) return a;
  const float b = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(k) + 1, values.end());
  return std::lerp(a, b, static_cast<float>(p - static_cast<double>(k)));
}

RgbSample ChannelQuantiles(std::span<const RgbSample> samples, double q) {
  std::vector<float> channel(samples.size());
  RgbSample result{0.0f, 0.0f, 0.0f};
  for (int c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < samples.size(); ++i) channel[i] = samples[i][static_cast<std::size_t>(c)];
    result[static_cast<std::size_t>(c)] = LinearQuantile(channel, q);
  }
  return result;
}

}  // namespace vell

#include "engine/input/sources/upper_quantile_collector.h"

#include <cmath>

namespace vell {

void StartUpperQuantile(UpperQuantileCollector& collector, std::uint64_t count) {
  collector = UpperQuantileCollector();
  collector.active = true;
  if (count == 0) return;
  collector.position = static_cast<double>(count - 1) * (99.9 / 100.0);
  collector.lower = static_cast<std::uint64_t>(std::floor(collector.position));
  collector.upper = std::min(count - 1, collector.lower + 1);
  collector.capacity = count - collector.lower;
}

bool CollectUpperQuantileSamples(UpperQuantileCollector& collector, const cv::Mat& image) {
  if (image.empty()) return true;
  if (image.depth() != CV_32F) return false;
  const int step = image.channels();
  for (int r = 0; r < image.rows; ++r) {
    const float* p = image.ptr<float>(r);
    for (int c = 0; c < image.cols; ++c) {
      const float value = p[c * step];
      if (!std::isfinite(value)) return false;
      if (collector.heap.size() < collector.capacity) {
        collector.heap.push(value);
      } else if (!collector.heap.empty() && value > collector.heap.top()) {
        collector.heap.pop();
        collector.heap.push(value);
      }
    }
  }
  return true;
}

bool FinishUpperQuantile(UpperQuantileCollector& collector, float* quantile) {
  if (collector.capacity < 1 || collector.heap.size() != collector.capacity) return false;
  std::vector<float> values;
  values.reserve(collector.heap.size());
  while (!collector.heap.empty()) {
    values.push_back(collector.heap.top());
    collector.heap.pop();
  }
  const double fraction = collector.position - static_cast<double>(collector.lower);
  const double lo = values[0];
  const double hi = values[collector.upper - collector.lower];
  if (quantile) *quantile = static_cast<float>(std::fma(lo, 1.0 - fraction, hi * fraction));
  return true;
}

}  // namespace vell

// The 99.9 % quantile of a stream of grey values without holding them all:
// a bounded min-heap keeps only the largest values the interpolated quantile
// can need.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vell {

struct UpperQuantileCollector {
  double position = 0.0;      // p = (N - 1) * 0.999
  std::uint64_t lower = 0;    // floor(p)
  std::uint64_t upper = 0;    // min(N - 1, lower + 1)
  std::uint64_t capacity = 0; // N - lower
  std::priority_queue<float, std::vector<float>, std::greater<float>> heap;
  bool active = false;
};

// Prepares the collector for `count` values and activates it.
void StartUpperQuantile(UpperQuantileCollector& collector, std::uint64_t count);
// Adds the first channel of every pixel of a float image; false at the
// first non-finite value.
bool CollectUpperQuantileSamples(UpperQuantileCollector& collector, const cv::Mat& image);
// The interpolated quantile; false unless exactly `capacity` values are held.
bool FinishUpperQuantile(UpperQuantileCollector& collector, float* quantile);

}  // namespace vell

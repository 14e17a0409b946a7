#include "engine/film/fit/core/frame_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/film/fit/partial_selection.h"

namespace vell::fit_core {

RollFrameStat AnalyzeFrameSamples(const cv::Mat& samples, double lift, const CoreFitConstants& constants,
                                  const EngineCallHooks& hooks) {
  ThrowIfFitCancelled(hooks);
  RollFrameStat stat;
  if (samples.empty() || samples.type() != CV_64FC3 || !std::isfinite(lift)) return stat;

  // One grid cell per sample: the mean of its finite pixels, so that grain
  // averages out while the scene's regions stay apart.
  const int edge = std::max(constants.sampleGridEdge, 1);
  const int step = std::max(1, (std::max(samples.rows, samples.cols) + edge - 1) / edge);
  const int gridRows = (samples.rows + step - 1) / step;
  const int gridCols = (samples.cols + step - 1) / step;
  cv::Mat grid(gridRows, gridCols, CV_64FC3, cv::Scalar::all(std::nan("")));
  std::vector<std::array<double, 4>> sums(static_cast<std::size_t>(gridCols));
  std::size_t finite = 0;
  for (int gy = 0; gy < gridRows; ++gy) {
    if (gy % 16 == 0) ThrowIfFitCancelled(hooks);
    std::fill(sums.begin(), sums.end(), std::array<double, 4>{});
    const int yEnd = std::min(samples.rows, (gy + 1) * step);
    for (int y = gy * step; y < yEnd; ++y) {
      const double* d = samples.ptr<double>(y);
      for (int x = 0; x < samples.cols; ++x, d += 3) {
        if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2])) continue;
        std::array<double, 4>& s = sums[static_cast<std::size_t>(x / step)];
        s[0] += d[0];
        s[1] += d[1];
        s[2] += d[2];
        s[3] += 1.0;
      }
    }
    auto* out = grid.ptr<cv::Vec3d>(gy);
    for (int gx = 0; gx < gridCols; ++gx) {
      const std::array<double, 4>& s = sums[static_cast<std::size_t>(gx)];
      if (s[3] <= 0.0) continue;
      out[gx] = cv::Vec3d(s[0] / s[3] - lift, s[1] / s[3] - lift, s[2] / s[3] - lift);
      ++finite;
    }
  }
  if (finite == 0) return stat;

  std::array<std::vector<double>, 3> channels;
  for (auto& c : channels) c.reserve(finite);
  for (int y = 0; y < grid.rows; ++y) {
    const auto* row = grid.ptr<cv::Vec3d>(y);
    for (int x = 0; x < grid.cols; ++x) {
      if (!std::isfinite(row[x][0])) continue;
      for (int c = 0; c < 3; ++c) channels[static_cast<std::size_t>(c)].push_back(row[x][c]);
    }
  }
  std::array<double, 3> extent{};
  for (std::size_t c = 0; c < 3; ++c) {
    stat.dMin[c] = InterpolatedPercentile(channels[c], constants.lowPercentile / 100.0);
    extent[c] = InterpolatedPercentile(channels[c], constants.brightPercentile / 100.0) - stat.dMin[c];
  }
  stat.anchorScalar = std::max(extent[1], 1e-6);
  for (std::size_t c = 0; c < 3; ++c) stat.kGref[c] = extent[c] > 1e-6 ? extent[1] / extent[c] : 1.0;
  stat.floorShift = 0.0;
  stat.samples = grid;
  ThrowIfFitCancelled(hooks);
  return stat;
}

}  // namespace vell::fit_core

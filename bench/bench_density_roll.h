// A synthetic 36-frame roll of density samples shared by the film analysis
// benchmarks: smooth scene gradients over a per-channel base, a
// frame-dependent exposure, grain and a few clear specks and NaN pixels, at
// an analysis long edge (512 by default in the program, 2048 the largest).
//
// The roll cycles through 6 distinct frames (each frame shared by 6
// entries), which keeps the 2048 fixture at 0.4 GB of samples instead of
// 2.4 GB; every entry is still read and processed in full.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/film/roll_film_model.h"

namespace vell::bench {

inline constexpr int kRollFrames = 36;
inline constexpr int kDistinctRollFrames = 6;

inline cv::Size DensityFrameSize(int longEdge) { return {longEdge, longEdge * 2 / 3}; }

// Density samples of frame k.
inline cv::Mat DensityFrame(int longEdge, int k) {
  const cv::Size size = DensityFrameSize(longEdge);
  cv::Mat density(size, CV_64FC3);
  const double exposure = 0.2 * std::sin(0.7 * k);
  for (int y = 0; y < size.height; ++y) {
    auto* row = density.ptr<cv::Vec3d>(y);
    for (int x = 0; x < size.width; ++x) {
      const double u = static_cast<double>(x) / size.width;
      const double v = static_cast<double>(y) / size.height;
      const double scene = 0.5 + 1.2 * u * v + 0.3 * std::sin(9.0 * u + 4.0 * v + k) + exposure;
      row[x] = cv::Vec3d(0.25 + scene, 0.5 + 1.05 * scene, 0.75 + 1.1 * scene);
    }
  }
  cv::Mat grain(size, CV_64FC3);
  cv::RNG(static_cast<std::uint64_t>(100 + k)).fill(grain, cv::RNG::NORMAL, 0.0, 0.01);
  density += grain;
  for (int i = 0; i < 20; ++i) {
    density.at<cv::Vec3d>(7 + i * 11 % (size.height - 14), 9 + i * 23 % (size.width - 18)) = cv::Vec3d(-1, -1, -1);
  }
  density.at<cv::Vec3d>(3, 3) = cv::Vec3d(NAN, 0.5, 0.5);
  return density;
}

// The roll at one long edge, built once per process; frame k's floor shift
// is 0.01 k.
inline const std::vector<RollFrameStat>& DensityRoll(int longEdge) {
  static std::map<int, std::vector<RollFrameStat>> rolls;
  std::vector<RollFrameStat>& roll = rolls[longEdge];
  if (roll.empty()) {
    for (int k = 0; k < kRollFrames; ++k) {
      RollFrameStat frame;
      frame.samples = k < kDistinctRollFrames ? DensityFrame(longEdge, k)
                                              : roll[static_cast<std::size_t>(k % kDistinctRollFrames)].samples;
      frame.floorShift = 0.01 * k;
      roll.push_back(std::move(frame));
    }
  }
  return roll;
}

}  // namespace vell::bench

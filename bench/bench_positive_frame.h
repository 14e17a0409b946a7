// The 24-megapixel positive and the adjustments the positive benchmarks
// share: log-luminance gradients from deep shadow to bright highlights,
// colour that drifts across the frame, and noise; every global adjustment
// and three curves on.
#pragma once

#include <opencv2/core.hpp>

#include <cmath>

#include "engine/color/adjust/positive_adjust_params.h"

namespace vell::bench {

inline constexpr int kPositiveFrameWidth = 6000;
inline constexpr int kPositiveFrameHeight = 4000;

inline const cv::Mat& WideRangePositiveFrame() {
  static const cv::Mat frame = [] {
    cv::Mat image(kPositiveFrameHeight, kPositiveFrameWidth, CV_32FC3);
    for (int y = 0; y < kPositiveFrameHeight; ++y) {
      auto* row = image.ptr<cv::Vec3f>(y);
      for (int x = 0; x < kPositiveFrameWidth; ++x) {
        const float u = static_cast<float>(x) / kPositiveFrameWidth;
        const float v = static_cast<float>(y) / kPositiveFrameHeight;
        const float level = std::exp2(-9.0f + 12.0f * u + 1.5f * std::sin(9.0f * v));
        row[x] = cv::Vec3f(level * (0.8f + 0.4f * v), level, level * (1.2f - 0.4f * u));
      }
    }
    cv::Mat noise(kPositiveFrameHeight, kPositiveFrameWidth, CV_32FC3);
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0.97, 1.03);
    return cv::Mat(image.mul(noise));
  }();
  return frame;
}

inline PositiveAdjust BenchPositiveAdjust() {
  PositiveAdjust a;
  a.exposureEv = 0.4f;
  a.temperatureK = 6200.0f;
  a.tint = 6.0f;
  a.shadows = 0.6f;
  a.highlights = -0.5f;
  a.contrast = 0.2f;
  a.saturation = 0.15f;
  a.curves[0] = {{0.0f, 0.02f}, {0.3f, 0.35f}, {0.7f, 0.72f}, {1.0f, 0.98f}};
  a.curves[1] = {{0.0f, 0.0f}, {0.5f, 0.53f}, {1.0f, 1.0f}};
  a.curves[3] = {{0.0f, 0.0f}, {0.5f, 0.47f}, {1.0f, 1.0f}};
  return a;
}

}  // namespace vell::bench

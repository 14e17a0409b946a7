// Small measures and scalings shared by whole-image normalisation.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace vell {

struct FrameSourceContext;

// Multiplies by the context's scan-shutter factor when it is normalised and
// the factor is not 1.
void ApplyScanShutterFactor(cv::Mat& image, const FrameSourceContext& context);

// Largest channel value of a three-channel float image (NaN skipped);
// minus infinity when empty.
float MaxChannelValue(const cv::Mat& image);

// 99.9 % quantile of a single-channel float image with linear
// interpolation; 0 when empty.
double ComputeUpperQuantile999(const cv::Mat& image);

// Diagnostic FNV-1a hash over size, type and pixel rows, with the peak.
struct ImageHashWithPeak {
  std::uint64_t hash = 0;
  float peak = 0.0f;
};
ImageHashWithPeak HashImageWithPeak(const cv::Mat& image);

}  // namespace vell

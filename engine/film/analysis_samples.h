// A frame's analysis density and the admission of its pixels as samples:
// non-finite pixels and isolated clear specks (pinholes, scratches) are
// rejected and repaired from their admitted neighbours.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace vell {

struct AnalysisSampleAdmission {
  cv::Mat mask;      // CV_8UC1, 1 admitted, 0 rejected
  cv::Mat repaired;  // CV_64FC3, the input with rejected pixels replaced
  std::uint32_t nonFiniteCount = 0;
  std::uint32_t outlierCount = 0;
};

// CV_32FC3 transmittance to a CV_64FC3 density image (NaN where the
// transmittance is not finite). With `lift`, the smallest admitted density
// is raised to 0 when negative and the amount stored; throws
// std::invalid_argument("no_reliable_analysis_samples") when no pixel is
// admitted. Empty for any other input.
cv::Mat SelectReliableAnalysisSamples(const cv::Mat& transmittance, double* lift = nullptr);

// Admission of a non-empty CV_64FC3 density image's pixels.
AnalysisSampleAdmission CollectAnalysisSamples(const cv::Mat& density);

}  // namespace vell

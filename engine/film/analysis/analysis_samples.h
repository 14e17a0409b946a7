// A frame's analysis density and the admission of its pixels as samples:
// non-finite pixels and isolated clear specks (pinholes, scratches) are
// rejected and repaired from their admitted neighbours. Also the post-CCM
// floor estimates: how far a frame's darkest linear values fall below a
// target, per frame and over a roll.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/film/fit/engine_call_hooks.h"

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
// admitted. Empty for any other input. The hooks are asked at the start and
// every 32 rows (FilmFitCancelled).
cv::Mat SelectReliableAnalysisSamples(const cv::Mat& transmittance, double* lift = nullptr,
                                      const EngineCallHooks& hooks = {});

// Admission of a non-empty CV_64FC3 density image's pixels. The hooks are
// asked at the start and every 32 rows; the stage is timed as
// "analysis_sample_admission" with index -1.
AnalysisSampleAdmission CollectAnalysisSamples(const cv::Mat& density, const EngineCallHooks& hooks = {});

inline constexpr const char* kPostCcmFrameMethod = "post_ccm_pixel_min_linear_quantile_v1";
inline constexpr const char* kPostCcmRollMethod = "post_ccm_frame_delta_linear_quantile_v1";

// How far the darkest linear values after the CCM fall below a target: the
// quantile of the pixels' smallest channel and the shift that lifts it to
// the target. A frame estimate counts pixels, the roll aggregate sums the
// frames' counters and takes a percentile of their shifts.
struct PostCcmQuantileEstimate {
  std::uint8_t valid = 0;
  std::string method;
  double quantilePercent = 0.0;
  float target = 0.0f;
  float quantileValue = 0.0f;
  float shift = 0.0f;
  std::uint64_t totalPixels = 0;
  std::uint64_t finitePixels = 0;
  std::uint64_t nonFinitePixels = 0;
  std::uint64_t pixelsBelowTarget = 0;
  std::uint64_t pixelsBelowTargetAfterShift = 0;
  std::uint64_t negativeChannels = 0;            // finite pixels' channels below 0
  std::uint64_t negativeChannelsAfterShift = 0;  // the same with the shift added
  std::uint8_t evaluatedAfterShift = 0;
};

// Frame estimate over non-empty CV_32FC3 images at quantile `quantilePercent`
// (0 to 100) and a finite target. Never throws; invalid for a bad argument
// or image (counters already summed stay).
PostCcmQuantileEstimate EstimatePostCcmPixelMinShift(const std::vector<cv::Mat>& images, double quantilePercent,
                                                     float target);
PostCcmQuantileEstimate EstimatePostCcmPixelMinShift(const cv::Mat& image, double quantilePercent, float target);

// Roll aggregate of valid frame estimates that share one target. Never
// throws; invalid for a bad quantile, an empty list or a rejected frame.
PostCcmQuantileEstimate AggregatePostCcmFrameShifts(const std::vector<PostCcmQuantileEstimate>& frames,
                                                    double quantilePercent);

}  // namespace vell

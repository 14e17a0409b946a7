// Clean film base in one frame: the least dense, flat film next to the
// light openings or along the image border, with its per-channel density,
// and the mean unit colour direction of masked pixels.
#pragma once

#include <array>
#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "engine/film/film_analysis_settings.h"

namespace vell {

struct FilmBaseStatistics {
  cv::Mat baseMask;                             // CV_8UC1, image size: 1 clean film base, 0 not
  std::array<double, 3> baseDensity{0.0, 0.0, 0.0};  // R, G, B; 0 without base
  bool clean = false;
  double coverage = 0.0;      // fraction of the pixels in baseMask
  double densityShift = 0.0;  // added to every density so that none is negative
};

struct UnitDirection {
  std::array<double, 3> mean{0.0, 0.0, 0.0};
  std::int64_t count = 0;
};

// `image`: linear transmittance, CV_32FC3. Never fails: a frame without
// clean film base comes back with clean false.
FilmBaseStatistics ComputeFilmBaseStatistics(const cv::Mat& image, const FilmAnalysisSettings& settings);

// The light mask of a CV_32FC3 transmittance image: its density image,
// shifted so no value is negative, through the fitting core's light mask
// (0 on light, non-zero on film).
cv::Mat ComputeLightMask(const cv::Mat& image, const FilmAnalysisSettings& settings);

// Mean of (R, G, B) / |(R, G, B)| over the pixels where `mask` (CV_8UC1) is
// set and the norm exceeds 1e-6; zeros and count 0 when none.
// `image`: CV_32FC3 of the mask's size.
UnitDirection MeanUnitDirection(const cv::Mat& image, const cv::Mat& mask);

// The shifted density image of a CV_32FC3 transmittance image (CV_64FC3)
// and the shift that was added to every value.
cv::Mat ShiftedDensityImage(const cv::Mat& image, double* shift);

}  // namespace vell

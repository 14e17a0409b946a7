// Film density to normalised 10-bit code values on the CPU: each channel's
// calibrated density goes through the response curve to exposure, then onto
// the code range (code 1023 = 1.0).
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/film/film_analysis_settings.h"
#include "engine/film/roll_film_model.h"

namespace vell {

// Looks one value up in (knots, values): linear inside, least-squares
// extrapolation over the outer three knots outside; an empty curve passes
// the value through.
double LookupResponseCurve(const std::vector<float>& knots, const std::vector<float>& values, double v);

// Density image (CV_32FC3 or CV_64FC3) to a new CV_32FC3 code image;
// empty for any other input.
cv::Mat ApplyFilmResponseCpu(const cv::Mat& density, const RollFrameProfile& profile,
                             const DensityResponseCurve& curve, const FilmAnalysisSettings& settings);

}  // namespace vell

// Film density to normalised 10-bit code values on the CPU (code 1023 =
// 1.0): the roll's response curve, the exposure affine, the fitter's
// per-frame model and the whole black-and-white negative apply. The GPU
// kernels evaluate the same formulas. Every apply is one pass over the
// pixels into a new image; rows are spread over the program's row helper,
// which leaves every value as the calling thread alone would compute it.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/bw_apply_params.h"
#include "engine/film/apply/response_curve_table.h"
#include "engine/film/bw_calibration.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/fit/per_frame_fit_model.h"
#include "engine/film/roll_film_model.h"

namespace vell {

struct AdjustmentToneParams;
struct DensityLlfRequest;

// Looks one value up in (knots, values): linear inside, least-squares
// extrapolation over the outer three knots outside; an empty curve passes
// the value through.
double LookupResponseCurve(const std::vector<float>& knots, const std::vector<float>& values, double v);

// The roll's response as every roll apply evaluates it, in single
// precision: a channel's calibrated density k (D + floorShift - dMin), the
// exposure the curve gives it and that exposure's normalised code,
// ((e - exposureAxisLow) / span * adx10Scale + adx10Offset) / 1023.
class RollResponse {
 public:
  RollResponse(const RollFrameProfile& profile, const DensityResponseCurve& curve,
               const FilmAnalysisSettings& settings);
  // Calibrated densities of `count` densities of channel c (in place allowed).
  void Calibrate(const float* density, float* calibrated, int count, int c) const;
  // Normalised codes of `count` calibrated densities of channel c (in place
  // allowed).
  void Codes(const float* calibrated, float* codes, int count, int c) const;

 private:
  std::array<float, 3> k_;
  std::array<float, 3> dMin_;
  float shift_;
  std::array<ResponseCurveTable, 3> tables_;
  float low_;
  float span_;
  float scale_;
  float offset_;
};

// Density image (CV_32FC3 or CV_64FC3, the latter narrowed to float) to a
// new CV_32FC3 code image through RollResponse; empty for any other input.
cv::Mat ApplyFilmResponseCpu(const cv::Mat& density, const RollFrameProfile& profile,
                             const DensityResponseCurve& curve, const FilmAnalysisSettings& settings);

// The same over a CV_32FC3 density image, replaced by its codes; false
// (the image untouched) for any other type.
bool ApplyFilmResponseInPlace(cv::Mat& density, const RollFrameProfile& profile, const DensityResponseCurve& curve,
                              const FilmAnalysisSettings& settings);

// The exposure affine on normalised codes, in single precision:
// ((1023 v - aePMin) * aeGain + aePMin) / 1023. Empty unless CV_32FC3.
cv::Mat ApplyAeAffineCpu(const cv::Mat& codes, double aePMin, double aeGain);
// The same in place; false (the image untouched) unless CV_32FC3.
bool ApplyAeAffineInPlace(cv::Mat& codes, double aePMin, double aeGain);

// A three-channel density image of any depth through the fitter's
// per-frame model. Bins are read in order of their axis values; outside the
// axis the ratios follow the least-squares line of the outer bins. Empty
// unless the image has three channels.
cv::Mat ApplyPerFrameModelCpu(const cv::Mat& density, const PerFrameFitModel& model,
                              const FilmAnalysisSettings& settings);

// A black-and-white negative (first channel of a CV_32FC3 transmittance
// image) to gray normalised codes. With a density adjust record, its
// density curve shapes the net density and its offsets and gain the codes;
// with a density LLF request, the net densities of the whole image go
// through the LLF before they become codes, and `llfField` (released first
// in every case) receives the applied delta. The channels differ only
// through these. Empty unless CV_32FC3; the LLF's std::invalid_argument
// propagates.
cv::Mat ApplyBlackWhiteCpu(const cv::Mat& transmittance, const BwApplyParams& params,
                           const AdjustmentToneParams* adjust = nullptr, const DensityLlfRequest* llf = nullptr,
                           cv::Mat* llfField = nullptr);

// The black-and-white apply parameters of one frame: the calibration's
// reference and the frame's profile, the settings' code mapping and the
// exposure pair, or the print grade when the exposure result carries one.
// A frame index outside the calibration's profiles reads a zero profile.
BwApplyParams BuildBwApplyParams(const BwCalibration& calibration, std::size_t frameIndex, const AeResult& ae,
                                 const FilmAnalysisSettings& settings, bool filmCurve);

}  // namespace vell

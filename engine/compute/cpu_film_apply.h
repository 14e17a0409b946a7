// The CPU film applies of the compute backend: a linear CV_32FC3
// transmittance image of a negative to normalised codes (10-bit ADX code /
// 1023, code 95 = film base), CV_32FC3 of the input's size. The GPU kernels
// compute the same values. Every stage is one pass over the pixels, its rows
// spread over the program's row helper; the per-pixel arithmetic does not
// depend on the split, so any band count gives the same image.
#pragma once

#include <array>

#include <opencv2/core/mat.hpp>

#include "engine/compute/interface/apply_backend.h"

namespace vell {

struct AeResult;
struct AdjustmentToneParams;
struct DensityLlfRequest;
struct DensityResponseCurve;
struct FilmAnalysisSettings;
struct PerFrameApplyParams;
struct RollFrameProfile;

// The roll model: the transmittance floored and converted to density, the
// density curve and the LLF (when asked) on the calibrated density, the
// roll's response curve, the neutral inverse curve of the options' model,
// the density adjust and the exposure affine. `llfField`, when given with a
// request, receives the applied delta (CV_32FC1). Empty for any input other
// than a CV_32FC3 image. The LLF's std::invalid_argument propagates.
//
// A spectral response (version 6) converts through the options' spectral
// table instead (BuildSpectralApplyProgram with `adjust`, `backend` and the
// options' neutral inverse model), whose exceptions propagate; it is empty
// without a table or with an LLF request, and a spectral table with any
// other response is empty too.
cv::Mat ApplyRollFilmCpu(const cv::Mat& transmittance, const RollFrameProfile& profile,
                         const DensityResponseCurve& curve, const AeResult& ae, const FilmAnalysisSettings& settings,
                         const AdjustmentToneParams* adjust, const FilmApplyOptions& options,
                         const DensityLlfRequest* llf, cv::Mat* llfField, ApplyBackend* backend = nullptr);

// The per-frame model: each pixel's calibrated density (paired density
// codes when the block has a green span, else the base gains), the density
// curve, the LLF when asked, the luminance-binned red and blue ratios, then
// either the neutral inverse curve of `neutralInverse` or the gray-axis
// pull towards the measured neutral axis, the density adjust and the
// exposure affine. Empty unless CV_32FC3.
cv::Mat ApplyPerFrameFilmCpu(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                             const AdjustmentToneParams* adjust, int neutralInverse, const DensityLlfRequest* llf,
                             cv::Mat* llfField);

// One pixel's calibrated density triple of the per-frame model, after the
// density curve of `adjust` over [lo, hi].
std::array<float, 3> PerFrameCalibratedPixel(const std::array<float, 3>& transmittance,
                                             const PerFrameApplyParams& params, const AdjustmentToneParams* adjust,
                                             float lo, float hi);

// Reference applies: the roll and per-frame models with a density offset
// map added to every channel's density; a map that is not CV_32FC1 of the
// image's size is ignored. The per-frame reference reads the paired codes
// or the binned ratios, without neutral inverse or gray axis. Empty for a
// spectral response or an input other than CV_32FC3.
cv::Mat ApplyRollFilmReferenceCpu(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                  const DensityResponseCurve& curve, const AeResult& ae,
                                  const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                                  const cv::Mat& densityOffset);
cv::Mat ApplyPerFrameFilmReferenceCpu(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                      const AdjustmentToneParams* adjust, const cv::Mat& densityOffset);

}  // namespace vell

#include "engine/compute/cpu_apply_backend.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include <opencv2/core.hpp>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/compute/compute_reasons.h"
#include "engine/compute/density_llf_entry.h"
#include "engine/compute/cpu_film_apply.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/bw_apply_params.h"
#include "engine/film/density/density_llf.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/apply/film_response_apply.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/roll_film_model.h"

namespace vell {
namespace {

constexpr std::uint32_t kSpectralResponseModel = 6;
constexpr char kOracleLine[] = "CPU apply oracle active [KESTRINE_CPU_APPLY_ORACLE_V1]\n";

// An apply that may throw, answered as the backend answers: empty.
template <typename Apply>
cv::Mat EmptyOnException(cv::Mat* llfField, Apply apply) {
  try {
    return apply();
  } catch (const std::exception&) {
    if (llfField != nullptr) llfField->release();
    return {};
  }
}

}  // namespace

CpuApplyBackend::CpuApplyBackend() { std::fwrite(kOracleLine, 1, sizeof(kOracleLine) - 1, stderr); }

bool CpuApplyBackend::IsGpu() const { return false; }
std::string CpuApplyBackend::UnavailableReason() const { return compute_reason::kCpuBackend; }
std::string CpuApplyBackend::BackendName() const { return compute_reason::kBackendCpu; }
bool CpuApplyBackend::SupportsDensityLlf() const { return true; }

cv::Mat CpuApplyBackend::ApplyRoll(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                   const DensityResponseCurve& curve, const AeResult& ae,
                                   const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust) {
  if (curve.responseModelVersion == kSpectralResponseModel) return {};
  return ApplyRollFilmCpu(transmittance, profile, curve, ae, settings, adjust, FilmApplyOptions{}, nullptr, nullptr);
}

cv::Mat CpuApplyBackend::ApplyPerFrame(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                       const AdjustmentToneParams* adjust) {
  return ApplyPerFrameFilmCpu(transmittance, params, adjust, 0, nullptr, nullptr);
}

cv::Mat CpuApplyBackend::ApplyRollSpectral(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                           const DensityResponseCurve& curve, const AeResult& ae,
                                           const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                                           const FilmApplyOptions& options) {
  // A spectral response with its table converts through the table on this
  // backend; a spectral response without one, or a table with any other
  // response, is refused.
  return ApplyRollFilmCpu(transmittance, profile, curve, ae, settings, adjust, options, nullptr, nullptr, this);
}

cv::Mat CpuApplyBackend::ApplyPerFrameNeutralInverse(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                                     const AdjustmentToneParams* adjust,
                                                     const FilmApplyOptions& options) {
  return ApplyPerFrameFilmCpu(transmittance, params, adjust, options.neutralInverse, nullptr, nullptr);
}

cv::Mat CpuApplyBackend::ApplyRollDensityLlf(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                             const DensityResponseCurve& curve, const AeResult& ae,
                                             const FilmAnalysisSettings& settings,
                                             const AdjustmentToneParams* adjust, const FilmApplyOptions& options,
                                             const DensityLlfRequest* llf, cv::Mat* llfField) {
  if (curve.responseModelVersion == kSpectralResponseModel) {
    if (!AdmitsSpectralDensityLlf(llf, options.spectralProgram != nullptr, llfField)) return {};
    return EmptyOnException(nullptr, [&] {
      return ApplyRollFilmCpu(transmittance, profile, curve, ae, settings, adjust, options, nullptr, nullptr, this);
    });
  }
  switch (CheckDensityLlfRequest(transmittance, llf, llfField)) {
    case DensityLlfRoad::kRefused:
      return {};
    case DensityLlfRoad::kPlain:
      return ApplyRollSpectral(transmittance, profile, curve, ae, settings, adjust, options);
    case DensityLlfRoad::kFiltered:
      break;
  }
  return EmptyOnException(llfField, [&] {
    return ApplyRollFilmCpu(transmittance, profile, curve, ae, settings, adjust, options, llf, llfField);
  });
}

cv::Mat CpuApplyBackend::ApplyPerFrameDensityLlf(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                                 const AdjustmentToneParams* adjust, const FilmApplyOptions& options,
                                                 const DensityLlfRequest* llf, cv::Mat* llfField) {
  switch (CheckDensityLlfRequest(transmittance, llf, llfField)) {
    case DensityLlfRoad::kRefused:
      return {};
    case DensityLlfRoad::kPlain:
      return ApplyPerFrameFilmCpu(transmittance, params, adjust, options.neutralInverse, nullptr, nullptr);
    case DensityLlfRoad::kFiltered:
      break;
  }
  return EmptyOnException(llfField, [&] {
    return ApplyPerFrameFilmCpu(transmittance, params, adjust, options.neutralInverse, llf, llfField);
  });
}

cv::Mat CpuApplyBackend::ApplyBlackWhiteDensityLlf(const cv::Mat& transmittance, const BwApplyParams& params,
                                                   const AdjustmentToneParams* adjust, const DensityLlfRequest* llf,
                                                   cv::Mat* llfField) {
  switch (CheckDensityLlfRequest(transmittance, llf, llfField)) {
    case DensityLlfRoad::kRefused:
      return {};
    case DensityLlfRoad::kPlain:
      return ApplyBlackWhiteCpu(transmittance, params, adjust);
    case DensityLlfRoad::kFiltered:
      break;
  }
  return EmptyOnException(llfField,
                          [&] { return ApplyBlackWhiteCpu(transmittance, params, adjust, llf, llfField); });
}

cv::Mat CpuApplyBackend::ApplyBlackWhite(const cv::Mat& transmittance, const BwApplyParams& params,
                                         const AdjustmentToneParams* adjust) {
  return ApplyBlackWhiteCpu(transmittance, params, adjust);
}

cv::Mat CpuApplyBackend::ApplyRollOracle(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                         const DensityResponseCurve& curve, const AeResult& ae,
                                         const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                                         const cv::Mat& densityOffset) {
  return ApplyRollFilmReferenceCpu(transmittance, profile, curve, ae, settings, adjust, densityOffset);
}

cv::Mat CpuApplyBackend::ApplyPerFrameOracle(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                             const AdjustmentToneParams* adjust, const cv::Mat& densityOffset) {
  return ApplyPerFrameFilmReferenceCpu(transmittance, params, adjust, densityOffset);
}

}  // namespace vell

// The CPU compute backend: the film applies (roll, per-frame and
// black-and-white, with and without density LLF, and the reference applies)
// run here; every other operation gives the interface's failure answer, so
// that each caller runs its own CPU road. It holds no state.
#pragma once

#include "engine/compute/interface/apply_backend.h"

namespace vell {

class CpuApplyBackend : public ApplyBackend {
 public:
  // Writes "CPU apply oracle active [KESTRINE_CPU_APPLY_ORACLE_V1]" to
  // standard error, once per construction.
  CpuApplyBackend();

  bool IsGpu() const override;
  std::string UnavailableReason() const override;
  std::string BackendName() const override;

  cv::Mat ApplyRoll(const cv::Mat& transmittance, const RollFrameProfile& profile, const DensityResponseCurve& curve,
                    const AeResult& ae, const FilmAnalysisSettings& settings,
                    const AdjustmentToneParams* adjust) override;
  cv::Mat ApplyPerFrame(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                        const AdjustmentToneParams* adjust) override;
  cv::Mat ApplyRollSpectral(const cv::Mat& transmittance, const RollFrameProfile& profile,
                            const DensityResponseCurve& curve, const AeResult& ae,
                            const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                            const FilmApplyOptions& options) override;
  cv::Mat ApplyPerFrameNeutralInverse(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                      const AdjustmentToneParams* adjust, const FilmApplyOptions& options) override;
  bool SupportsDensityLlf() const override;
  // The LLF entries answer empty for an external delta that is not a finite
  // CV_32FC1 of the image's size, an image that is not a non-empty CV_32FC3,
  // a missing request or parameters outside IsValidDensityLlfParams; with
  // both strengths 0 and no delta they run the plain apply and hand back a
  // zero field; an exception of the apply gives an empty image.
  cv::Mat ApplyRollDensityLlf(const cv::Mat& transmittance, const RollFrameProfile& profile,
                              const DensityResponseCurve& curve, const AeResult& ae,
                              const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                              const FilmApplyOptions& options, const DensityLlfRequest* llf,
                              cv::Mat* llfField) override;
  cv::Mat ApplyPerFrameDensityLlf(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                  const AdjustmentToneParams* adjust, const FilmApplyOptions& options,
                                  const DensityLlfRequest* llf, cv::Mat* llfField) override;
  cv::Mat ApplyBlackWhiteDensityLlf(const cv::Mat& transmittance, const BwApplyParams& params,
                                    const AdjustmentToneParams* adjust, const DensityLlfRequest* llf,
                                    cv::Mat* llfField) override;
  cv::Mat ApplyBlackWhite(const cv::Mat& transmittance, const BwApplyParams& params,
                          const AdjustmentToneParams* adjust) override;
  cv::Mat ApplyRollOracle(const cv::Mat& transmittance, const RollFrameProfile& profile,
                          const DensityResponseCurve& curve, const AeResult& ae, const FilmAnalysisSettings& settings,
                          const AdjustmentToneParams* adjust, const cv::Mat& densityOffset) override;
  cv::Mat ApplyPerFrameOracle(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                              const AdjustmentToneParams* adjust, const cv::Mat& densityOffset) override;
};

}  // namespace vell

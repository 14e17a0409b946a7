// The CPU compute backend: declines every GPU operation so that each caller
// runs its own CPU path.
#pragma once

#include "engine/compute/interface/apply_backend.h"

namespace vell {

class CpuApplyBackend final : public ApplyBackend {
 public:
  bool IsGpu() const override;
  std::string BackendName() const override;
  int GpuShaderLanguage() const override;

  void RegisterGpuProgram(const std::string& key, const GpuShaderProgram& program) override;
  bool HasGpuProgram(const std::string& key) const override;
  bool ApplyGpuProgram(const cv::Mat& input, const std::string& key, cv::Mat& output,
                       bool applyGamutSafety) override;

  bool GpuAdxHighlightSafety(const cv::Mat& image, cv::Mat& output) override;
  bool GpuBalancedShadowShoulder(const cv::Mat& image, cv::Mat& output) override;
  bool GpuApplyShadowHold(const cv::Mat& image, const BalancedShadowGainLut& lut, cv::Mat& output) override;
  bool GpuDisplayGamutSafety(const cv::Mat& image, std::uint32_t gamut, std::uint32_t transfer,
                             cv::Mat& output) override;

  bool HasGpuAcesAdjustProgram() const override;
  bool GpuAcesAdjust(const cv::Mat& image, const AdjustmentToneParams& params, cv::Mat& output) override;
  bool GpuDisplayCurve(const cv::Mat& image, const AdjustmentToneParams& params, cv::Mat& output) override;
};

}  // namespace vell

// The CPU compute backend: declines every GPU operation so that each caller
// runs its own CPU path.
#pragma once

#include "engine/compute/interface/apply_backend.h"

namespace vell {

class CpuApplyBackend final : public ApplyBackend {
 public:
  bool IsGpu() const override;
  std::string BackendName() const override;
  int OcioShaderOption() const override;

  void CompileOcioDisplayPrograms(const std::string& key, const GpuShaderProgram& program) override;
  bool HasOcioDisplay(const std::string& key) const override;
  bool ApplyKeyedDisplay(const cv::Mat& input, const std::string& key, cv::Mat& output,
                         std::int32_t kernelMode) override;

  bool DisplayOutputFloatHighlightSafety(const cv::Mat& image, cv::Mat& output) override;
  bool DisplayOutputFloatChainInput(const cv::Mat& image, cv::Mat& output) override;
  bool DisplayOutputFloatToneLut(const cv::Mat& image, const BalancedShadowGainLut& lut, cv::Mat& output) override;
  bool DisplayOutputFloatGamutSafety(const cv::Mat& image, std::uint32_t gamut, std::uint32_t transfer,
                             cv::Mat& output) override;

  bool HasPositivePipelines() const override;
  bool AcesAdjustF32(const cv::Mat& image, const AdjustmentToneParams* adjust, cv::Mat& output) override;
  bool DisplayCurveF32(const cv::Mat& image, const AdjustmentToneParams* adjust, cv::Mat& output) override;
};

}  // namespace vell

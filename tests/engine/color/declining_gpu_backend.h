// A GPU-named compute backend for the input ICC tests that declines every
// display, adjustment and keyed-program operation; tests derive from it and
// answer only the input-profile operations they exercise.
#pragma once

#include <string>
#include <utility>

#include "engine/compute/interface/apply_backend.h"

namespace vell::testing {

class DecliningGpuBackend : public ApplyBackend {
 public:
  explicit DecliningGpuBackend(std::string name, int language = 0) : name_(std::move(name)), language_(language) {}

  bool IsGpu() const override { return name_ != "cpu"; }
  std::string BackendName() const override { return name_; }
  int OcioShaderOption() const override { return language_; }
  void CompileOcioDisplayPrograms(const std::string&, const GpuShaderProgram&) override {}
  bool HasOcioDisplay(const std::string&) const override { return false; }
  bool ApplyKeyedDisplay(const cv::Mat&, const std::string&, cv::Mat&, std::int32_t) override { return false; }
  bool DisplayOutputFloatHighlightSafety(const cv::Mat&, cv::Mat&) override { return false; }
  bool DisplayOutputFloatChainInput(const cv::Mat&, cv::Mat&) override { return false; }
  bool DisplayOutputFloatToneLut(const cv::Mat&, const BalancedShadowGainLut&, cv::Mat&) override { return false; }
  bool DisplayOutputFloatGamutSafety(const cv::Mat&, std::uint32_t, std::uint32_t, cv::Mat&) override { return false; }
  bool HasPositivePipelines() const override { return false; }
  bool AcesAdjustF32(const cv::Mat&, const AdjustmentToneParams*, cv::Mat&) override { return false; }
  bool DisplayCurveF32(const cv::Mat&, const AdjustmentToneParams*, cv::Mat&) override { return false; }

 private:
  std::string name_;
  int language_;
};

}  // namespace vell::testing

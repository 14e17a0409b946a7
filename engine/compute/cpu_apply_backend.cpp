#include "engine/compute/cpu_apply_backend.h"


#include <opencv2/core.hpp>

namespace vell {

bool CpuApplyBackend::IsGpu() const { return false; }
std::string CpuApplyBackend::BackendName() const { return "cpu"; }
int CpuApplyBackend::OcioShaderOption() const { return 0; }

void CpuApplyBackend::CompileOcioDisplayPrograms(const std::string&, const GpuShaderProgram&) {}
bool CpuApplyBackend::HasOcioDisplay(const std::string&) const { return false; }
bool CpuApplyBackend::ApplyKeyedDisplay(const cv::Mat&, const std::string&, cv::Mat& output, std::int32_t) {
  output.release();
  return false;
}

bool CpuApplyBackend::DisplayOutputFloatHighlightSafety(const cv::Mat&, cv::Mat& output) {
  output.release();
  return false;
}
bool CpuApplyBackend::DisplayOutputFloatChainInput(const cv::Mat&, cv::Mat& output) {
  output.release();
  return false;
}
bool CpuApplyBackend::DisplayOutputFloatToneLut(const cv::Mat&, const BalancedShadowGainLut&, cv::Mat& output) {
  output.release();
  return false;
}
bool CpuApplyBackend::DisplayOutputFloatGamutSafety(const cv::Mat&, std::uint32_t, std::uint32_t, cv::Mat& output) {
  output.release();
  return false;
}

bool CpuApplyBackend::HasPositivePipelines() const { return false; }
bool CpuApplyBackend::AcesAdjustF32(const cv::Mat&, const AdjustmentToneParams*, cv::Mat& output) {
  output.release();
  return false;
}
bool CpuApplyBackend::DisplayCurveF32(const cv::Mat&, const AdjustmentToneParams*, cv::Mat& output) {
  output.release();
  return false;
}

ApplyBackend& GetApplyBackend() {
  static CpuApplyBackend backend;
  return backend;
}

}  // namespace vell

#include "engine/compute/cpu_apply_backend.h"


#include <opencv2/core.hpp>

namespace vell {

bool CpuApplyBackend::IsGpu() const { return false; }
std::string CpuApplyBackend::BackendName() const { return "cpu"; }
int CpuApplyBackend::GpuShaderLanguage() const { return 0; }

void CpuApplyBackend::RegisterGpuProgram(const std::string&, const GpuShaderProgram&) {}
bool CpuApplyBackend::HasGpuProgram(const std::string&) const { return false; }
bool CpuApplyBackend::ApplyGpuProgram(const cv::Mat&, const std::string&, cv::Mat& output, bool) {
  output.release();
  return false;
}

bool CpuApplyBackend::GpuAdxHighlightSafety(const cv::Mat&, cv::Mat& output) {
  output.release();
  return false;
}
bool CpuApplyBackend::GpuBalancedShadowShoulder(const cv::Mat&, cv::Mat& output) {
  output.release();
  return false;
}
bool CpuApplyBackend::GpuApplyShadowHold(const cv::Mat&, const BalancedShadowGainLut&, cv::Mat& output) {
  output.release();
  return false;
}
bool CpuApplyBackend::GpuDisplayGamutSafety(const cv::Mat&, std::uint32_t, std::uint32_t, cv::Mat& output) {
  output.release();
  return false;
}

bool CpuApplyBackend::HasGpuAcesAdjustProgram() const { return false; }
bool CpuApplyBackend::GpuAcesAdjust(const cv::Mat&, const AdjustmentToneParams&, cv::Mat& output) {
  output.release();
  return false;
}
bool CpuApplyBackend::GpuDisplayCurve(const cv::Mat&, const AdjustmentToneParams&, cv::Mat& output) {
  output.release();
  return false;
}

ApplyBackend& GetApplyBackend() {
  static CpuApplyBackend backend;
  return backend;
}

}  // namespace vell

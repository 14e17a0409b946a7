// The process-wide compute backend: every display, positive and input-profile
// step asks it for the GPU form of its work and runs the same formulas on the
// CPU when the backend declines (answers false, an empty image or an empty
// handle). The CPU backend declines every GPU operation.
//
// This header is deliberately free of OpenCV and of the colour types so that
// the colour layer can hold a backend reference without linking this layer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace cv {
class Mat;
}

namespace vell {

struct GpuShaderProgram;
struct AdjustmentToneParams;
struct BalancedShadowGainLut;

// A program the backend compiled; what it points to is the backend's own.
using GpuProgramHandle = std::shared_ptr<const void>;

class ApplyBackend {
 public:
  virtual ~ApplyBackend() = default;

  // True for a GPU backend; the callers take their CPU road otherwise.
  virtual bool IsGpu() const = 0;
  // "cpu" for the CPU backend.
  virtual std::string BackendName() const = 0;
  // Shader language handed to the OCIO shader extraction.
  virtual int GpuShaderLanguage() const = 0;

  // Keyed GPU programs (OCIO transforms, user LUTs, positive conversions).
  virtual void RegisterGpuProgram(const std::string& key, const GpuShaderProgram& program) = 0;
  virtual bool HasGpuProgram(const std::string& key) const = 0;
  // Runs the program registered under `key` over every pixel of a CV_32FC3
  // image; with applyGamutSafety the default display gamut safety (sRGB
  // gamut, sRGB transfer) runs inside the same pass.
  virtual bool ApplyGpuProgram(const cv::Mat& input, const std::string& key, cv::Mat& output,
                               bool applyGamutSafety) = 0;

  // Display safety passes.
  virtual bool GpuAdxHighlightSafety(const cv::Mat& image, cv::Mat& output) = 0;
  virtual bool GpuBalancedShadowShoulder(const cv::Mat& image, cv::Mat& output) = 0;
  virtual bool GpuApplyShadowHold(const cv::Mat& image, const BalancedShadowGainLut& lut, cv::Mat& output) = 0;
  virtual bool GpuDisplayGamutSafety(const cv::Mat& image, std::uint32_t gamut, std::uint32_t transfer,
                                     cv::Mat& output) = 0;

  // Primary adjustments and display-domain curves.
  virtual bool HasGpuAcesAdjustProgram() const = 0;
  virtual bool GpuAcesAdjust(const cv::Mat& image, const AdjustmentToneParams& params, cv::Mat& output) = 0;
  virtual bool GpuDisplayCurve(const cv::Mat& image, const AdjustmentToneParams& params, cv::Mat& output) = 0;

  // Input profile programs: an "InputProfile" function (analytic or 3D LUT)
  // compiled once per profile slot, then run over CV_32FC3 tiles with the
  // per-channel gains applied to each pixel before the function. A backend
  // without them declines (an empty handle, false).
  virtual GpuProgramHandle CompileInputProfile(const GpuShaderProgram& /*program*/) { return {}; }
  virtual bool ApplyInputProfile(const cv::Mat& /*tile*/, const GpuProgramHandle& /*program*/,
                                 const std::array<float, 3>& /*gains*/, cv::Mat& /*output*/) {
    return false;
  }
};

// The process-wide backend, created on first use. Only the CPU backend exists
// so far; a GPU backend takes its place here once it can start.
ApplyBackend& GetApplyBackend();

}  // namespace vell

// The process-wide compute backend: every display, positive and input-profile
// step asks it for the GPU form of its work and runs the same formulas on the
// CPU when the backend declines (answers false, an empty image or an empty
// handle). The CPU backend declines every GPU operation.
//
// This header is deliberately free of OpenCV and of the colour types so that
// the colour layer can hold a backend reference without linking this layer.
#pragma once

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

// An input-profile program the backend compiled; each backend derives its
// own and remembers there what compiled it.
class InputProfileProgram {
 public:
  virtual ~InputProfileProgram() = default;
};

class ApplyBackend {
 public:
  virtual ~ApplyBackend() = default;

  // True for a GPU backend; the callers take their CPU road otherwise.
  virtual bool IsGpu() const = 0;
  // Shader language handed to the OCIO shader extraction.
  virtual int OcioShaderOption() const = 0;

  // Display safety passes.
  virtual bool DisplayOutputFloatHighlightSafety(const cv::Mat& image, cv::Mat& output) = 0;
  virtual bool DisplayOutputFloatChainInput(const cv::Mat& image, cv::Mat& output) = 0;
  virtual bool DisplayOutputFloatToneLut(const cv::Mat& image, const BalancedShadowGainLut& lut,
                                         cv::Mat& output) = 0;
  virtual bool DisplayOutputFloatGamutSafety(const cv::Mat& image, std::uint32_t gamut, std::uint32_t transfer,
                                             cv::Mat& output) = 0;

  // Input profile programs: an "InputProfile" function (analytic or 3D LUT)
  // compiled once per profile slot, then run over CV_32FC3 tiles with the
  // three per-channel gains applied to each pixel before the function. A
  // backend without them declines (an empty handle, false).
  virtual std::shared_ptr<const InputProfileProgram> InputProfileCompile(const GpuShaderProgram& /*program*/) {
    return {};
  }
  virtual bool ApplyKeyedInputProfile(const cv::Mat& /*image*/,
                                      const std::shared_ptr<const InputProfileProgram>& /*program*/,
                                      cv::Mat& /*output*/, const float* /*gains*/) {
    return false;
  }

  // Keyed GPU programs (OCIO transforms, user LUTs, positive conversions).
  virtual void CompileOcioDisplayPrograms(const std::string& key, const GpuShaderProgram& program) = 0;
  virtual bool HasOcioDisplay(const std::string& key) const = 0;
  // Runs the program registered under `key` over every pixel of a CV_32FC3
  // image; kernel mode kKeyedDisplayGamutSafety runs the default display
  // gamut safety (sRGB gamut, sRGB transfer) inside the same pass.
  virtual bool ApplyKeyedDisplay(const cv::Mat& image, const std::string& key, cv::Mat& output,
                                 std::int32_t kernelMode) = 0;

  // Primary adjustments and display-domain curves; a null record is the
  // identity.
  virtual bool HasPositivePipelines() const = 0;
  virtual bool AcesAdjustF32(const cv::Mat& image, const AdjustmentToneParams* adjust, cv::Mat& output) = 0;
  virtual bool DisplayCurveF32(const cv::Mat& image, const AdjustmentToneParams* adjust, cv::Mat& output) = 0;

  // "cpu" for the CPU backend.
  virtual std::string BackendName() const = 0;
};

// Kernel modes of ApplyKeyedDisplay.
inline constexpr std::int32_t kKeyedDisplayPlain = 0;
inline constexpr std::int32_t kKeyedDisplayGamutSafety = 1;

// The process-wide backend, created on first use. Only the CPU backend exists
// so far; a GPU backend takes its place here once it can start.
ApplyBackend& GetApplyBackend();

}  // namespace vell

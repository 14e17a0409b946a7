#include "engine/color/adx_highlight_safe_display.h"

#include "engine/color/color_reasons.h"
#include "engine/color/display_gamut_safety.h"
#include "engine/color/highlight_shoulder.h"
#include "engine/color/ocio_cpu_apply.h"
#include "engine/color/ocio_transform.h"
#include "engine/compute/interface/apply_backend.h"

#include <opencv2/core.hpp>

#include <stdexcept>

namespace vell {

bool ApplyAdxHighlightSafety(cv::Mat& image, std::uint32_t cpuOnly, ApplyBackend& backend) {
  if (cpuOnly != 0 || !backend.IsGpu()) {
    return ApplyAdxHighlightSafetyCpu(image);
  }
  cv::Mat out;
  const bool ok = backend.DisplayOutputFloatHighlightSafety(image, out);
  if (!ok || out.empty()) {
    throw std::runtime_error(color_reason::kGpuAdxHighlightSafetyFailed);
  }
  image = out;
  return true;
}

bool ApplyAdxHighlightSafetyCpu(cv::Mat& image) { return ApplyHighlightShoulder(image, kAdxHighlightShoulder); }

cv::Mat ApplyAdxHighlightSafeDisplay(cv::Mat image, const OcioTransform& display, ApplyBackend& backend) {
  if (!image.empty() && image.type() != CV_32FC3) {
    return cv::Mat();
  }
  ApplyAdxHighlightSafety(image, 0, backend);
  if (backend.HasOcioDisplay(display.key)) {
    cv::Mat out;
    if (backend.ApplyKeyedDisplay(image, display.key, out, kKeyedDisplayGamutSafety) && !out.empty()) {
      return out;
    }
  }
  if (!ApplyOcioCpuInPlace(display.cpuProcessor, image)) {
    return cv::Mat();
  }
  ApplyDisplayGamutSafetyCpu(image, 0, 1);
  return image;
}

cv::Mat ApplyAdxHighlightSafeDisplayCpu(cv::Mat image, const OcioTransform& display) {
  if (!image.empty() && image.type() != CV_32FC3) {
    return cv::Mat();
  }
  ApplyAdxHighlightSafetyCpu(image);
  if (!ApplyOcioCpuInPlace(display.cpuProcessor, image)) {
    return cv::Mat();
  }
  ApplyDisplayGamutSafetyCpu(image, 0, 1);
  return image;
}

}  // namespace vell

#include "engine/color/display/adx_highlight_safe_display.h"

#include "engine/color/color_reasons.h"
#include "engine/color/display/display_cpu_road.h"
#include "engine/color/display/display_gamut_safety.h"
#include "engine/color/display/highlight_shoulder.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/ocio/ocio_transform.h"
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

namespace {

// The display transform and the default gamut safety on the CPU, after the
// highlight shoulder when `shoulder`.
cv::Mat SafeDisplayCpu(cv::Mat image, const OcioTransform& display, bool shoulder, DisplayRoad road) {
  if (display.cpuProcessor == nullptr) {
    return cv::Mat();
  }
  DisplayCpuSteps steps;
  if (shoulder) steps.shoulder = kAdxHighlightShoulder;
  steps.displayTransforms.push_back(DisplayCpuTransform{display.cpuProcessor, display.key});
  steps.gamutSafety = true;
  RunDisplayCpuSteps(image, steps, road);
  return image;
}

}  // namespace

cv::Mat ApplyAdxHighlightSafeDisplay(cv::Mat image, const OcioTransform& display, ApplyBackend& backend,
                                     DisplayRoad road) {
  if (!image.empty() && image.type() != CV_32FC3) {
    return cv::Mat();
  }
  if (!backend.IsGpu() && !backend.HasOcioDisplay(display.key)) {
    return SafeDisplayCpu(image, display, true, road);  // the shoulder joins the CPU pass
  }
  ApplyAdxHighlightSafety(image, 0, backend);
  if (backend.HasOcioDisplay(display.key)) {
    cv::Mat out;
    if (backend.ApplyKeyedDisplay(image, display.key, out, kKeyedDisplayGamutSafety) && !out.empty()) {
      return out;
    }
  }
  return SafeDisplayCpu(image, display, false, road);
}

cv::Mat ApplyAdxHighlightSafeDisplayCpu(cv::Mat image, const OcioTransform& display, DisplayRoad road) {
  if (!image.empty() && image.type() != CV_32FC3) {
    return cv::Mat();
  }
  return SafeDisplayCpu(image, display, true, road);
}

}  // namespace vell

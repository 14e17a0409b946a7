// ADX scene values to display values with highlight protection: the
// highlight shoulder, the display's OCIO transform, then the display gamut
// safety when the transform ran on the CPU.
#pragma once

namespace cv {
class Mat;
}

namespace vell {

class ApplyBackend;
struct OcioTransform;

// Uses the GPU highlight pass and the display's prepared GPU program where
// the backend has them. Throws std::runtime_error
// "gpu_adx_highlight_safety_failed" when the GPU highlight pass fails. The
// input is consumed. An image of another type than CV_32FC3 gives an empty
// result.
cv::Mat ApplyAdxHighlightSafeDisplay(cv::Mat image, const OcioTransform& display, ApplyBackend& backend);

// The CPU-only form.
cv::Mat ApplyAdxHighlightSafeDisplayCpu(cv::Mat image, const OcioTransform& display);

}  // namespace vell

// The ADX highlight safety: the highlight roll-off of ADX scene values
// before a display transform, on the GPU backend or as the CPU shoulder;
// and ADX scene values to display values with that protection: the
// highlight safety, the display's OCIO transform, then the display gamut
// safety when the transform ran on the CPU.
#pragma once

#include <cstdint>

#include "engine/color/display/display_road.h"

namespace cv {
class Mat;
}

namespace vell {

class ApplyBackend;
struct OcioTransform;

// Highlight roll-off before the display transform: the CPU shoulder when
// cpuOnly is set or the backend is not a GPU, else the backend's pass (a
// failure throws std::runtime_error "gpu_adx_highlight_safety_failed").
// Returns false only when the CPU shoulder refuses the image type.
bool ApplyAdxHighlightSafety(cv::Mat& image, std::uint32_t cpuOnly, ApplyBackend& backend);

// The CPU shoulder alone; false (image untouched) for another type than
// CV_32FC3.
bool ApplyAdxHighlightSafetyCpu(cv::Mat& image);

// Uses the GPU highlight pass and the display's prepared GPU program where
// the backend has them. Throws std::runtime_error
// "gpu_adx_highlight_safety_failed" when the GPU highlight pass fails. The
// input is consumed. An image of another type than CV_32FC3 gives an empty
// result.
// `road` chooses how the CPU steps run.
cv::Mat ApplyAdxHighlightSafeDisplay(cv::Mat image, const OcioTransform& display, ApplyBackend& backend,
                                     DisplayRoad road = DisplayRoad::kExact);

// The CPU-only form.
cv::Mat ApplyAdxHighlightSafeDisplayCpu(cv::Mat image, const OcioTransform& display,
                                        DisplayRoad road = DisplayRoad::kExact);

}  // namespace vell

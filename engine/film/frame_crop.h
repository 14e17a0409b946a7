// Cutting a frame out of an analysis image by its crop insets (percent of
// the image size) and straightening angle.
#pragma once

#include <opencv2/core/mat.hpp>

namespace vell {

// Inner mode stays strictly inside the rotated area (measurements); plain
// mode returns the straightened rectangle. With `normalise`, a result whose
// largest value exceeds 1 is divided by it. Always a copy; empty when the
// crop is empty or not finite (inner mode) or the image is empty.
cv::Mat CropFrameByMargins(const cv::Mat& image, bool normalise, bool inner, float topPercent, float bottomPercent,
                           float leftPercent, float rightPercent, float angleDegrees);

}  // namespace vell

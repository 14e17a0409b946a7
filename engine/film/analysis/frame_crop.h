// Cutting a frame out of an analysis image by its crop insets (percent of
// the image size) and straightening angle, and fitting an analysis image
// into a bounding box.
#pragma once

#include <opencv2/core/mat.hpp>

namespace vell {

// A frame's calibration area: insets in percent of the image size and the
// straightening angle in degrees.
struct FrameCropGeometry {
  float topPercent = 0.0f;
  float bottomPercent = 0.0f;
  float leftPercent = 0.0f;
  float rightPercent = 0.0f;
  float angleDegrees = 0.0f;
};

// Inner mode stays strictly inside the rotated area (measurements); plain
// mode returns the straightened rectangle. With `normalise`, a result whose
// largest value exceeds 1 is divided by it. Always a copy; empty when the
// crop is empty or not finite (inner mode) or the image is empty.
cv::Mat CropFrameByMargins(const cv::Mat& image, bool normalise, bool inner, float topPercent, float bottomPercent,
                           float leftPercent, float rightPercent, float angleDegrees);

// The image resized (Lanczos, 8x8) by the largest factor that fits it into
// maxWidth x maxHeight, keeping its aspect; small images are enlarged. The
// bounding side gets exactly its limit; neither side drops below 1 pixel.
// An empty image gives an empty result.
cv::Mat FitAnalysisImage(const cv::Mat& image, int maxWidth, int maxHeight);

}  // namespace vell

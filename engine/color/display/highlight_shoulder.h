// Hue-keeping highlight roll-off used before the display transforms. It
// belongs with the film conversion models but sits here because the display
// chain, below the film layer, applies it.
#pragma once

#include <cstdint>

namespace cv {
class Mat;
}

namespace vell {

struct HighlightShoulderSettings {
  float start = 0.65f;
  float width = 0.18f;
  float ceiling = 1.0f;
  std::uint8_t softClipToOne = 0;
};

// Settings of the ADX highlight safety and of the shoulder before the
// balanced shadow hold.
inline constexpr HighlightShoulderSettings kAdxHighlightShoulder{0.65f, 0.18f, 1.0f, 0};
inline constexpr HighlightShoulderSettings kShadowHoldShoulder{0.65f, 0.18f, 0.88f, 1};

// One pixel, in place (non-finite channels become 0 first). Unusable
// settings (a non-finite value, a negative start, no width, a start at or
// above the ceiling) leave the pixel as it is.
void HighlightShoulderPixel(float rgb[3], const HighlightShoulderSettings& settings);

// In place on a CV_32FC3 image. An empty image is left alone; unusable
// settings change nothing. Returns false, leaving the image untouched, for
// another image type.
bool ApplyHighlightShoulder(cv::Mat& image, const HighlightShoulderSettings& settings);

}  // namespace vell

// The Little CMS transform of an input ICC profile into linear Rec. 2020 or
// sRGB: 32-bit float RGB, relative colorimetric intent, no optimisation. It
// is the reference every GPU form of the same conversion is held against.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/color/icc/lcms_handles.h"

namespace cv {
class Mat;
}

namespace vell {

inline constexpr std::uint32_t kInputIccToLinearRec2020 = 0;
inline constexpr std::uint32_t kInputIccToSrgb = 1;

// Owns its Little CMS handles; moving hands them over. Not to be shared
// between threads: each user opens its own.
struct InputIccTransformContext {
  LcmsProfile sourceProfile;
  LcmsProfile destinationProfile;
  std::uint32_t destination = kInputIccToLinearRec2020;
  LcmsTransform transform;  // null when either profile or the transform is missing

  // Deletes the transform and keeps the profiles (for callers that build
  // their own transform between edited copies of the profiles).
  void DropTransform() { transform.reset(); }
};

// Destination 0 gives linear Rec. 2020 (D65, gamma 1.0), any other value
// Little CMS's sRGB.
InputIccTransformContext OpenInputIccTransform(const std::vector<std::uint8_t>& profileBytes,
                                               std::uint32_t destination);

// Each row of a 2-D CV_32FC3 image passed through the transform (one Little
// CMS call per row) into a new image of the same size; empty when the context
// has no transform or the input is not a 2-D CV_32FC3 image.
cv::Mat TransformRgbRows(const InputIccTransformContext& context, const cv::Mat& rgb);

// True for a non-empty 2-D CV_32FC3 image whose values are all finite.
bool IsFiniteRgbImage(const cv::Mat& image);

}  // namespace vell

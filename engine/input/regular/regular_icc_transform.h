// Colour interpretation of regular images: judging an embedded ICC profile,
// converting decoded pixels to float RGB, and Little CMS transforms into
// the linear Rec.2020 working space or to sRGB for display.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/color/icc/lcms_handles.h"

namespace vell {

struct RegularDecodeResult;

using IccBytes = std::vector<std::uint8_t>;

// Returns the status the profile earns, starting from `defaultStatus`:
// 0, 3 and 5 stand; empty bytes give 1; unparsable 3; non-RGB 4; an RGB
// profile that transforms to linear Rec.2020 gives 2, else 6.
std::int32_t ClassifyRegularIcc(const IccBytes& profile, std::int32_t defaultStatus);

// Float RGB transform from the profile (sRGB when empty) to `target`.
// Null for unusable statuses (statusOut untouched) or when the transform
// cannot be made (statusOut becomes 6).
LcmsTransform CreateRegularIccTransform(const IccBytes& profile, std::int32_t status, const LcmsProfile& target,
                                        std::int32_t* statusOut = nullptr);

// Linear Adobe RGB (D65, gamma 1.0); the linear Rec. 2020 target is the
// colour layer's CreateLinearRec2020Profile.
LcmsProfile CreateLinearAdobeRgbCmsProfile();

// The row loops below are spread over ParallelRows with `bands` as their
// budget: 0 picks RowBandCount for the image; any band count gives the same
// pixels.
cv::Mat TransformRegularRgb(const cv::Mat& rgb, const IccBytes& profile, std::int32_t status, const LcmsProfile& target,
                            std::int32_t* statusOut = nullptr, int bands = 0);
cv::Mat ConvertRegularToLinearRec2020(const cv::Mat& rgb, const IccBytes& profile, std::int32_t status,
                                      std::int32_t* statusOut = nullptr);
// CV_8UC3 blue-green-red sRGB, or empty.
cv::Mat RenderRegularDisplaySrgb(const cv::Mat& rgb, const IccBytes& profile, std::int32_t status,
                                 std::int32_t* statusOut = nullptr);

// Float 0..1 (8-bit / 255, 16-bit / 65535, float as is), red-green-blue,
// alpha dropped; empty for two channels.
cv::Mat ToUnitFloatRgb(const cv::Mat& picture, int bands = 0);
// Single-channel picture to CV_8UC3 grey.
cv::Mat GrayToDisplay8(const cv::Mat& gray);
// CV_32FC3 red-green-blue to CV_8UC3 blue-green-red; releases `rgb`.
cv::Mat FloatRgbToDisplay8(cv::Mat& rgb, int bands = 0);

// A float transform for 8-bit pictures with a colour cache in front of it.
// Not safe for concurrent use.
struct CachedRegularIccTransform {
  struct Entry {
    std::int32_t key = -1;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
  };
  static constexpr std::size_t kCacheEntries = 262144;

  bool valid() const { return transform != nullptr; }

  LcmsTransform transform;
  std::vector<Entry> cache;
  std::uint64_t transformCalls = 0;  // Little CMS batch calls made, for diagnostics
};

CachedRegularIccTransform MakeCachedRegularIccTransform(const IccBytes& profile, std::int32_t status,
                                                        const LcmsProfile& target, std::int32_t* statusOut = nullptr);
// CV_8UC3 blue-green-red in, CV_32FC3 red-green-blue out; empty on failure.
cv::Mat ApplyCachedRegularIccTransform(CachedRegularIccTransform* transform, const cv::Mat& bgr8);

// The fixed linear sRGB to linear Rec. 2020 matrix.
struct LinearSrgbToRec2020Matrix {
  std::array<double, 9> m{};  // row-major
  bool valid = false;
};
// Computed once with Little CMS (thread-safe) and read-only afterwards.
const LinearSrgbToRec2020Matrix& ComputeLinearSrgbToRec2020Matrix();

}  // namespace vell

// Composed trichrome TIFFs (16-bit linear RGB artifacts of the trichrome
// composer): recognition and whole-image reading, plus the linear Rec.2020
// ICC profile they embed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/input/readers/tiff_handle.h"

namespace vell {

inline constexpr const char kTrichromeDescriptionRec2020[] =
    "Kestrine Trichrome; schema=rgb16_tiff_v1; color_state=linear_rec2020";
inline constexpr const char kTrichromeDescriptionDeviceRgb[] =
    "Kestrine Trichrome; schema=rgb16_tiff_v1; color_state=linear_trichrome_device_rgb";

struct TrichromeTiffImage {
  cv::Mat image;                 // CV_32FC3 red-green-blue, 0..1
  std::uint32_t colorState = 0;  // 1 when an image was read
  std::uint32_t sourceLayout = 0;
};

// Takes over `tif` (may be null). `isTrichromeOut`
// tells whether the Software tag marks the file as trichrome, even when no
// image comes back because the file breaks the format.
TrichromeTiffImage ReadTrichromeTiff(TiffHandle tif, bool* isTrichromeOut);

// Serialised Little CMS profile: linear Rec.2020 primaries, D65 white,
// gamma 1.0, described as "Linear Rec.2020". Empty on failure.
std::vector<std::uint8_t> BuildLinearRec2020IccProfile();

// True when `embedded` is an RGB/XYZ matrix profile with the colorants and
// white of the program's linear Rec.2020 profile and linear tone curves.
bool MatchesLinearRec2020Profile(const std::uint8_t* embedded, std::size_t size);

}  // namespace vell

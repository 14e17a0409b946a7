// LibRaw's own interpolation under fixed linear parameter sets, conversion of
// its 16-bit memory image to float RGB, and the sRGB-to-working matrices
// used after LibRaw's colour conversion.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <libraw/libraw_types.h>

class LibRaw;

namespace cv {
class Mat;
}

namespace vell {

// Quality for the "libraw_camera_rgb_" methods: vng 1, ahd 3, dht 11,
// everything else (linear included) 0.
int LibRawCameraRgbQuality(std::string_view method);
bool IsLibRawCameraRgbMethod(std::string_view method);

// Camera RGB process: raw colour output, no camera matrix, the given gains
// as user multipliers. Empty on failure; LibRaw's out-of-memory code sets
// `reason` (may be null) to "allocation_failed".
cv::Mat ProcessLibRawCameraRgb(cv::Mat& output, LibRaw& processor, const std::array<float, 4>& whiteBalance,
                               bool halfSize, std::string* reason, int quality, bool freeImage);
// sRGB matrix process: camera matrix into linear sRGB; only images of more
// than two colours convert.
cv::Mat ProcessLibRawSrgb(cv::Mat& output, LibRaw& processor, const std::array<float, 4>& whiteBalance,
                          bool halfSize, std::string* reason, bool freeImage);
// LibRaw half decode: half size, unit multipliers, raw colour.
cv::Mat ProcessLibRawHalf(cv::Mat& output, LibRaw& processor, std::string* reason);

// Row-major sRGB-to-working matrix of a selector (1 Rec. 2020, 2 ACES AP0,
// 3 CIE XYZ D50); false for selector 0 and unknown selectors.
bool SrgbToWorkingMatrix(int selector, std::array<double, 9>& matrix);
// The selector of a colour-space code: 5, 6, 8 -> 1; 7 -> 2; 9 -> 3; else 0.
int WorkingSelectorForCode(int cameraColorSpace);
// Applies the selector's matrix in place to a CV_32FC3 image; nothing for
// selector 0.
void ApplySrgbToWorkingMatrix(int selector, cv::Mat& image);

// Fills a CV_32FC3 image of the memory image's size with its first three
// components divided by 65535, rows split over OpenCV's parallel loop.
void ConvertLibRawImage(cv::Mat& image, const libraw_processed_image_t& capture);

}  // namespace vell

// Whole-image decoding of regular files (TIFF scans, PNG, JPEG) into the
// linear working image and the 8-bit display image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/input/readers/decoded_image.h"
#include "engine/input/regular/regular_decode_result.h"

namespace vell {

struct RawDecodeContext;
struct InputDecodeReport;

// True for ".tif", ".tiff", ".png", ".jpg", ".jpeg" and ".fff" in any case.
bool IsRegularImageFile(const std::string& path);

// `data`/`dataLength` optionally supply a TIFF-family file's bytes.
// `parent` and `report` belong to the input decode and may be null.
RegularDecodeResult DecodeRegularImage(const std::string& path, bool wantLinear, bool wantDisplay,
                                       const std::uint8_t* data, std::size_t dataLength,
                                       const RawDecodeContext* context, EncodedParentRecord* parent,
                                       InputDecodeReport* report);

// The display image (CV_8UC3 blue-green-red sRGB) of a NumPy array, a
// composed trichrome TIFF, a regular image or, without a context, a camera
// RAW through LibRaw's own half-size sRGB development; empty on failure.
// Camera RAWs with a context are shown by DecodeSourceImage.
cv::Mat DecodeRegularSourceImage(const std::string& path, const RawDecodeContext* context);


// Linear float image to 8-bit blue-green-red: clamped to 0..1, three
// channels swapped, one channel replicated; empty for other layouts.
cv::Mat LinearToDisplay8(const DecodedImage& image, const RawDecodeContext* context);

}  // namespace vell

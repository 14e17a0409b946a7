// Whole-image decoding of regular files (TIFF scans, PNG, JPEG) into the
// linear working image and the 8-bit display image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/input/decoded_image.h"
#include "engine/input/regular_decode_result.h"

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
// composed trichrome TIFF, a regular image or a camera RAW (with a context
// through the input decode's preview, without one through LibRaw's own
// half-size sRGB development); empty on failure.
cv::Mat DecodeSourceImage(const std::string& path, const RawDecodeContext* context);

// The single-channel image of a technical mono input through the input
// decode (the memory image when `data` and `dataLength` are given; no
// display). A result that is empty or has more than one channel is refused:
// "technical_mono_channel_layout_unsupported" in the report, `decoded`
// false, an empty image.
DecodedImage DecodeTechnicalMonoPlane(const std::uint8_t* data, std::size_t dataLength, const std::string& path,
                                      bool halfSize, InputDecodeReport* report, const RawDecodeContext* context);

// Linear float image to 8-bit blue-green-red: clamped to 0..1, three
// channels swapped, one channel replicated; empty for other layouts.
cv::Mat LinearToDisplay8(const DecodedImage& image, const RawDecodeContext* context);

}  // namespace vell

// Technical monochrome DNGs read straight from their sensor code values:
// normalised by the bit depth, optionally binned 2 x 2, flat-fielded per
// sensor sample and turned by the file's orientation. LibRaw identifies and
// unpacks the file but never develops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/input/raw/raw_decode_records.h"

namespace cv {
class Mat;
}

namespace vell {

struct FlatFieldCalibration;
struct RawDecodeContext;

// `bytes`/`byteCount`: an optional memory image of the file. With
// `requireTechnicalIdentity` the file must be a technical mono DNG and the
// plane stays in sensor orientation. `flatField` (may be null) must be made
// for the file. Inputs that are not camera RAW (or not DNG) fall back to the
// single-channel input decode when neither a flat field nor the identity is
// required. Returns a CV_32FC1 image with both words 0; failures are an
// empty image with the reason in the report.
DecodedInputImage DecodeTechnicalMonoNative(const std::string& path, const std::uint8_t* bytes, std::size_t byteCount,
                                            bool halfSize, InputDecodeReport* report, const RawDecodeContext* context,
                                            bool requireTechnicalIdentity, const FlatFieldCalibration* flatField);

// The sensor window of a qualified native plane.
struct NativeMonoPlane {
  const std::uint16_t* samples = nullptr;
  std::int64_t pitch = 0;  // samples per row
  std::int32_t originX = 0;
  std::int32_t originY = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bitsPerSample = 16;
};

// Means of step x step blocks of the visible window (fewer samples at the
// right and bottom edges), each sample first multiplied by the flat field's
// gain at its visible position, scaled by 1 / (2^bits - 1). CV_32FC1.
cv::Mat BinNativeMonoPlane(const NativeMonoPlane& plane, int step, const FlatFieldCalibration* flatField);

// Turns a plane by LibRaw's flip code (0 to 7); false for any other code.
bool OrientTechnicalMonoPlane(const cv::Mat& plane, int flip, cv::Mat& out);

}  // namespace vell

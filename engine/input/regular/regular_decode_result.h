// The result of decoding a whole regular image.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/input/readers/decoded_image.h"

namespace vell {

struct RegularDecodeResult {
  cv::Mat linear;                  // CV_32FC3 working RGB or CV_32FC1 grey 0..1; empty when not produced
  std::int32_t domain = 0;
  std::int32_t sourceKind = 0;
  cv::Mat display;                 // CV_8UC3 sRGB blue-green-red; empty when not produced
  std::int32_t iccStatus = 0;      // RegularIccStatus
  std::uint64_t decodePeakBytes = 0;
  std::uint64_t conversionPeakBytes = 0;
  // Why no pixels were read, when the block reader or the memory admission
  // said so; empty otherwise. `reasonDetail` is for the log.
  std::string reason;
  std::string reasonDetail;

  DecodedImage AsDecodedImage() const { return {linear, domain, sourceKind}; }
};

// Written by the decoder when the image is kept encoded for a bound RGB
// input profile (owned by the input decode).
struct EncodedParentRecord {
  bool isEncodedParent = false;
  std::string parentKey;
  std::string recipeKey;
};

}  // namespace vell

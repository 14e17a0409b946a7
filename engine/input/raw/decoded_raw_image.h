// The result of a sensor decode of a camera RAW.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace vell {

struct DecodedRawImage {
  // CV_32FC3, linear R, G, B, black-subtracted and channel-scaled; empty when
  // the decode failed or declined the frame.
  cv::Mat image;
  // 1 when the image has been converted into working primaries.
  std::int64_t workingPrimaries = 0;
};

}  // namespace vell

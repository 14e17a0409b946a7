// The 8-bit preview handed back with a decoded input.
#pragma once

#include <opencv2/core/mat.hpp>

#include "engine/input/readers/decoded_image.h"

namespace vell {

struct RawDecodeContext;

// Clamped 0..1, 8-bit, blue-green-red (one channel replicated); empty for
// two- or four-channel images. A RAW-photo context (intent 1 or 2) with a
// working-domain image needs the RAW original rendering and gives empty.
cv::Mat MakeInputPreview(const DecodedImage& image, const RawDecodeContext* context);

}  // namespace vell

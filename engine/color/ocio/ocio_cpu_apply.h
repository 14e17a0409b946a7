// Applying an OCIO CPU processor to a float RGB image in place.
#pragma once

#include "engine/color/ocio/ocio_transform.h"

namespace cv {
class Mat;
}

namespace vell {

// Converts a CV_32FC3 image (channels taken as R, G, B) in place; a region of
// a larger image changes only the region. Any other type is a broken program
// invariant: the image is left untouched and the result is false.
bool ApplyOcioCpuInPlace(const OcioConstCpuProcessorPtr& cpuProcessor, cv::Mat& image);

// True when the image is empty (nothing to convert); false for a non-empty
// CV_32FC3 image. Any other type is a broken invariant and also answers true,
// so callers skip it.
bool CheckOcioCpuImage(const cv::Mat& image);

}  // namespace vell

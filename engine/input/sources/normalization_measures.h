// Grey conversion and the measure rectangle of a frame's crop, shared by
// tile-wise and whole-image normalisation.
#pragma once

#include <opencv2/core/mat.hpp>

namespace vell {

struct FrameSourceContext;

// Rec. 601 grey of a CV_32FC3 image into a CV_32FC1 image (allocated from
// `allocator` when one is given). False for any other input.
bool ConvertToRec601Gray(const cv::Mat& rgb, cv::Mat* grey, cv::MatAllocator* allocator = nullptr);

// The part of a width x height image inside the context's rotated crop:
// the whole image for a full or degenerate crop, empty for no image.
cv::Rect ComputeMeasureRoi(int width, int height, const FrameSourceContext& context);

}  // namespace vell
